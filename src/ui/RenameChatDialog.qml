import QtQuick
import QtQuick.Layouts
import Velmok

// Asks for a chat's new title. `finished(text)` follows Save or Enter;
// `cancelled()` follows Cancel, Escape or a tap outside.
AppDialog {
    id: root

    property string chatId
    property string currentTitle
    property bool answered: false

    signal finished(string chatId, string text)
    signal cancelled(string chatId)

    function submit() {
        answered = true;
        const text = field.text;
        close();
        finished(chatId, text);
    }

    title: L10n.t.rename_chat

    onAboutToShow: {
        answered = false;
        field.text = currentTitle;
    }
    onOpened: {
        field.forceActiveFocus();
        field.selectAll();
    }
    onClosed: {
        if (!answered)
            cancelled(chatId);
    }

    // Its parts are reached by id, which makes this assignment immediate
    // instead of deferred; the file needs the ids, and the item is made once.
    contentItem: ColumnLayout { // qmllint disable deferred-property-id
        spacing: 4
        // The dialog is a popup and passes no mirroring on; its parts set it.
        LayoutMirroring.enabled: L10n.isRtl
        LayoutMirroring.childrenInherit: true

        AppTextField {
            id: field

            objectName: "renameField"
            label: L10n.t.chat_topic
            Layout.fillWidth: true
            Accessible.name: L10n.t.chat_topic
            Keys.onReturnPressed: root.submit()
            Keys.onEnterPressed: root.submit()
        }
    }

    footer: DialogButtons {
        rejectName: "renameCancel"
        acceptName: "renameSave"
        onCancelClicked: root.close()
        onSaveClicked: root.submit()
    }
}
