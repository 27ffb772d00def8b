import QtQuick
import Velmok

// One message of the chat list: its bubble on the sender's side (in both
// text directions), the message's body inside it.
Item {
    id: row

    required property ChatScreenState screenState
    // The list the row is shown in: its width and its view of the rows.
    required property ListView list

    required property int messageIndex
    required property bool isUser
    // The whole text, for the accessible name: it is read when the row is
    // made and again when a reply ends, not once per piece.
    required property string content

    // What a screen reader says for the message: the text it shows, not its
    // mark-up.
    SpokenText {
        id: spoken

        content: row.content
        pictureWord: L10n.t.picture
    }

    width: row.list.width - row.list.leftMargin - row.list.rightMargin
    // The actions have their own strip under the bubble, so they never
    // cover the text.
    height: bubbleArea.height + actions.height + 12

    HoverHandler {
        id: hover
    }

    // A reused row shows another message from now on.
    ListView.onReused: body.generation += 1

    // A long press anywhere on the bubble copies the whole message, while the
    // text, links, code boxes and pictures inside keep their own presses,
    // drags and clicks.
    LongPressWatcher {
        id: bubbleArea

        objectName: "bubbleArea"
        // Bubbles keep their physical sides in both text directions.
        LayoutMirroring.enabled: false
        x: row.isUser ? row.width - width : 0
        width: bubble.width
        height: bubble.height
        onLongPressed: (x, y) => {
            const p = body.mapFromItem(bubbleArea, x, y);
            if (body.ownsLongPressAt(p.x, p.y))
                return;
            // The press ends here: a link under it does not open.
            takeOver();
            row.screenState._copyToClipboard(row.screenState.messages.textOf(row.messageIndex));
        }

        Rectangle {
            id: bubble

            objectName: "bubble"
            width: body.width + 28
            height: body.implicitHeight + 20
            radius: 20
            color: row.isUser ? Theme.deepPurple : Theme.card
            // Each message is a stop of the Tab walk, its links and pictures
            // after it; Ctrl+C there copies the whole message.
            activeFocusOnTab: true
            Keys.onPressed: event => {
                if (event.matches(StandardKey.Copy)) {
                    row.screenState._copyToClipboard(row.screenState.messages.textOf(row.messageIndex));
                    event.accepted = true;
                }
            }
            Accessible.role: Accessible.StaticText
            Accessible.focusable: true
            Accessible.name: spoken.text
            Accessible.description: row.isUser ? L10n.t.author_you : L10n.t.author_assistant

            FocusRing {
                shown: bubble.activeFocus
                // Clear of the bubble, to stand out from its colour.
                spread: 4
                radius: bubble.radius + spread
            }

            MessageBody {
                id: body

                objectName: "messageBody"
                x: 14
                y: 10
                // The body follows the text direction inside its bubble.
                LayoutMirroring.enabled: L10n.isRtl
                LayoutMirroring.childrenInherit: true
                width: Math.min(implicitWidth, maxWidth)
                source: row.screenState.messages
                messageIndex: row.messageIndex
                isUser: row.isUser
                actions: row.screenState.render
                maxWidth: row.width * 0.8 - 28
                backgroundColor: bubble.color
                // The list's view in the body's coordinates, a
                // screen more on either side.
                shownTop: row.list.contentY - row.y - y - row.list.height
                shownBottom: row.list.contentY - row.y - y + 2 * row.list.height
                onCopyRequested: text => row.screenState._copyToClipboard(text)
            }
        }
    }

    // The message's actions: seen while the pointer is over the row or one
    // of them has the keyboard, always there for assistive technology.
    Row {
        id: actions

        objectName: "messageActions"
        LayoutMirroring.enabled: false
        x: row.isUser ? row.width - width : 0
        y: bubbleArea.height + 2
        height: 32
        opacity: hover.hovered || bubble.activeFocus || copyAction.activeFocus || regenerateAction.activeFocus
                 || editAction.activeFocus ? 1 : 0

        IconAction {
            id: editAction

            objectName: "editAction"
            visible: row.isUser && row.messageIndex === row.screenState.editableIndex
            implicitWidth: 32
            implicitHeight: 32
            iconSize: 18
            iconName: "edit"
            tip: L10n.t.edit_message
            onClicked: row.screenState._startEdit()
        }
        IconAction {
            id: regenerateAction

            objectName: "regenerateAction"
            visible: !row.isUser && row.messageIndex === row.screenState.regenerableIndex
            implicitWidth: 32
            implicitHeight: 32
            iconSize: 18
            iconName: "refresh"
            tip: L10n.t.regenerate
            onClicked: row.screenState._regenerate()
        }
        IconAction {
            id: copyAction

            objectName: "copyAction"
            implicitWidth: 32
            implicitHeight: 32
            iconSize: 18
            iconName: "content_copy"
            tip: L10n.t.copy_message
            onClicked: row.screenState._copyToClipboard(row.screenState.messages.textOf(row.messageIndex))
        }
    }
}
