import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmok

// One row of the chat list: icon, title, count and time, the search
// snippet, and the row's menu. It asks; the drawer acts.
ItemDelegate {
    id: root

    required property var model
    required property int index
    required property string title
    required property bool isCurrent
    required property string subtitle
    required property string snippet

    readonly property string chatId: model.id

    signal switchRequested(string chatId)
    signal renameRequested(string chatId)
    signal exportRequested(string chatId)
    signal deleteRequested(string chatId)

    component Entry: MenuItem {
        id: entry

        property string iconName
        property color tint: Theme.c.onSurface

        Accessible.name: text
        // Enter chooses the entry as Space does.
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        // A menu is a popup and takes no mirroring from the row; each entry
        // sets it for itself.
        LayoutMirroring.enabled: L10n.isRtl
        LayoutMirroring.childrenInherit: true
        contentItem: RowLayout {
            spacing: 12
            MaterialIcon {
                name: entry.iconName
                size: 18
                color: entry.tint
            }
            Label {
                text: entry.text
                color: entry.tint
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignLeft
            }
        }
    }

    objectName: "chatRow_" + chatId
    highlighted: isCurrent
    // The room before the icon is at the start, the menu button's at the end.
    leftPadding: L10n.isRtl ? 4 : 12
    rightPadding: L10n.isRtl ? 12 : 4
    topPadding: 8
    bottomPadding: 8
    Accessible.name: title

    background: Rectangle {
        color: root.isCurrent ? Theme.currentRow
                              : (root.hovered ? Qt.alpha(Theme.c.onSurface, 0.04) : "transparent")
    }

    onClicked: root.switchRequested(root.chatId)
    // Enter opens the chat, as Space does.
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    focusPolicy: Qt.StrongFocus

    FocusRing {
        shown: root.visualFocus
        spread: -2
        radius: 4
    }
    onPressAndHold: root.renameRequested(root.chatId)

    // Its parts are reached by id, which makes this assignment immediate
    // instead of deferred; the file needs the ids, and the item is made once.
    contentItem: RowLayout { // qmllint disable deferred-property-id
        spacing: 12

        MaterialIcon {
            objectName: "rowIcon"
            name: root.isCurrent ? "chat_bubble" : "chat_bubble_outline"
            size: 22
            color: root.isCurrent ? Theme.c.primary : Theme.grey
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0

            Label {
                objectName: "rowTitle"
                text: root.title
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 14
                font.weight: root.isCurrent ? Font.Bold : Font.Normal
                color: Theme.c.onSurface
                horizontalAlignment: Text.AlignLeft
                Layout.fillWidth: true
            }
            Label {
                objectName: "rowSubtitle"
                text: root.subtitle
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 11
                color: Theme.c.onSurfaceVariant
                horizontalAlignment: Text.AlignLeft
                Layout.fillWidth: true
            }
            Label {
                objectName: "rowSnippet"
                visible: root.snippet !== ""
                text: root.snippet
                elide: Text.ElideRight
                maximumLineCount: 1
                textFormat: Text.PlainText
                font.pixelSize: 11
                font.italic: true
                color: Theme.c.primary
                horizontalAlignment: Text.AlignLeft
                Layout.fillWidth: true
                Layout.topMargin: 2
            }
        }

        ToolButton {
            id: menuButton

            objectName: "rowMenuButton"
            Layout.preferredWidth: 40
            Layout.preferredHeight: 40
            contentItem: MaterialIcon {
                name: "more_vert"
                size: 18
                color: Theme.c.onSurfaceVariant
            }
            // Named with its chat, so a screen reader tells the rows apart.
            Accessible.name: L10n.fillIsolated(L10n.t.chat_options, { title: root.title })
            onClicked: rowMenu.open()
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()

            FocusRing {
                shown: menuButton.visualFocus
                radius: width / 2
            }

            Menu {
                id: rowMenu

                objectName: "rowMenu"
                // Opens below the button towards the list, not off its end.
                x: L10n.isRtl ? 0 : menuButton.width - width
                y: menuButton.height

                PopupGuard {
                    popup: rowMenu
                }
                Entry {
                    objectName: "menuRename"
                    text: L10n.t.rename
                    iconName: "edit"
                    onTriggered: root.renameRequested(root.chatId)
                }
                Entry {
                    objectName: "menuSave"
                    text: L10n.t.save_to_file
                    iconName: "save_alt"
                    onTriggered: root.exportRequested(root.chatId)
                }
                Entry {
                    objectName: "menuDelete"
                    text: L10n.t["delete"]
                    iconName: "delete"
                    tint: Theme.red
                    onTriggered: root.deleteRequested(root.chatId)
                }
            }
        }
    }
}
