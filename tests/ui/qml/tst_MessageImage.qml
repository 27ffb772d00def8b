import QtQuick
import QtTest
import Velmok
import VelmokTest

TestCase {
    id: testCase

    name: "MessageImage"
    width: 600
    height: 500
    when: windowShown

    property var sources: []

    Component {
        id: imageComponent

        MessageImage {
            alt: ""
            bytesKey: ""
            url: ""
        }
    }

    function init() {
        TestPlatform.reset();
    }

    function cleanup() {
        for (const s of sources)
            TestPlatform.release(s);
        sources = [];
    }

    function registered(source) {
        sources.push(source);
        return source;
    }

    function test_pendingPlaceholder() {
        const image = createTemporaryObject(imageComponent, testCase.parent, { alt: "soon" });
        compare(image.phase, "pending");
        compare(image.width, 220);
        compare(image.height, 140);
        const spinner = findChild(image, "pendingSpinner");
        verify(spinner.visible);
        compare(spinner.width, 26);
        compare(spinner.height, 26);
        compare(spinner.lineWidth, 2.5);
        verify(spinner.indeterminate);
        verify(!findChild(image, "failureBox").visible);
        verify(Qt.colorEqual(findChild(image, "imageCard").color, Theme.card));
    }

    function test_embeddedPictureSize_data() {
        return [
            { tag: "large, wide", w: 1000, h: 500, maxWidth: 400, shownW: 320, shownH: 160 },
            { tag: "small keeps its size", w: 100, h: 50, maxWidth: 400, shownW: 100, shownH: 50 },
            { tag: "tall", w: 400, h: 1000, maxWidth: 400, shownW: 128, shownH: 320 },
            { tag: "narrow bubble", w: 1000, h: 500, maxWidth: 200, shownW: 200, shownH: 100 },
            { tag: "exactly the limit", w: 320, h: 320, maxWidth: 500, shownW: 320, shownH: 320 }
        ];
    }

    function test_embeddedPictureSize(data) {
        const source = registered(TestPlatform.registerPng(data.w, data.h));
        const image = createTemporaryObject(imageComponent, testCase.parent, {
            alt: "p", bytesKey: source, maxWidth: data.maxWidth
        });
        tryCompare(image, "phase", "ready");
        compare(image.width, data.shownW);
        compare(image.height, data.shownH);
        const picture = findChild(image, "messagePicture");
        verify(picture.visible);
        compare(picture.sourceSize.width, data.w);
        verify(!findChild(image, "failureBox").visible);
    }

    function test_failureBox_data() {
        return [
            { tag: "with alt text", alt: "diagram of the plan", text: "diagram of the plan" },
            { tag: "without alt text", alt: "", text: "Image failed to load" }
        ];
    }

    function test_failureBox(data) {
        const source = registered(TestPlatform.registerBytes("these bytes are no picture"));
        const image = createTemporaryObject(imageComponent, testCase.parent, { alt: data.alt, bytesKey: source });
        tryCompare(image, "phase", "failed");
        compare(image.width, 200);
        compare(image.height, 120);
        const box = findChild(image, "failureBox");
        verify(box.visible);
        const text = findChild(image, "failureText");
        compare(text.text, data.text);
        compare(text.font.pixelSize, 12);
        verify(Qt.colorEqual(text.color, Theme.grey));
        compare(box.children[0].text, "broken_image");
        compare(box.children[0].font.pixelSize, 28);
        compare(box.spacing, 6);
    }

    function test_webPicture() {
        const image = createTemporaryObject(imageComponent, testCase.parent, {
            alt: "web", url: TestPlatform.servePng(640, 200), maxWidth: 500
        });
        tryCompare(image, "phase", "ready", 5000);
        compare(image.width, 320);
        compare(image.height, 100);
    }

    function test_webPictureThatFails() {
        const image = createTemporaryObject(imageComponent, testCase.parent, {
            alt: "gone", url: TestPlatform.serveStatus(404)
        });
        tryCompare(image, "phase", "failed", 5000);
        compare(findChild(image, "failureText").text, "gone");
    }

    function test_webPictureWhileLoading() {
        const image = createTemporaryObject(imageComponent, testCase.parent, {
            alt: "slow", url: TestPlatform.serveForever(), maxWidth: 500
        });
        const progress = findChild(image, "loadingProgress");
        // Until the loader reports a fraction the indicator spins.
        tryVerify(() => progress.visible, 5000);
        compare(image.phase, "loading");
        compare(image.width, 320);
        compare(image.height, 160);
        verify(progress.indeterminate || (progress.value > 0 && progress.value < 1));
        verify(!findChild(image, "failureBox").visible);
    }

    function test_frame_data() {
        return [
            { tag: "light", dark: false, border: "#d8d8e0" },
            { tag: "dark", dark: true, border: "#3a3a45" }
        ];
    }

    function test_frame(data) {
        TestPlatform.setDark(data.dark);
        const image = createTemporaryObject(imageComponent, testCase.parent, { alt: "" });
        const frame = image.children[image.children.length - 1];
        compare(frame.radius, 12);
        compare(frame.border.width, 1);
        verify(Qt.colorEqual(frame.border.color, data.border));
    }

    function test_aNewPictureReplacesTheOldOnlyWhenReady() {
        const first = registered(TestPlatform.registerPng(40, 20));
        const image = createTemporaryObject(imageComponent, testCase.parent, { alt: "", bytesKey: first });
        tryCompare(image, "phase", "ready");
        image.bytesKey = "";
        image.url = TestPlatform.serveForever();
        // The old picture stays while the new one loads.
        const picture = findChild(image, "messagePicture");
        compare(picture.source.toString(), first);
        verify(picture.status === Image.Ready);
    }
}
