pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velmok

// A Material 3 outlined drop-down: the box of an outlined field with the
// label in its edge, an optional icon at its start, the choice and the
// arrow; its list opens on the dialog's surface. The style of Qt 6.4 draws a
// raised Material 2 box, so the box is drawn here.
ComboBox {
    id: control

    property string label
    property string leadingIcon
    property color notchColor: Theme.dialogSurface

    topInset: 8
    bottomInset: 0
    topPadding: topInset
    leftPadding: (mirrored ? 48 : (leadingIcon.length > 0 ? 48 : 16))
    rightPadding: (mirrored ? (leadingIcon.length > 0 ? 48 : 16) : 48)

    background: OutlinedFrame {
        implicitHeight: 48
        label: control.label
        focused: control.activeFocus || control.popup.visible
        hovered: control.hovered
        notchColor: control.notchColor

        MaterialIcon {
            visible: control.leadingIcon.length > 0
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            name: control.leadingIcon
            color: Theme.c.onSurfaceVariant
        }
    }

    indicator: MaterialIcon {
        x: control.mirrored ? 12 : control.width - width - 12
        y: control.topInset + (control.height - control.topInset - height) / 2
        name: control.popup.visible ? "arrow_drop_up" : "arrow_drop_down"
        color: control.enabled ? Theme.c.onSurfaceVariant : Qt.alpha(Theme.c.onSurface, 0.38)
    }

    contentItem: Label {
        text: control.displayText
        font.pixelSize: 16
        color: control.enabled ? Theme.c.onSurface : Qt.alpha(Theme.c.onSurface, 0.38)
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: Text.AlignLeft
        elide: Text.ElideRight
        Accessible.ignored: true
    }

    PopupGuard {
        popup: control.popup
    }

    // The list is a popup, which takes no mirroring from the dialog: each
    // entry sets it for itself.
    delegate: MenuItem {
        required property var modelData
        required property int index

        width: ListView.view ? ListView.view.width : implicitWidth
        text: control.textRole ? modelData[control.textRole] : modelData
        highlighted: control.highlightedIndex === index
        hoverEnabled: control.hoverEnabled
        Material.foreground: control.currentIndex === index ? Theme.c.primary : Theme.c.onSurface
        LayoutMirroring.enabled: L10n.isRtl
        LayoutMirroring.childrenInherit: true
    }
}
