pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Velmok

// "Velmok is thinking" and three pulsing dots, shown while a reply is awaited.
// The space on the left stays on the left in both text directions; the row
// itself follows the text direction.
Item {
    id: root

    // The animation's value, 0 to 1 over 1.2 seconds, repeating.
    property real progress: 0
    readonly property alias controller: animation

    // Dot i lags dot i - 1 by 0.3 of a cycle and brightens linearly.
    function dotOpacity(t, i) {
        let v = (t - 0.3 * i) % 1.0;
        if (v < 0)
            v += 1.0;
        return Math.max(0, Math.min(1, v));
    }

    implicitWidth: 16 + row.implicitWidth
    implicitHeight: 8 + row.implicitHeight

    // Made with the indicator and destroyed with it: no tick outlives it.
    NumberAnimation {
        id: animation

        target: root
        property: "progress"
        from: 0
        to: 1
        duration: 1200
        easing.type: Easing.Linear
        loops: Animation.Infinite
        running: true
    }

    Row {
        id: row

        x: 16
        y: 8
        spacing: 8

        Label {
            objectName: "typingLabel"
            anchors.verticalCenter: parent.verticalCenter
            text: L10n.t.thinking
            color: Theme.grey
        }

        Row {
            anchors.verticalCenter: parent.verticalCenter

            Repeater {
                model: 3

                Text {
                    required property int index

                    objectName: "typingDot" + index
                    text: " \u2022"
                    color: Theme.grey
                    font.pixelSize: 22
                    // The only binding on the animation's value.
                    opacity: root.dotOpacity(root.progress, index)
                }
            }
        }
    }
}
