import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmok

// The chat list: all chats, newest first, with a search and each chat's
// menu. Slides in from the end side (right, or left in Arabic). The questions
// its operations ask are the screen's (ChatListDialogs).
Drawer {
    id: root

    // The toolkit makes the shade in this file's context, where the id
    // resolves; the linter cannot follow it there.
    Overlay.modal: Scrim {
        guard: popupGuard // qmllint disable unqualified
    }

    PopupGuard {
        id: popupGuard
        popup: root
    }

    required property ChatScreenState screenState
    readonly property ChatListActions actions: screenState.chatList

    objectName: "chatListDrawer"
    // Keys go to the drawer while it is open, so Escape closes it.
    focus: true
    edge: L10n.isRtl ? Qt.LeftEdge : Qt.RightEdge
    width: Math.min(360, (parent ? parent.width : 360) * 0.85)
    height: parent ? parent.height : 0
    Material.background: Theme.c.surfaceContainerLow

    Connections {
        target: root.actions
        function onCloseDrawerRequested() { root.close(); }
    }

    // Opens the list with the search field taking the keys (Ctrl+K, Ctrl+F).
    // The drawer takes the focus itself once it has opened, so the field
    // asks for it after that.
    property bool searchOnOpen: false

    function openWithSearch() {
        if (opened) {
            search.forceActiveFocus();
            return;
        }
        searchOnOpen = true;
        open();
    }

    onOpened: {
        tabOrder.arrange();
        if (searchOnOpen)
            search.forceActiveFocus();
        searchOnOpen = false;
    }
    onClosed: searchOnOpen = false

    // A popup is no item and cannot carry the accessible name itself.
    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        LayoutMirroring.enabled: L10n.isRtl
        LayoutMirroring.childrenInherit: true
        Accessible.role: Accessible.Pane
        Accessible.name: L10n.t.chats

        RowLayout {
            id: drawerHeader

            Layout.fillWidth: true
            Layout.margins: 16
            Layout.bottomMargin: 8
            spacing: 10

            MaterialIcon {
                id: drawerIcon

                name: "forum"
                size: 24
                color: Theme.c.primary
            }
            Label {
                id: drawerTitle

                objectName: "drawerTitle"
                text: L10n.t.chats
                font.pixelSize: 18
                font.bold: true
                color: Theme.c.onSurface
                horizontalAlignment: Text.AlignLeft
                elide: Text.ElideRight
                Layout.fillWidth: true
                Layout.minimumWidth: 0
            }
            AppButton {
                id: newChat

                objectName: "drawerNewChat"
                filled: true
                iconName: "add"
                text: L10n.t.new_chat
                // The title keeps its room: where both do not fit, the
                // button shows its icon alone.
                compact: drawerIcon.width + drawerTitle.implicitWidth + fullWidth + 2 * drawerHeader.spacing
                         > root.width - 2 * drawerHeader.Layout.margins
                // A row laid out while the drawer is hidden keeps the sizes
                // of that time (the label before the language arrived);
                // giving the width again once shown lays it out anew.
                Layout.preferredWidth: root.visible ? implicitWidth : -1
                Accessible.role: Accessible.Button
                Accessible.name: L10n.t.new_chat
                onClicked: root.actions._startNewChat()
            }
        }

        TextField {
            id: search

            objectName: "drawerSearch"
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.bottomMargin: 8
            implicitHeight: 40
            topPadding: 8
            bottomPadding: 8
            // Paddings are physical sides and are not mirrored: the room for
            // the search icon is at the start, for the clear button at the end.
            readonly property real startPadding: 40
            readonly property real endPadding: clearButton.visible ? 40 : 16
            leftPadding: L10n.isRtl ? endPadding : startPadding
            rightPadding: L10n.isRtl ? startPadding : endPadding
            verticalAlignment: TextInput.AlignVCenter
            placeholderText: L10n.t.search_chats
            placeholderTextColor: Theme.hint
            Accessible.name: L10n.t.search_chats
            text: root.screenState.searchController.text
            onTextEdited: root.screenState.searchController.text = text
            background: Rectangle {
                radius: 24
                color: "transparent"
                border.width: search.activeFocus ? 2 : 1
                border.color: search.activeFocus ? Theme.c.primary : Theme.c.outline
            }

            MaterialIcon {
                objectName: "drawerSearchIcon"
                name: "search"
                size: 20
                color: Theme.c.onSurfaceVariant
                anchors.left: parent.left
                anchors.leftMargin: 12
                anchors.verticalCenter: parent.verticalCenter
            }
            ToolButton {
                id: clearButton

                objectName: "drawerClearSearch"
                visible: root.screenState.searchQuery !== ""
                width: 36
                height: 36
                anchors.right: parent.right
                anchors.rightMargin: 2
                anchors.verticalCenter: parent.verticalCenter
                contentItem: MaterialIcon {
                    name: "clear"
                    size: 18
                    color: Theme.c.onSurfaceVariant
                }
                ToolTip.visible: hovered
                ToolTip.text: L10n.t.clear_search
                Accessible.name: L10n.t.clear_search
                onClicked: {
                    root.screenState.searchController.text = "";
                    // Typing goes on in the search field.
                    search.forceActiveFocus();
                }
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()

                FocusRing {
                    shown: clearButton.visualFocus
                    radius: width / 2
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.c.outlineVariant
        }

        ListView {
            id: list

            objectName: "drawerList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            visible: count > 0
            model: root.actions.model
            ScrollBar.vertical: ScrollBar {}
            // Tab walks the rows from the top down, also after a row moved.
            VisualTabOrder {
                id: tabOrder

                container: list.contentItem
            }
            onCountChanged: tabOrder.arrangeSoon()
            onContentYChanged: tabOrder.arrangeSoon()
            delegate: ChatListDelegate {
                width: ListView.view.width
                onSwitchRequested: chatId => root.actions._switchToSession(chatId)
                onRenameRequested: chatId => root.actions._renameSession(chatId)
                onExportRequested: chatId => root.actions._exportChatHistory(chatId)
                onDeleteRequested: chatId => root.actions._deleteSession(chatId)
            }
        }

        Item {
            objectName: "drawerEmpty"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: list.count === 0

            Column {
                anchors.centerIn: parent
                width: parent.width - 32
                spacing: 8

                MaterialIcon {
                    objectName: "emptyIcon"
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: root.screenState.searchQuery !== "" ? "search_off" : "chat_bubble_outline"
                    size: 40
                    color: Theme.grey
                }
                Label {
                    objectName: "emptyText"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    color: Theme.grey
                    text: root.screenState.searchQuery !== ""
                          ? L10n.fillIsolated(L10n.t.no_chats_found, { q: root.screenState.searchQuery })
                          : L10n.t.no_chats
                }
            }
        }
    }
}
