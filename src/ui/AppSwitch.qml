import QtQuick
import QtQuick.Controls
import Velmok

// A Material 3 switch: a wide pill track, filled in the primary colour while
// on, outlined while off, with a thumb that grows when on; its text at the
// start of the row and the switch at the end, as in a settings list. The
// style of Qt 6.4 draws the small Material 2 switch, so it is drawn here.
Switch {
    id: control

    spacing: 12
    leftPadding: 0
    rightPadding: 0

    indicator: Rectangle {
        implicitWidth: 52
        implicitHeight: 32
        x: control.mirrored ? control.leftPadding : control.width - width - control.rightPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: height / 2
        opacity: control.enabled ? 1 : 0.38
        color: control.checked ? Theme.c.primary : Theme.c.surfaceContainerHighest
        border.width: control.checked ? 0 : 2
        border.color: Theme.c.outline

        // The focus ring.
        Rectangle {
            visible: control.visualFocus
            anchors.fill: parent
            anchors.margins: -4
            radius: height / 2
            color: "transparent"
            border.width: 2
            border.color: Theme.c.primary
        }

        Rectangle {
            readonly property real size: control.down ? 28 : control.checked ? 24 : 16
            width: size
            height: size
            radius: size / 2
            anchors.verticalCenter: parent.verticalCenter
            // The thumb's side follows the text direction.
            x: (control.checked !== control.mirrored) ? parent.width - width - (parent.height - height) / 2
                                                      : (parent.height - height) / 2
            color: control.checked ? Theme.c.onPrimary : Theme.c.outline

            Behavior on x {
                NumberAnimation {
                    duration: 120
                }
            }
        }

        // The state layer around the thumb while hovered or pressed.
        Rectangle {
            width: 40
            height: 40
            radius: 20
            anchors.verticalCenter: parent.verticalCenter
            x: (control.checked !== control.mirrored) ? parent.width - parent.height / 2 - width / 2
                                                      : parent.height / 2 - width / 2
            color: control.checked ? Theme.c.primary : Theme.c.onSurface
            opacity: control.down ? 0.12 : control.hovered ? 0.08 : 0
        }
    }

    contentItem: Label {
        leftPadding: control.indicator && control.mirrored ? control.indicator.width + control.spacing : 0
        rightPadding: control.indicator && !control.mirrored ? control.indicator.width + control.spacing : 0
        text: control.text
        font: control.font
        color: control.enabled ? Theme.c.onSurface : Qt.alpha(Theme.c.onSurface, 0.38)
        wrapMode: Text.Wrap
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: Text.AlignLeft
        Accessible.ignored: true
    }
}
