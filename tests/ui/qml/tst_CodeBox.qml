import QtQuick
import QtTest
import Velmok
import VelmokTest

TestCase {
    id: testCase

    name: "CodeBox"
    width: 500
    height: 400
    when: windowShown

    Component {
        id: boxComponent

        CodeBox {
            width: 360
        }
    }

    // A bubble with both kinds of long-press and tap detection around a code
    // box and, beside it, a plain area that lets the gestures through.
    Component {
        id: bubbleComponent

        Rectangle {
            property int taps: 0
            property int longPresses: 0
            property int mouseLongPresses: 0
            property alias box: inner
            property alias plainArea: plain

            width: 480
            height: 300
            color: "purple"

            MouseArea {
                anchors.fill: parent
                onPressAndHold: parent.mouseLongPresses++
            }

            TapHandler {
                onTapped: parent.taps++
                onLongPressed: parent.longPresses++
            }

            CodeBox {
                id: inner

                width: 360
                code: "let a = 1;"
                language: "js"
                isMath: false
            }

            Item {
                id: plain

                y: 250
                width: 100
                height: 40
            }
        }
    }

    SignalSpy {
        id: copySpy

        signalName: "copyRequested"
    }

    function init() {
        TestPlatform.reset();
        copySpy.clear();
    }

    function test_label_data() {
        return [
            { tag: "no tag", language: "", isMath: false, label: "code", icon: "code", size: 14 },
            { tag: "dollar math", language: "math", isMath: true, label: "math", icon: "functions", size: 15 },
            { tag: "math without tag", language: "", isMath: true, label: "math", icon: "functions", size: 15 },
            { tag: "tag with case kept", language: "TypeScript", isMath: false, label: "TypeScript", icon: "code", size: 14 },
            { tag: "c++", language: "c++", isMath: false, label: "c++", icon: "code", size: 14 }
        ];
    }

    function test_label(data) {
        const box = createTemporaryObject(boxComponent, testCase.parent, {
            code: "x", language: data.language, isMath: data.isMath
        });
        const label = findChild(box, "codeBoxLabel");
        compare(label.text, data.label);
        compare(label.font.pixelSize, 11);
        compare(label.font.weight, Font.DemiBold);
        fuzzyCompare(label.font.letterSpacing, 0.4, 0.01);
        const icon = findChild(box, "codeBoxIcon");
        compare(icon.text, data.icon);
        compare(icon.font.family, "Material Icons");
        compare(icon.font.pixelSize, 14);
        const body = findChild(box, "codeBoxBody");
        compare(body.font.pixelSize, data.size);
        compare(body.font.family, "monospace");
    }

    function test_copyButtonCopiesTheBodyExactly_data() {
        return [
            { tag: "indented", code: "    indented\n\tand tabbed" },
            { tag: "markup stays", code: "<b>not bold</b> & ![x](y)" },
            { tag: "one line", code: "x" }
        ];
    }

    function test_copyButtonCopiesTheBodyExactly(data) {
        const box = createTemporaryObject(boxComponent, testCase.parent, { code: data.code, language: "", isMath: false });
        copySpy.target = box;
        const button = findChild(box, "codeBoxCopy");
        compare(button.text, "Copy");
        compare(findChild(box, "codeBoxCopyText").text, "Copy");
        mouseClick(button);
        compare(copySpy.count, 1);
        compare(copySpy.signalArguments[0][0], data.code);
    }

    function test_colours_data() {
        return [
            { tag: "light", dark: false, background: "#f3f3f7", border: "#d8d8e0", code: "#1b1b20", muted: "#6b6b7b" },
            { tag: "dark", dark: true, background: "#1e1e24", border: "#3a3a45", code: "#e6e6ec", muted: "#9a9aa8" }
        ];
    }

    function test_colours(data) {
        TestPlatform.setDark(data.dark);
        const box = createTemporaryObject(boxComponent, testCase.parent, { code: "x", language: "", isMath: false });
        verify(Qt.colorEqual(box.color, data.background));
        verify(Qt.colorEqual(box.border.color, data.border));
        compare(box.radius, 10);
        verify(Qt.colorEqual(findChild(box, "codeBoxBody").color, data.code));
        verify(Qt.colorEqual(findChild(box, "codeBoxLabel").color, data.muted));
        verify(Qt.colorEqual(findChild(box, "codeBoxIcon").color, data.muted));
        verify(Qt.colorEqual(findChild(box, "codeBoxCopyText").color, data.muted));
    }

    function test_lineHeightIsOnePointFourFiveTimesTheFont_data() {
        return [
            { tag: "code", isMath: false, size: 14 },
            { tag: "math", isMath: true, size: 15 }
        ];
    }

    function test_lineHeightIsOnePointFourFiveTimesTheFont(data) {
        const box = createTemporaryObject(boxComponent, testCase.parent, {
            code: "one\ntwo\n\nfour", language: "", isMath: data.isMath
        });
        const body = findChild(box, "codeBoxBody");
        compare(body.lineCount, 4);
        fuzzyCompare(body.contentHeight, 4 * 1.45 * data.size, 1.0);
    }

    function test_longLinesScrollSideways() {
        const shortBox = createTemporaryObject(boxComponent, testCase.parent, { code: "short", language: "", isMath: false });
        const longLine = "const value = " + "x".repeat(200) + ";";
        const box = createTemporaryObject(boxComponent, testCase.parent, { code: longLine + "\nsecond", language: "", isMath: false });
        const body = findChild(box, "codeBoxBody");
        const scroller = findChild(box, "codeBoxScroller");
        compare(body.lineCount, 2); // never wrapped
        verify(body.width > box.width);
        verify(scroller.contentWidth > scroller.width);
        compare(box.width, 360);
        scroller.contentX = 100;
        compare(scroller.contentX, 100);
        // The bar floats below the last line: the box keeps the height of
        // its lines, and the bar never covers code.
        const chrome = shortBox.height - findChild(shortBox, "codeBoxBody").height;
        compare(box.height - body.height, chrome);
        const bar = findChild(box, "codeBoxScrollBar");
        verify(bar.visible);
        verify(!findChild(shortBox, "codeBoxScrollBar").visible);
        const barTop = bar.mapToItem(box, 0, 0).y;
        verify(barTop >= body.mapToItem(box, 0, body.height).y, "the bar covers the code");
        verify(barTop + bar.height <= box.height, "the bar sticks out of the box");
    }

    function test_theScrollBarShowsWhileThePointerIsOverTheBox() {
        const box = createTemporaryObject(boxComponent, testCase.parent, {
            code: "x".repeat(300), language: "", isMath: false
        });
        const thumb = findChild(box, "codeBoxScrollThumb");
        mouseMove(testCase.parent, box.x + box.width + 50, box.y + box.height + 50);
        tryCompare(thumb, "opacity", 0);
        mouseMove(box, box.width / 2, box.height / 2);
        tryVerify(() => thumb.opacity > 0.5);
        verify(thumb.height <= 6, "a slim bar, not " + thumb.height);
    }

    function test_gesturesOnTheBoxDoNotReachTheBubble_data() {
        return [
            { tag: "on the header", target: "codeBoxLabel" },
            { tag: "on the code", target: "codeBoxBody" }
        ];
    }

    function test_gesturesOnTheBoxDoNotReachTheBubble(data) {
        const bubble = createTemporaryObject(bubbleComponent, testCase.parent);
        const target = findChild(bubble.box, data.target);
        mouseClick(target, 5, 5);
        mousePress(target, 5, 5);
        wait(Qt.styleHints.mousePressAndHoldInterval + 200);
        mouseRelease(target, 5, 5);
        compare(bubble.taps, 0);
        compare(bubble.longPresses, 0);
        compare(bubble.mouseLongPresses, 0);
        compare(TestPlatform.clipboardText, "");
    }

    // The bubble's detectors do work where there is no code box.
    function test_gesturesBesideTheBoxReachTheBubble() {
        const bubble = createTemporaryObject(bubbleComponent, testCase.parent);
        mousePress(bubble.plainArea, 5, 5);
        tryVerify(() => bubble.longPresses + bubble.mouseLongPresses > 0, 3000);
        mouseRelease(bubble.plainArea, 5, 5);
    }
}
