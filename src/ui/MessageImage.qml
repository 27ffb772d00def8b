import QtQuick
import Velmok

// A picture inside a message: an embedded one (`bytesKey`, served from
// memory), a web one (`url`, fetched by the toolkit's loader) or, with
// neither, the placeholder of a picture whose mark-up is still arriving.
// Pictures keep their natural size up to 320 by 320 (and the width the
// bubble leaves); larger ones are scaled down.
Item {
    id: root

    required property string alt
    required property string bytesKey
    required property string url
    // The width the bubble leaves for the picture.
    property real maxWidth: 320
    // What lies behind the picture (the bubble), to round its corners off.
    property color cornerColor: "transparent"
    // Changes when the view starts showing another message (the list reuses
    // its rows): the picture on show then belongs to someone else and goes
    // at once, instead of staying until the new one is ready.
    property int generation: 0

    readonly property bool embedded: bytesKey !== ""

    readonly property string source: bytesKey !== "" ? bytesKey : url
    readonly property real limit: Math.max(0, Math.min(320, maxWidth))
    // "pending", "loading", "ready" or "failed".
    readonly property string phase: {
        if (source === "")
            return "pending";
        if (incoming.status === Image.Error)
            return "failed";
        if (shown.status === Image.Ready && String(shown.source) !== "")
            return "ready";
        return "loading";
    }
    readonly property real pictureScale: shown.implicitWidth > 0 && shown.implicitHeight > 0
        ? Math.min(1, root.limit / shown.implicitWidth, 320 / shown.implicitHeight) : 1
    readonly property color borderColor: Theme.codeBorder
    readonly property color cardColor: Theme.card

    implicitWidth: {
        switch (phase) {
        case "pending": return 220;
        case "failed": return 200;
        case "ready": return Math.round(shown.implicitWidth * pictureScale);
        default: return limit;
        }
    }
    implicitHeight: {
        switch (phase) {
        case "pending": return 140;
        case "failed": return 120;
        case "ready": return Math.round(shown.implicitHeight * pictureScale);
        default: return 160;
        }
    }
    width: implicitWidth
    height: implicitHeight

    // Enter or Space on a picture that has the keyboard opens it, as a click does.
    signal activated

    activeFocusOnTab: phase !== "pending"
    Keys.onReturnPressed: root.activated()
    Keys.onEnterPressed: root.activated()
    Keys.onSpacePressed: root.activated()

    Accessible.role: Accessible.Graphic
    Accessible.focusable: true
    // Named in the current language when the picture has no alt text.
    Accessible.name: alt !== "" ? alt : L10n.t.picture

    // The generation whose picture `shown` holds.
    property int shownGeneration: 0

    // The new message's source and generation arrive in either order; a
    // picture is kept only while both still say it is this view's.
    onGenerationChanged: {
        if (String(shown.source) !== root.source)
            shown.source = "";
    }
    onSourceChanged: {
        if (root.generation !== root.shownGeneration)
            shown.source = "";
    }

    // The picture being fetched; it takes the place of the shown one only
    // once it is ready, so a replaced picture stays until its successor is.
    Image {
        id: incoming

        visible: false
        // A picture held in memory is there at once, at its size, without
        // a frame of the loading box.
        asynchronous: !root.embedded
        source: root.source
        onStatusChanged: {
            if (status === Image.Ready) {
                shown.source = source;
                root.shownGeneration = root.generation;
            }
        }
    }

    Rectangle {
        objectName: "imageCard"
        anchors.fill: parent
        visible: root.phase !== "ready"
        color: root.cardColor
    }

    Image {
        id: shown

        objectName: "messagePicture"
        anchors.fill: parent
        visible: root.phase === "ready"
        asynchronous: !root.embedded
        fillMode: Image.PreserveAspectFit
        smooth: true
        mipmap: true
    }

    CircularProgress {
        objectName: "pendingSpinner"
        anchors.centerIn: parent
        visible: root.phase === "pending"
        width: 26
        height: 26
        lineWidth: 2.5
        color: Theme.c.primary
    }

    CircularProgress {
        objectName: "loadingProgress"
        anchors.centerIn: parent
        visible: root.phase === "loading"
        // A fraction once the expected size is known, spinning before.
        value: incoming.progress > 0 ? incoming.progress : -1
        color: Theme.c.primary
    }

    Column {
        objectName: "failureBox"
        anchors.centerIn: parent
        width: parent.width - 16
        visible: root.phase === "failed"
        spacing: 6

        MaterialIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "broken_image"
            size: 28
            color: Theme.grey
        }

        Text {
            objectName: "failureText"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
            text: root.alt !== "" ? root.alt : L10n.t.image_load_failed
            color: Theme.grey
            font.pixelSize: 12
        }
    }

    // Rounds the corners off by painting what lies behind them.
    Canvas {
        id: corners

        anchors.fill: parent
        visible: root.cornerColor.a > 0
        onPaint: {
            const ctx = getContext("2d");
            ctx.reset();
            const r = 12;
            ctx.fillStyle = root.cornerColor;
            ctx.beginPath();
            ctx.rect(0, 0, width, height);
            ctx.moveTo(r, 0);
            ctx.arcTo(width, 0, width, height, r);
            ctx.arcTo(width, height, 0, height, r);
            ctx.arcTo(0, height, 0, 0, r);
            ctx.arcTo(0, 0, width, 0, r);
            ctx.closePath();
            ctx.fillRule = Qt.OddEvenFill;
            ctx.fill();
        }
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        Connections {
            target: root
            function onCornerColorChanged() {
                corners.requestPaint();
            }
        }
    }

    FocusRing {
        shown: root.activeFocus
        radius: 14
    }

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: "transparent"
        border.width: 1
        border.color: root.borderColor
    }
}
