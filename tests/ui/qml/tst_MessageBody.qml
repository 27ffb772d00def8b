import QtQuick
import QtQuick.Controls
import QtTest
import Velmok
import VelmokTest

TestCase {
    id: testCase

    name: "MessageBody"
    width: 700
    height: 600
    when: windowShown

    Component {
        id: bodyComponent

        MessageBody {
            isUser: false
            actions: TestPlatform.actions
            maxWidth: 500
            width: Math.min(implicitWidth, maxWidth)
        }
    }

    Component {
        id: mirroredComponent

        Item {
            property alias body: inner
            width: 600
            height: 400
            LayoutMirroring.enabled: true
            LayoutMirroring.childrenInherit: true

            MessageBody {
                id: inner

                content: ""
                isUser: false
                actions: TestPlatform.actions
                maxWidth: 500
                width: Math.min(implicitWidth, maxWidth)
            }
        }
    }

    SignalSpy {
        id: viewerRequests

        target: TestPlatform.actions
        signalName: "fullImageRequested"
    }

    SignalSpy {
        id: copySpy

        signalName: "copyRequested"
    }

    function init() {
        TestPlatform.reset();
        copySpy.clear();
    }

    function cleanup() {
        const viewer = findDescendant(Overlay.overlay, "viewerArea");
        if (viewer)
            keyClick(Qt.Key_Escape);
    }

    function findDescendant(item, name) {
        if (!item)
            return null;
        if (item.objectName === name)
            return item;
        for (let i = 0; i < item.children.length; ++i) {
            const found = findDescendant(item.children[i], name);
            if (found)
                return found;
        }
        return null;
    }

    // The pieces of the column, in order.
    function pieces(body) {
        const column = findChild(body, "segmentColumn");
        waitForItemPolished(column);
        const list = [];
        for (let i = 0; i < column.children.length; ++i) {
            const child = column.children[i];
            if (child.objectName && child.objectName.startsWith("segment_"))
                list.push(child);
        }
        return list.sort((a, b) => a.index - b.index);
    }

    function test_oneTextPieceIsShownAlone_data() {
        return [
            { tag: "plain", content: "Hello there", shown: "Hello there" },
            { tag: "trimmed by the parser", content: "  Hi  \n", shown: "Hi" },
            { tag: "all blank kept", content: "   \n  ", shown: "   \n  " },
            { tag: "with a link", content: "see https://a.example", shown: "see https://a.example" }
        ];
    }

    function test_oneTextPieceIsShownAlone(data) {
        const body = createTemporaryObject(bodyComponent, testCase.parent, { content: data.content });
        verify(body.plain);
        const text = findChild(body, "plainText");
        verify(text !== null);
        compare(text.edit.getText(0, text.edit.length), data.shown);
        verify(!findChild(body, "segmentColumn").visible);
        compare(pieces(body).length, 0);
    }

    function test_piecesAreStacked8Apart() {
        const body = createTemporaryObject(bodyComponent, testCase.parent, {
            content: "  Intro:  \n```python\nprint(1)\n```\n\n  after  "
        });
        verify(!body.plain);
        const list = pieces(body);
        compare(list.map(p => p.kind), [MessageSegments.Text, MessageSegments.Code, MessageSegments.Text]);
        compare(list[0].y, 0);
        for (let i = 1; i < list.length; ++i)
            compare(list[i].y - (list[i - 1].y + list[i - 1].height), 8);
        compare(list[0].children[0].item.edit.getText(0, list[0].children[0].item.edit.length), "Intro:");
        compare(list[2].children[0].item.edit.getText(0, list[2].children[0].item.edit.length), "after");
        // A code box takes the whole width the bubble gives.
        compare(list[1].width, 500);
    }

    function test_piecesOutsideTheShownPartAreNotDrawnButKeepTheirPlace() {
        const body = createTemporaryObject(bodyComponent, testCase.parent, {
            content: "First\n```\ncode\n```\nSecond\n```\nmore code\n```\nThird"
        });
        const list = pieces(body);
        compare(list.length, 5);
        const places = list.map(p => p.y);
        // Only the middle piece is in the shown part.
        body.shownTop = list[2].y + 1;
        body.shownBottom = list[2].y + list[2].height - 1;
        waitForItemPolished(findChild(body, "segmentColumn"));
        // The pieces themselves are hidden, not only what they hold: a
        // hidden item is out of the scene the window draws and walks.
        compare(list.map(p => p.visible), [false, false, true, false, false]);
        compare(list.map(p => p.children[0].visible), [false, false, true, false, false]);
        compare(list.map(p => p.y), places);
        body.shownTop = -Infinity;
        body.shownBottom = Infinity;
        compare(list.map(p => p.visible), [true, true, true, true, true]);
        compare(list.map(p => p.children[0].visible), [true, true, true, true, true]);
    }

    // A piece that grows while hidden still pushes the pieces after it down,
    // and a piece that comes into the shown part is drawn.
    function test_aHiddenPieceThatGrowsMovesThePiecesAfterIt() {
        const body = createTemporaryObject(bodyComponent, testCase.parent, {
            content: "First\n```\ncode\n```\nLast"
        });
        let list = pieces(body);
        compare(list.length, 3);
        body.shownTop = list[2].y + 1;
        body.shownBottom = list[2].y + 2;
        compare(list.map(p => p.visible), [false, false, true]);
        const before = list[2].y;
        const height = body.implicitHeight;
        body.content = "First\n```\ncode\nmore\nand more\n```\nLast";
        list = pieces(body);
        compare(list.length, 3);
        verify(list[2].y > before, list[2].y + " after " + before);
        compare(list[2].y - (list[1].y + list[1].height), 8);
        compare(body.implicitHeight - height, list[2].y - before);
        // Scrolled to where the last piece was: now inside the code box.
        compare(list.map(p => p.visible), [false, true, false]);
    }

    function test_aSinglePictureHasNoSpaceAbove() {
        const source = TestPlatform.dataUri(60, 30);
        const body = createTemporaryObject(bodyComponent, testCase.parent, { content: "![p](" + source + ")" });
        const list = pieces(body);
        compare(list.length, 1);
        compare(list[0].kind, MessageSegments.Image);
        compare(list[0].y, 0);
        tryCompare(list[0], "width", 60);
    }

    function test_picturesSitAtTheEndEdgeOfUserMessages_data() {
        return [
            { tag: "assistant", isUser: false, mirrored: false, atEnd: false },
            { tag: "user", isUser: true, mirrored: false, atEnd: true },
            { tag: "user, right to left", isUser: true, mirrored: true, atEnd: false },
            { tag: "assistant, right to left", isUser: false, mirrored: true, atEnd: true }
        ];
    }

    function test_picturesSitAtTheEndEdgeOfUserMessages(data) {
        const content = "A line of text that is wider than the picture below it.\n![p]("
                + TestPlatform.dataUri(40, 20) + ")";
        let body;
        if (data.mirrored) {
            const host = createTemporaryObject(mirroredComponent, testCase.parent);
            body = host.body;
            body.isUser = data.isUser;
            body.content = content;
        } else {
            body = createTemporaryObject(bodyComponent, testCase.parent, { isUser: data.isUser, content: content });
        }
        const list = pieces(body);
        tryCompare(list[1], "width", 40);
        const column = findChild(body, "segmentColumn");
        verify(column.width > 100, "column " + column.width + " text " + list[0].width + " " + list[0].implicitWidth);
        // x is physical: the right edge is the end in left-to-right.
        compare(list[1].x, data.atEnd ? column.width - 40 : 0);
    }

    function makeBody(mirrored, isUser, content) {
        if (!mirrored)
            return createTemporaryObject(bodyComponent, testCase.parent, { isUser: isUser, content: content });
        const host = createTemporaryObject(mirroredComponent, testCase.parent);
        host.body.isUser = isUser;
        host.body.content = content;
        return host.body;
    }

    // In the assistant's messages each text piece starts at the start of its
    // own direction, in either window direction: Arabic from the right,
    // English from the left. A user's pieces all stand at the end edge.
    function test_eachPieceAndParagraphFollowsItsOwnDirection_data() {
        const rows = [];
        for (const mirrored of [false, true]) {
            for (const isUser of [false, true]) {
                rows.push({ tag: (mirrored ? "right-to-left window, " : "") + (isUser ? "user" : "assistant"),
                            mirrored: mirrored, isUser: isUser });
            }
        }
        return rows;
    }

    function test_eachPieceAndParagraphFollowsItsOwnDirection(data) {
        // A wide code block makes the column wider than either short text.
        const content = "Short English.\n```\n" + "x".repeat(60) + "\n```\nنص عربي قصير";
        const list = pieces(makeBody(data.mirrored, data.isUser, content));
        compare(list.length, 3);
        const column = list[0].parent;
        tryVerify(() => column.width > list[0].width && column.width > list[2].width);
        const endAtRight = !data.mirrored;
        for (const i of [0, 2]) {
            const atRight = data.isUser ? endAtRight : i === 2;
            compare(list[i].x, atRight ? column.width - list[i].width : 0, "piece " + i);
        }
    }

    function test_aWrappedParagraphKeepsItsOwnSide_data() {
        return [
            { tag: "Arabic, left-to-right window", mirrored: false, text: "هذه فقرة عربية طويلة ".repeat(12), fromRight: true },
            { tag: "Arabic, right-to-left window", mirrored: true, text: "هذه فقرة عربية طويلة ".repeat(12), fromRight: true },
            { tag: "English, right-to-left window", mirrored: true, text: "A long English paragraph ".repeat(12), fromRight: false },
            { tag: "English, left-to-right window", mirrored: false, text: "A long English paragraph ".repeat(12), fromRight: false }
        ];
    }

    function test_aWrappedParagraphKeepsItsOwnSide(data) {
        const body = makeBody(data.mirrored, false, data.text.trim());
        const edit = findChild(body, "linkTextEdit");
        tryVerify(() => edit.lineCount > 2);
        // The first character of every line starts at the paragraph's side.
        const first = edit.positionToRectangle(0);
        if (data.fromRight)
            verify(first.x > edit.width - 20, "starts at " + first.x + " of " + edit.width);
        else
            verify(first.x < 20, "starts at " + first.x + " of " + edit.width);
    }

    function test_stylesOfUserAndAssistant_data() {
        return [
            { tag: "user", isUser: true, text: Theme.onDeepPurple, link: Theme.linkOnDeepPurple },
            { tag: "assistant", isUser: false, text: Theme.c.onSurface, link: Theme.link }
        ];
    }

    function test_stylesOfUserAndAssistant(data) {
        const body = createTemporaryObject(bodyComponent, testCase.parent, {
            isUser: data.isUser, content: "x https://a.example"
        });
        const text = findChild(body, "plainText");
        verify(Qt.colorEqual(text.textColor, data.text));
        verify(Qt.colorEqual(text.linkColor, data.link));
        compare(text.pixelSize, 16);
    }

    function test_codeCopyReachesTheMessage() {
        const body = createTemporaryObject(bodyComponent, testCase.parent, { content: "```\n  keep  indent\n```" });
        copySpy.target = body;
        const button = findChild(body, "codeBoxCopy");
        mouseClick(button);
        compare(copySpy.count, 1);
        compare(copySpy.signalArguments[0][0], "  keep  indent");
    }

    function test_aStreamingBlockGrowsInPlace() {
        const full = "Here:\n```js\nlet a = 1;\nlet b = 2;\nlet c = 3;\n```\nDone";
        const body = createTemporaryObject(bodyComponent, testCase.parent, { content: "Here:\n```js\nlet a" });
        copySpy.target = body;
        const box = findChild(body, "codeBoxBody");
        verify(box !== null);
        let lines = 0;
        for (let n = "Here:\n```js\nlet a".length + 1; n <= full.length; ++n) {
            body.content = full.substring(0, n);
            // The same box all along.
            compare(findChild(body, "codeBoxBody"), box);
            lines = box.lineCount;
            if (n === full.indexOf("let c") + 3) {
                mouseClick(findChild(body, "codeBoxCopy"));
                compare(copySpy.signalArguments[0][0], "let a = 1;\nlet b = 2;\nlet");
            }
        }
        compare(lines, 3);
        compare(pieces(body).map(p => p.kind), [MessageSegments.Text, MessageSegments.Code, MessageSegments.Text]);
    }

    function test_tapOpensTheViewerAndLongPressSaves() {
        const body = createTemporaryObject(bodyComponent, testCase.parent, {
            content: "![p](" + TestPlatform.dataUri(80, 40) + ")"
        });
        const image = pieces(body)[0];
        tryCompare(image, "width", 80);
        viewerRequests.clear();
        mouseClick(image, 10, 10);
        compare(viewerRequests.count, 1);
        compare(viewerRequests.signalArguments[0][0], image.bytesKey);
        compare(viewerRequests.signalArguments[0][1], "");

        mousePress(image, 10, 10);
        tryCompare(TestPlatform, "saveRequestCount", 1, 3000);
        mouseRelease(image, 10, 10);
        compare(TestPlatform.lastSaveExtension(), "png");
        // A long press is no tap.
        compare(viewerRequests.count, 1);
    }

    function test_aPendingPictureIgnoresTapAndLongPress() {
        const body = createTemporaryObject(bodyComponent, testCase.parent, {
            content: "text\n![p](data:image/png;base64,iVBORw0KG"
        });
        const list = pieces(body);
        compare(list[1].kind, MessageSegments.Pending);
        compare(list[1].width, 220);
        compare(list[1].height, 140);
        mouseClick(list[1], 20, 20);
        mousePress(list[1], 20, 20);
        wait(Qt.styleHints.mousePressAndHoldInterval + 200);
        mouseRelease(list[1], 20, 20);
        compare(findDescendant(Overlay.overlay, "viewerArea"), null);
        compare(TestPlatform.saveRequestCount, 0);
        compare(TestPlatform.snackCount, 0);
    }

    Component {
        id: widthWatcher

        Item {
            property real widthWhenComplete: -1

            Component.onCompleted: widthWhenComplete = width
        }
    }

    Component {
        id: hostComponent

        PieceHost {
            width: 300
        }
    }

    // A piece is made at its host's width, so that a text inside is laid
    // out once, at that width, rather than at none and then again; a host
    // without a width yet lets the piece take its own.
    function test_aPieceIsMadeAtItsHostsWidth() {
        const host = createTemporaryObject(hostComponent, testCase, { component: widthWatcher });
        compare(host.item.widthWhenComplete, 300);
        host.width = 200;
        compare(host.item.width, 200);
        const loose = createTemporaryObject(hostComponent, testCase, { width: 0, component: widthWatcher });
        compare(loose.item.widthWhenComplete, 0);
    }

    // A code box that fits its box keeps the box's width for its code, set
    // before the code is in; only its code decides how far it scrolls.
    function test_codeThatFitsTakesTheBoxWidth() {
        const body = createTemporaryObject(bodyComponent, testCase, { content: "```\nshort\n```" });
        const code = findChild(body, "codeBoxBody");
        const scroller = findChild(body, "codeBoxScroller");
        tryVerify(() => code !== null && scroller.width > 0);
        compare(code.width, scroller.width - 24);
        verify(scroller.contentWidth <= scroller.width, "a short box scrolls");
    }
}
