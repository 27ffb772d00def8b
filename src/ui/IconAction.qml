import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// An icon button with a tooltip; the tooltip is also its accessible name.
ToolButton {
    id: root

    required property string iconName
    required property string tip
    property color iconColor: Material.foreground
    property real iconSize: 24

    implicitWidth: 44
    implicitHeight: 44
    focusPolicy: Qt.StrongFocus
    contentItem: MaterialIcon {
        name: root.iconName
        size: root.iconSize
        color: root.iconColor
    }
    ToolTip.visible: (hovered || visualFocus) && tip !== ""
    ToolTip.text: tip
    ToolTip.delay: 600
    Accessible.name: tip
    Accessible.role: Accessible.Button
}
