import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velmok

// The one place notices appear, at the bottom of the window. Notices queue:
// each one is shown for its whole duration, one after the other.
Item {
    id: root

    // Flutter-like default: four seconds unless the caller gives a duration.
    readonly property int defaultDurationMs: 4000
    property string text: ""
    property bool error: false
    readonly property bool showing: bar.visible
    property var pending: []

    function show(message, durationMs, isError) {
        pending.push({ text: message, duration: durationMs > 0 ? durationMs : defaultDurationMs, error: isError });
        if (!bar.visible)
            showNext();
    }

    function showNext() {
        const next = pending.shift();
        if (next === undefined) {
            bar.visible = false;
            return;
        }
        root.text = next.text;
        root.error = next.error;
        timer.interval = next.duration;
        bar.visible = true;
        timer.restart();
    }

    anchors.left: parent.left
    anchors.right: parent.right
    anchors.bottom: parent.bottom
    height: bar.visible ? bar.height + 16 : 0
    z: 100

    Rectangle {
        id: bar

        objectName: "snackBar"
        visible: false
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 12
        width: Math.min(parent.width - 24, Math.max(label.implicitWidth + 32, 320))
        height: label.implicitHeight + 28
        radius: 6
        color: root.error ? Theme.redAccent : Theme.c.inverseSurface

        Label {
            id: label

            objectName: "snackText"
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            verticalAlignment: Text.AlignVCenter
            text: root.text
            wrapMode: Text.Wrap
            color: root.error ? Theme.onRedAccent : Theme.c.inverseOnSurface
            font.pixelSize: 14
            Accessible.role: Accessible.AlertMessage
            Accessible.name: root.text
        }
    }

    Timer {
        id: timer

        onTriggered: root.showNext()
    }
}
