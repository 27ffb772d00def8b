import QtQuick
import Velmok

// The questions the chat list operations ask: a chat's new title, whether to
// delete a chat, whether to clear the current one. They belong to the screen,
// not to the drawer, so they open from the tool bar as well as from the
// drawer, whether or not the drawer has ever been shown.
Item {
    id: root

    required property ChatListActions actions

    // One of the questions was closed, whatever the answer.
    signal answered

    Connections {
        target: root.actions
        function onRenameRequested(chatId, title) {
            renameDialog.chatId = chatId;
            renameDialog.currentTitle = title;
            renameDialog.open();
        }
        function onDeleteConfirmRequested(chatId, title) {
            deleteDialog.chatId = chatId;
            deleteDialog.body = L10n.fillIsolated(L10n.t.delete_chat_body, { title: title });
            deleteDialog.open();
        }
        function onClearConfirmRequested() {
            clearDialog.open();
        }
    }

    RenameChatDialog {
        id: renameDialog

        objectName: "renameChatDialog"
        onClosed: root.answered()
        onFinished: (chatId, text) => root.actions.finishRename(chatId, text)
        onCancelled: chatId => root.actions.cancelRename(chatId)
    }

    ConfirmDialog {
        id: deleteDialog

        property string chatId

        objectName: "deleteChatDialog"
        onClosed: root.answered()
        title: L10n.t.delete_chat_q
        destructiveText: L10n.t["delete"]
        onConfirmed: root.actions.confirmDelete(chatId)
        onCancelled: root.actions.cancelDelete(chatId)
    }

    ConfirmDialog {
        id: clearDialog

        objectName: "clearChatDialog"
        onClosed: root.answered()
        title: L10n.t.clear_chat_q
        body: L10n.t.clear_chat_body
        destructiveText: L10n.t.clear
        onConfirmed: root.actions.confirmClear()
        onCancelled: root.actions.cancelClear()
    }
}
