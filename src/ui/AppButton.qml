import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velmok

// The app's button in the Material 3 manner (dialogs, notices, the drawer's
// New Chat): its label as written (the Material 2 style of Qt would set it in
// capitals), a pill shape, and one of two emphases: a text button in the
// primary colour, or a filled button for the answer a dialog is for. A
// destructive answer is red either way. With `iconName` an icon leads the
// label; `compact` shows the icon alone, in a round button of the same
// height, for where the label has no room (its text stays the accessible
// name and becomes the tooltip).
Button {
    id: control

    property bool filled: false
    property bool destructive: false
    property string iconName
    property bool compact: false
    // The width of the icon and label side by side, and of the whole
    // button in its full form, also while compact.
    readonly property real labelWidth: (iconName.length > 0 ? 18 + 8 : 0) + Math.ceil(labelMetrics.advanceWidth)
    readonly property real fullWidth: (iconName.length > 0 ? 16 : filled ? 24 : 12) + labelWidth + (filled ? 24 : 12)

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
    leftPadding: compact ? 8 : iconName.length > 0 ? 16 : filled ? 24 : 12
    rightPadding: compact ? 8 : filled ? 24 : 12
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

    ToolTip.visible: compact && hovered
    ToolTip.text: text

    TextMetrics {
        id: labelMetrics

        font: control.font
        text: control.text
    }

    contentItem: Item {
        // From the label's metrics, not from the row: the label's width
        // follows the button's, which follows this.
        implicitWidth: control.compact ? 24 : control.labelWidth
        implicitHeight: 24

        Row {
            anchors.centerIn: parent
            spacing: 8

            MaterialIcon {
                visible: control.iconName.length > 0
                anchors.verticalCenter: parent.verticalCenter
                name: control.iconName
                size: control.compact ? 24 : 18
                color: control.ink
            }
            Text {
                visible: !control.compact
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, control.availableWidth
                                - (control.iconName.length > 0 ? 18 + parent.spacing : 0))
                text: control.text
                font: control.font
                color: control.ink
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                Accessible.ignored: true
            }
        }
    }

    background: Rectangle {
        implicitWidth: control.compact ? 40 : 64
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
