import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velmok

// An icon button with a tooltip; the tooltip is also its accessible name.
ToolButton {
    id: root

    required property string iconName
    required property string tip
    property color iconColor: Material.foreground
    property real iconSize: 24
    // Drawn in the outlined style (DrawnIcon) instead of the font's glyph.
    property bool outlined: false
    // The key that does the same, in the platform's own notation; the tooltip
    // names it after the text, the accessible name stays the text alone.
    property string keyText: ""

    implicitWidth: 44
    implicitHeight: 44
    focusPolicy: Qt.StrongFocus
    contentItem: Item {
        implicitWidth: root.iconSize
        implicitHeight: root.iconSize

        MaterialIcon {
            visible: !root.outlined
            anchors.centerIn: parent
            name: root.outlined ? "" : root.iconName
            size: root.iconSize
            color: root.iconColor
        }
        DrawnIcon {
            visible: root.outlined
            anchors.centerIn: parent
            name: root.outlined ? root.iconName : ""
            size: root.iconSize
            color: root.iconColor
        }
    }
    // Enter presses the button as Space does.
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    FocusRing {
        shown: root.visualFocus
        radius: width / 2
    }

    ToolTip.visible: (hovered || visualFocus) && tip !== ""
    ToolTip.text: keyText !== "" ? tip + " (" + keyText + ")" : tip
    ToolTip.delay: 600
    Accessible.name: tip
    Accessible.role: Accessible.Button
}
