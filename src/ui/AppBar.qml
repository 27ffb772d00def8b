import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmok

// The application bar: the title (a link to the home page) and the seven
// actions. The dialogs and the drawer belong to the screen, which opens them
// when asked.
ToolBar {
    id: bar

    required property ChatScreenState screenState

    signal dialogRequested(string which)
    signal drawerRequested
    // Ctrl+K and Ctrl+F: the chat list with its search field taking the keys.
    signal searchRequested

    objectName: "appBar"
    Material.background: Theme.c.surfaceContainer
    Material.foreground: Theme.c.onSurface
    Material.elevation: 2

    // The desktop's usual keys for the bar's actions. A modal popup that is
    // open keeps them from firing behind it.
    Shortcut {
        id: newChatKey

        sequence: "Ctrl+N"
        onActivated: bar.screenState.chatList._startNewChat()
    }
    Shortcut {
        id: settingsKey

        sequence: "Ctrl+,"
        onActivated: bar.dialogRequested("connection")
    }
    Shortcut {
        id: searchKey

        sequence: "Ctrl+K"
        onActivated: bar.searchRequested()
    }
    Shortcut {
        sequence: "Ctrl+F"
        onActivated: bar.searchRequested()
    }
    Shortcut {
        sequence: "Ctrl+Q"
        onActivated: Qt.quit()
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 4
        spacing: 0

        Label {
            id: appTitle

            objectName: "appTitle"
            text: "Velmok AI"
            font.pixelSize: 20
            font.weight: Font.Medium
            color: Theme.c.onSurface
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
            elide: Text.ElideRight
            Accessible.role: Accessible.Link
            Accessible.name: text

            // Only the words are the link, not the free space after them.
            MouseArea {
                width: appTitle.contentWidth
                height: parent.height
                x: appTitle.LayoutMirroring.enabled ? parent.width - width : 0
                cursorShape: Qt.PointingHandCursor
                onClicked: bar.screenState.settingsActions._launchVelmok()
            }
        }
        IconAction {
            objectName: "newChatAction"
            iconName: "add_comment"
            outlined: true
            tip: L10n.t.new_chat
            keyText: newChatKey.nativeText
            onClicked: bar.screenState.chatList._startNewChat()
        }
        IconAction {
            objectName: "streamingAction"
            iconName: bar.screenState.settingsModel.streamingEnabled ? "bolt" : "sync_disabled"
            iconColor: bar.screenState.settingsModel.streamingEnabled ? Theme.green : Theme.grey
            tip: bar.screenState.settingsModel.streamingEnabled ? L10n.t.streaming_on : L10n.t.streaming_off
            onClicked: bar.screenState.toggleStreaming()
        }
        IconAction {
            objectName: "profileAction"
            iconName: "account_circle"
            tip: L10n.t.token_profile
            onClicked: bar.dialogRequested("profile")
        }
        IconAction {
            objectName: "settingsAction"
            iconName: "settings"
            tip: L10n.t.settings
            keyText: settingsKey.nativeText
            onClicked: bar.dialogRequested("connection")
        }
        IconAction {
            objectName: "ragAction"
            iconName: "storage"
            iconColor: bar.screenState.settingsModel.isRagConfigured ? Theme.c.onSurface : Theme.grey
            tip: L10n.t.rag_settings
            onClicked: bar.dialogRequested("rag")
        }
        IconAction {
            objectName: "clearAction"
            iconName: "delete_outline"
            tip: L10n.t.clear_chat_tip
            onClicked: bar.screenState.chatList._clearChatWithConfirmation()
        }
        IconAction {
            objectName: "chatTopicsAction"
            iconName: "forum"
            outlined: true
            tip: L10n.t.chat_topics
            keyText: searchKey.nativeText
            onClicked: bar.drawerRequested()
        }
    }
}
