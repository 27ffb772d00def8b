import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velmok

// A dialog button in the Material 3 manner: its label as written (the
// Material 2 style of Qt would set it in capitals), a pill shape, and one of
// two emphases: a text button in the primary colour, or a filled button for
// the answer the dialog is for. A destructive answer is red either way.
Button {
    id: control

    property bool filled: false
    property bool destructive: false

    readonly property color fill: destructive ? Theme.c.error : Theme.c.primary
    readonly property color ink: {
        if (!enabled)
            return Qt.alpha(Theme.c.onSurface, 0.38);
        if (filled)
            return destructive ? Theme.c.onError : Theme.c.onPrimary;
        return destructive ? Theme.red : Theme.c.primary;
    }

    flat: !filled
    topInset: 4
    bottomInset: 4
    leftPadding: filled ? 24 : 12
    rightPadding: filled ? 24 : 12
    font.capitalization: Font.MixedCase
    font.weight: Font.Medium
    font.pixelSize: 14
    font.letterSpacing: 0.1

    focusPolicy: Qt.StrongFocus
    // Enter presses the button as Space does.
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    FocusRing {
        shown: control.visualFocus
        // Around the pill, which stands inside the insets.
        anchors.topMargin: control.topInset - spread
        anchors.bottomMargin: control.bottomInset - spread
        radius: height / 2
    }

    contentItem: Text {
        text: control.text
        font: control.font
        color: control.ink
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        implicitWidth: 64
        implicitHeight: 40
        radius: height / 2
        color: control.filled ? (control.enabled ? control.fill : Qt.alpha(Theme.c.onSurface, 0.12)) : "transparent"

        // The state layer: the label's colour over the button while hovered
        // or pressed.
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: control.ink
            opacity: control.down ? 0.12 : (control.hovered ? 0.08 : 0)
        }
    }
}
