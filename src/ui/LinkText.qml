import QtQuick
import QtQuick.Controls
import Velmok

// One piece of plain message text, selectable, with its web addresses as
// links. TextFeed writes the text into the view's document as characters
// (never as mark-up) and, as a reply streams in, rewrites only its new end.
Item {
    id: root

    required property string text
    required property color textColor
    required property color linkColor
    required property RenderActions actions
    property int pixelSize: 16

    readonly property alias edit: edit
    readonly property alias links: feed.links

    implicitWidth: edit.implicitWidth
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
        selectByMouse: true
        selectionColor: Theme.c.primary
        selectedTextColor: Theme.c.onPrimary
        onLinkActivated: link => root.openLink(link)

        HoverHandler {
            objectName: "linkHover"
            cursorShape: edit.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.IBeamCursor
        }

        TapHandler {
            acceptedButtons: Qt.RightButton
            onTapped: {
                const menu = contextMenu.createObject(root, { edit: edit });
                menu.popup(edit, point.position.x, point.position.y);
            }
        }
    }

    Component {
        id: contextMenu

        TextContextMenu {}
    }
}
