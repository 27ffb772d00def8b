import QtQuick
import QtQuick.Controls
import QtTest
import Velmok
import VelmokTest

TestCase {
    id: testCase

    name: "LinkText"
    width: 600
    height: 500
    when: windowShown

    Component {
        id: linkComponent

        LinkText {
            width: 560
            textColor: "black"
            linkColor: "#1E88E5"
            actions: TestPlatform.actions
        }
    }

    function init() {
        TestPlatform.reset();
        // A dialog closed by the test before goes once its transition ends.
        tryVerify(() => findDescendant(Overlay.overlay, "linkFailureReport") === null, 5000);
    }

    // Clicks the middle of character `index` of the view's text.
    function clickCharacter(view, index) {
        const rect = view.edit.positionToRectangle(index);
        const next = view.edit.positionToRectangle(index + 1);
        mouseClick(view.edit, (rect.x + next.x) / 2, rect.y + rect.height / 2);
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

    function findText(item, text) {
        if (!item)
            return null;
        if (item.text === text)
            return item;
        for (let i = 0; i < item.children.length; ++i) {
            const found = findText(item.children[i], text);
            if (found)
                return found;
        }
        return null;
    }

    function test_textAndLinks_data() {
        return [
            { tag: "no address", text: "Just words here.", links: [] },
            { tag: "empty", text: "", links: [] },
            { tag: "one address", text: "See https://a.example/x.", links: ["https://a.example/x"] },
            { tag: "www and http", text: "www.b.example or (http://c.example/p).",
              links: ["www.b.example", "http://c.example/p"] },
            { tag: "lines and spaces kept", text: "\n  two  spaces\n\nand a blank line", links: [] }
        ];
    }

    function test_textAndLinks(data) {
        const view = createTemporaryObject(linkComponent, testCase.parent, { text: data.text });
        compare(view.links, data.links);
        compare(view.edit.getText(0, view.edit.length), data.text);
        verify(view.edit.readOnly);
        verify(view.edit.selectByMouse);
        compare(view.edit.font.pixelSize, 16);
    }

    // What the view itself would say its text wants: a text view, fed the
    // same way, asked for its implicit width.
    Component {
        id: referenceComponent

        TextEdit {
            id: reference

            property alias text: referenceFeed.text

            textFormat: TextEdit.PlainText
            font.pixelSize: 16
            wrapMode: TextEdit.Wrap

            TextFeed {
                id: referenceFeed

                document: reference.textDocument
            }
        }
    }

    function test_theWidthItAsksForIsItsTextsOwn_data() {
        return [
            { tag: "a word", text: "Hi" },
            { tag: "a sentence", text: "A sentence of a few words." },
            { tag: "the second line is longer", text: "short\na second line that is longer" },
            { tag: "a link in medium weight", text: "see https://a.example/path/to/page" },
            { tag: "right to left", text: "مرحبا بالعالم، كيف الحال؟" },
            { tag: "tabs and blanks", text: "a\tb\t\tc   " },
            { tag: "wider than the limit", text: "word ".repeat(200) }
        ];
    }

    function test_theWidthItAsksForIsItsTextsOwn(data) {
        const view = createTemporaryObject(linkComponent, testCase.parent, { maxWidth: 300 });
        const reference = createTemporaryObject(referenceComponent, testCase.parent);
        // Grown piece by piece, as a reply arrives.
        for (let n = 1; n <= data.text.length; n += 7) {
            view.text = data.text.substring(0, n);
            reference.text = view.text;
            verify(Math.abs(view.implicitWidth - Math.min(Math.ceil(reference.implicitWidth), 300)) <= 1,
                   n + ": " + view.implicitWidth + " against " + reference.implicitWidth);
        }
        view.text = data.text;
        reference.text = data.text;
        verify(Math.abs(view.implicitWidth - Math.min(Math.ceil(reference.implicitWidth), 300)) <= 1,
               view.implicitWidth + " against " + reference.implicitWidth);
    }

    function test_markupInTheTextIsShownAsWritten() {
        const text = "<b>bold?</b> <img src=\"https://t.example/p.gif\"> &amp; https://a.example";
        const view = createTemporaryObject(linkComponent, testCase.parent, { text: text });
        compare(view.edit.getText(0, view.edit.length), text);
        compare(view.links, ["https://t.example/p.gif", "https://a.example"]);
    }

    function test_clickingALinkOpensItWithoutItsPunctuation_data() {
        return [
            { tag: "full stop", text: "Go to https://a.example/x. Now", at: 8, opened: "https://a.example/x" },
            { tag: "www", text: "Try www.b.example!", at: 6, opened: "https://www.b.example" },
            { tag: "parenthesis", text: "(http://c.example/p).", at: 4, opened: "http://c.example/p" }
        ];
    }

    function test_clickingALinkOpensItWithoutItsPunctuation(data) {
        TestPlatform.launcherOpens();
        const view = createTemporaryObject(linkComponent, testCase.parent, { text: data.text });
        clickCharacter(view, data.at);
        tryCompare(TestPlatform, "launchCount", 1);
        compare(TestPlatform.launchedUrl(0), data.opened);
    }

    function test_clickingPlainTextOpensNothing() {
        const view = createTemporaryObject(linkComponent, testCase.parent, { text: "Go to https://a.example now" });
        clickCharacter(view, 1);
        clickCharacter(view, 25);
        wait(0);
        compare(TestPlatform.launchCount, 0);
    }

    function test_linksWorkAfterARebuild() {
        TestPlatform.launcherOpens();
        const view = createTemporaryObject(linkComponent, testCase.parent, { text: "first https://one.example" });
        view.text = "second https://two.example and more";
        clickCharacter(view, 10);
        tryCompare(TestPlatform, "launchCount", 1);
        compare(TestPlatform.launchedUrl(0), "https://two.example");
        compare(view.links, ["https://two.example"]);
    }

    function test_theHandCursorShowsOverLinks() {
        const view = createTemporaryObject(linkComponent, testCase.parent, { text: "words https://a.example" });
        const hover = findChild(view.edit, "linkHover");
        const rect = view.edit.positionToRectangle(10);
        mouseMove(view.edit, rect.x + 2, rect.y + rect.height / 2);
        tryCompare(hover, "cursorShape", Qt.PointingHandCursor);
        const plain = view.edit.positionToRectangle(1);
        mouseMove(view.edit, plain.x + 2, plain.y + plain.height / 2);
        tryCompare(hover, "cursorShape", Qt.IBeamCursor);
    }

    SignalSpy {
        id: failures

        target: TestPlatform.actions
        signalName: "linkOpenFailed"
    }

    Component {
        id: failureDialogComponent

        LinkFailureDialog {
            actions: TestPlatform.actions
        }
    }

    function test_aLinkNoModeOpensIsReportedWithEveryMode() {
        failures.clear();
        const view = createTemporaryObject(linkComponent, testCase.parent, { text: "x https://a.example" });
        clickCharacter(view, 5);
        tryCompare(failures, "count", 1, 3000);
        compare(failures.signalArguments[0][0], "URL:\nhttps://a.example\n\n"
                + "externalApplication -> returned false\n\n"
                + "platformDefault -> returned false\n\n"
                + "inAppBrowserView -> returned false\n\n"
                + "inAppWebView -> returned false");
        compare(failures.signalArguments[0][1], view);
    }

    function test_theFailureDialogShowsTheReportAndCopiesIt() {
        const dialog = createTemporaryObject(failureDialogComponent, testCase, { report: "URL:\nhttps://a.example" });
        dialog.open();
        const report = findDescendant(Overlay.overlay, "linkFailureReport");
        verify(report !== null);
        compare(report.text, "URL:\nhttps://a.example");
        verify(findText(Overlay.overlay, "Link could not be opened") !== null);
        compare(report.font.pixelSize, 12);
        compare(report.font.family, "monospace");
        verify(report.readOnly);
        const copy = findDescendant(Overlay.overlay, "linkFailureCopy");
        compare(copy.text, "Copy");
        compare(findDescendant(Overlay.overlay, "linkFailureClose").text, "Close");
        tryCompare(dialog, "opened", true);
        mouseClick(copy);
        compare(TestPlatform.clipboardText, report.text);
        compare(TestPlatform.snackCount, 0);
        tryVerify(() => findDescendant(Overlay.overlay, "linkFailureReport") === null, 3000);
    }

    // Copy comes first in the reading order, then Close: left to right, and
    // mirrored in a right-to-left language.
    function test_theFailureDialogOffersCopyThenClose_data() {
        return [{ tag: "left to right", language: "en" }, { tag: "right to left", language: "ar" }];
    }
    function test_theFailureDialogOffersCopyThenClose(data) {
        TestPlatform.setLanguage(data.language);
        const dialog = createTemporaryObject(failureDialogComponent, testCase, { report: "URL:\nx" });
        dialog.open();
        tryCompare(dialog, "opened", true);
        const copy = findDescendant(Overlay.overlay, "linkFailureCopy");
        const close = findDescendant(Overlay.overlay, "linkFailureClose");
        const copyX = copy.mapToItem(null, 0, 0).x;
        const closeX = close.mapToItem(null, 0, 0).x;
        compare(copy.mapToItem(null, 0, 0).y, close.mapToItem(null, 0, 0).y);
        if (data.language === "ar")
            verify(copyX > closeX, `Copy at ${copyX}, Close at ${closeX}`);
        else
            verify(copyX < closeX, `Copy at ${copyX}, Close at ${closeX}`);
        // Copy is still the filled, accepting button.
        verify(copy.filled);
        verify(!close.filled);
        dialog.close();
        tryVerify(() => findDescendant(Overlay.overlay, "linkFailureReport") === null, 3000);
    }

    function test_theFailureDialogCloses() {
        const dialog = createTemporaryObject(failureDialogComponent, testCase, { report: "URL:\nx" });
        dialog.open();
        tryCompare(dialog, "opened", true);
        mouseClick(findDescendant(Overlay.overlay, "linkFailureClose"));
        tryVerify(() => findDescendant(Overlay.overlay, "linkFailureReport") === null, 3000);
        compare(TestPlatform.clipboardText, "");
    }

    function test_aViewThatWentAwayShowsNoDialog() {
        failures.clear();
        const view = createTemporaryObject(linkComponent, testCase.parent, { text: "x https://a.example" });
        view.openLink("0");
        // Removed from the screen; its deletion waits for the test to end.
        view.parent = null;
        view.destroy();
        tryCompare(TestPlatform, "launchCount", 4);
        wait(0);
        compare(failures.count, 0);
    }

    function test_theContextMenuCopiesAndSelectsAll() {
        const view = createTemporaryObject(linkComponent, testCase.parent, { text: "select me https://a.example" });
        mouseClick(view.edit, 5, 5, Qt.RightButton);
        let selectAll = null;
        tryVerify(() => (selectAll = findDescendant(Overlay.overlay, "menuSelectAll")) !== null, 3000);
        compare(selectAll.text, "Select All");
        const copy = findDescendant(Overlay.overlay, "menuCopy");
        compare(copy.text, "Copy");
        verify(!copy.enabled); // nothing selected yet
        mouseClick(selectAll);
        compare(view.edit.selectedText, "select me https://a.example");
    }
}
