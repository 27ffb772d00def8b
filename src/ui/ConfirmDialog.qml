import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmok

// A yes-or-no question with a destructive yes (red). Cancel, Escape and a tap
// outside all answer no; exactly one of `confirmed` and `cancelled` follows
// each opening.
Dialog {
    id: root

    Overlay.modal: Scrim {}

    property string body
    property string destructiveText
    property bool answered: false

    signal confirmed
    signal cancelled

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(420, parent ? parent.width - 48 : 420)
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    onAboutToShow: answered = false
    onOpened: cancelButton.forceActiveFocus()
    onClosed: {
        if (!answered)
            cancelled();
    }

    contentItem: Label {
        objectName: "confirmBody"
        // The dialog is a popup and passes no mirroring on; its parts set it.
        LayoutMirroring.enabled: L10n.isRtl
        LayoutMirroring.childrenInherit: true
        text: root.body
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
        color: Theme.c.onSurfaceVariant
        Accessible.name: text
    }

    footer: DialogButtonBox {
        LayoutMirroring.enabled: L10n.isRtl
        LayoutMirroring.childrenInherit: true
        Button {
            id: cancelButton

            objectName: "confirmCancel"
            text: L10n.t.cancel
            flat: true
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            Accessible.name: text
            onClicked: root.close()
        }
        Button {
            objectName: "confirmDestructive"
            text: root.destructiveText
            flat: true
            Material.foreground: Theme.red
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            Accessible.name: text
            onClicked: {
                root.answered = true;
                root.close();
                root.confirmed();
            }
        }
    }
}
