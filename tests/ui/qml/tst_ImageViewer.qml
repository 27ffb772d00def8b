import QtQuick
import QtQuick.Controls
import QtTest
import Velmok
import VelmokTest

TestCase {
    id: testCase

    name: "ImageViewer"
    width: 400
    height: 300
    when: windowShown

    property var sources: []

    Component {
        id: viewerComponent

        ImageViewer {
            actions: TestPlatform.actions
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

    function open(bytesKey) {
        const viewer = viewerComponent.createObject(Overlay.overlay, { bytesKey: bytesKey });
        viewer.open();
        tryCompare(viewer, "opened", true);
        return viewer;
    }

    function picture(width, height) {
        const source = TestPlatform.registerPng(width, height);
        sources.push(source);
        return source;
    }

    function test_layout() {
        const viewer = open(picture(1000, 500));
        const shown = findChild(viewer.contentItem, "viewerPicture");
        tryCompare(shown, "status", Image.Ready);
        // Natural size scaled down to the window.
        compare(shown.width, 400);
        compare(shown.height, 200);
        compare(viewer.width, 400);
        compare(viewer.height, 300);
        verify(viewer.modal);
        const barrier = viewer.Overlay.modal;
        verify(barrier !== null);
        const save = findChild(viewer.contentItem, "viewerSave");
        const close = findChild(viewer.contentItem, "viewerClose");
        compare(save.contentItem.text, "download");
        compare(close.contentItem.text, "close");
        compare(save.contentItem.font.pixelSize, 28);
        verify(Qt.colorEqual(save.contentItem.color, "white"));
        compare(save.ToolTip.text, "Save image");
        compare(close.ToolTip.text, "Close");
        // Top right, save before close.
        const savePos = save.mapToItem(viewer.contentItem, 0, 0);
        const closePos = close.mapToItem(viewer.contentItem, 0, 0);
        verify(savePos.x < closePos.x);
        verify(closePos.x + close.width > viewer.width - 20);
        verify(savePos.y < 20);
        viewer.close();
    }

    function test_smallPicturesKeepTheirSize() {
        const viewer = open(picture(100, 50));
        const shown = findChild(viewer.contentItem, "viewerPicture");
        tryCompare(shown, "status", Image.Ready);
        compare(shown.width, 100);
        compare(shown.height, 50);
        viewer.close();
    }

    function test_tappingThePictureCloses() {
        const viewer = open(picture(200, 100));
        const shown = findChild(viewer.contentItem, "viewerPicture");
        tryCompare(shown, "status", Image.Ready);
        mouseClick(shown, 50, 50);
        tryVerify(() => !viewer || !viewer.visible, 3000);
    }

    function test_tappingBesideThePictureCloses() {
        const viewer = open(picture(50, 50));
        mouseClick(viewer.contentItem, 10, 280);
        tryVerify(() => !viewer || !viewer.visible, 3000);
    }

    function test_zoomIsClamped_data() {
        return [
            { tag: "in", factor: 100, zoom: 6 },
            { tag: "out", factor: 0.001, zoom: 0.8 },
            { tag: "between", factor: 2, zoom: 2 }
        ];
    }

    function test_zoomIsClamped(data) {
        const viewer = open(picture(100, 100));
        compare(viewer.zoom, 1);
        viewer.zoomBy(data.factor);
        fuzzyCompare(viewer.zoom, data.zoom, 1e-9);
        viewer.close();
    }

    function test_wheelZoomStopsAtTheLimits() {
        const viewer = open(picture(100, 100));
        for (let i = 0; i < 30; ++i)
            mouseWheel(viewer.contentItem, 200, 150, 0, 120);
        fuzzyCompare(viewer.zoom, 6, 1e-9);
        for (let i = 0; i < 60; ++i)
            mouseWheel(viewer.contentItem, 200, 150, 0, -120);
        fuzzyCompare(viewer.zoom, 0.8, 1e-9);
        viewer.close();
    }

    function test_saveKeepsTheViewerOpen() {
        const viewer = open(picture(30, 30));
        mouseClick(findChild(viewer.contentItem, "viewerSave"));
        tryCompare(TestPlatform, "saveRequestCount", 1);
        compare(TestPlatform.lastSaveExtension(), "png");
        verify(viewer.visible);
        mouseClick(findChild(viewer.contentItem, "viewerClose"));
        tryVerify(() => !viewer || !viewer.visible, 3000);
    }

    function test_aBrokenPictureShowsTheIcon_data() {
        return [
            { tag: "not a picture", broken: true },
            { tag: "nothing at all", broken: false }
        ];
    }

    function test_aBrokenPictureShowsTheIcon(data) {
        let key = "";
        if (data.broken) {
            key = TestPlatform.registerBytes("no picture here");
            sources.push(key);
        }
        const viewer = open(key);
        const icon = findChild(viewer.contentItem, "viewerBroken");
        tryVerify(() => icon.visible, 3000);
        compare(icon.text, "broken_image");
        compare(icon.font.pixelSize, 64);
        verify(Qt.colorEqual(icon.color, "white"));
        fuzzyCompare(icon.opacity, 0.54, 1e-9);
        viewer.close();
    }

    function test_thePictureOutlivesItsMessageForSaving() {
        const key = TestPlatform.registerPng(20, 20);
        const viewer = open(key);
        TestPlatform.release(key); // the message went away
        mouseClick(findChild(viewer.contentItem, "viewerSave"));
        tryCompare(TestPlatform, "saveRequestCount", 1);
        viewer.close();
    }
}
