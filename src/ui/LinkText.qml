pragma ComponentBehavior: Bound

import QtQuick
import Velmok

// One piece of plain message text, selectable, with its web addresses as
// links. TextFeed writes the text (`text`, or row `row` of `segments`) into
// the view's document as characters (never as mark-up) and, as a reply
// streams in, appends only its new end. The width the text wants comes from
// TextFeed too: asking the view for it would make the view lay out the whole
// text again on every change.
Item {
    id: root

    property string text
    property MessageSegments segments: null
    property int row: -1
    // The widest the text may be drawn; a wider text wraps.
    property real maxWidth: 100000
    required property color textColor
    required property color linkColor
    required property RenderActions actions
    property int pixelSize: 16
    // The message list's selection, and the message the text belongs to:
    // set, the list selects (across its messages) and the text only shows
    // its part; unset, the text selects by itself.
    property MessageSelection selection: null
    property int message: -1
    readonly property bool inList: selection !== null && message >= 0

    readonly property alias edit: edit
    readonly property alias links: feed.links
    // Whether the text reads from the right (its first strong character).
    readonly property alias rightToLeft: feed.rightToLeft

    implicitWidth: Math.ceil(feed.naturalWidth)
    implicitHeight: edit.implicitHeight

    function openLink(anchor) {
        const link = feed.linkAt(anchor);
        if (link !== "")
            root.actions._openUrl(link, root);
    }

    TextFeed {
        id: feed

        document: edit.textDocument
        text: root.text
        segments: root.segments
        row: root.row
        font: edit.font
        widthLimit: root.maxWidth
        linkColor: root.linkColor
    }

    TextEdit {
        id: edit

        objectName: "linkTextEdit"
        Accessible.role: Accessible.StaticText
        width: root.width
        // The document is TextFeed's; the view's own text stays unset (and
        // plain, so that completing the view does not reset the document).
        textFormat: TextEdit.PlainText
        color: root.textColor
        font.pixelSize: root.pixelSize
        wrapMode: TextEdit.Wrap
        readOnly: true
        selectByMouse: !root.inList
        // The keyboard stays where it was (the input field): a click on a
        // message is not a move into it.
        activeFocusOnPress: !root.inList
        persistentSelection: root.inList
        selectionColor: Theme.c.primary
        selectedTextColor: Theme.c.onPrimary
        onLinkActivated: link => root.openLink(link)

        SelectablePiece {
            selection: root.selection
            edit: edit
            message: root.message
            piece: root.row
        }

        HoverHandler {
            objectName: "linkHover"
            cursorShape: edit.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.IBeamCursor
        }

        TapHandler {
            acceptedButtons: Qt.RightButton
            onTapped: {
                const menu = contextMenu.createObject(root, { edit: edit, selection: root.inList ? root.selection : null });
                menu.popup(edit, point.position.x, point.position.y);
            }
        }
    }

    // The keyboard's stops on the links, one over each link: Tab reaches
    // them after their message, Enter or Space opens the link.
    Repeater {
        model: root.links

        delegate: Item {
            id: stop

            required property int index
            required property string modelData

            // Where the link begins and ends, taken when the stop gets the
            // keyboard: the text is laid out by then.
            property rect first
            property rect last

            function place() {
                first = edit.positionToRectangle(feed.linkStart(stop.index));
                last = edit.positionToRectangle(feed.linkEnd(stop.index));
            }

            onActiveFocusChanged: {
                if (activeFocus)
                    place();
            }
            Component.onCompleted: place()

            objectName: "linkStop"
            x: first.x
            y: first.y
            width: last.y === first.y ? Math.max(4, last.x - first.x) : Math.max(4, edit.width - first.x)
            height: Math.max(4, first.height)
            activeFocusOnTab: true
            Keys.onReturnPressed: root.actions._openUrl(stop.modelData, root)
            Keys.onEnterPressed: root.actions._openUrl(stop.modelData, root)
            Keys.onSpacePressed: root.actions._openUrl(stop.modelData, root)
            Accessible.role: Accessible.Link
            Accessible.name: stop.modelData
            Accessible.focusable: true

            FocusRing {
                shown: stop.activeFocus
                radius: 3
                // In the link's own colour, which reads on either bubble.
                border.color: root.linkColor
            }
        }
    }

    Component {
        id: contextMenu

        TextContextMenu {}
    }
}
