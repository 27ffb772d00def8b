import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velmok

// A yes-or-no question with a destructive yes (red). Cancel, Escape and a tap
// outside all answer no; exactly one of `confirmed` and `cancelled` follows
// each opening.
AppDialog {
    id: root

    property string body
    property string destructiveText
    property bool answered: false

    signal confirmed
    signal cancelled


    onAboutToShow: answered = false
    onOpened: buttons.cancelButton.forceActiveFocus()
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

    footer: DialogButtons {
        id: buttons

        rejectName: "confirmCancel"
        acceptName: "confirmDestructive"
        acceptText: root.destructiveText
        acceptDestructive: true
        onCancelClicked: root.close()
        onSaveClicked: {
            root.answered = true;
            root.close();
            root.confirmed();
        }
    }
}
