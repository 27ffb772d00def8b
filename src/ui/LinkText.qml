import QtQuick
import QtQuick.Controls
import Velmok

// One piece of plain message text, selectable, with its web addresses as
// links. The text is never read as mark-up: the rich text comes escaped from
// LinkMarkup, and a text without addresses is shown as plain text.
Item {
    id: root

    required property string text
    required property color textColor
    required property color linkColor
    required property RenderActions actions
    property int pixelSize: 16

    readonly property alias edit: edit
    readonly property alias links: markup.links

    implicitWidth: edit.implicitWidth
    implicitHeight: edit.implicitHeight

    // Shows `text` in the form it needs. The format is switched with the text
    // emptied, so that plain text is never read as rich text for a moment.
    function refresh() {
        const rich = markup.hasLinks;
        const wanted = rich ? markup.html : root.text;
        if (rich !== (edit.textFormat === TextEdit.RichText)) {
            edit.text = "";
            edit.textFormat = rich ? TextEdit.RichText : TextEdit.PlainText;
        }
        if (edit.text !== wanted || rich)
            edit.text = wanted;
    }

    function openLink(anchor) {
        const link = markup.linkAt(anchor);
        if (link !== "")
            root.actions._openUrl(link, root);
    }

    LinkMarkup {
        id: markup

        text: root.text
        linkColor: root.linkColor
        onMarkupChanged: root.refresh()
    }

    Component.onCompleted: refresh()

    TextEdit {
        id: edit

        objectName: "linkTextEdit"
        width: root.width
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

    // All launch modes failed for a link of this view: show the report, unless
    // this view left the screen meanwhile (a rebuilt view is another one, and
    // a removed one is out of its window before it is deleted).
    Connections {
        target: root.actions
        function onLinkOpenFailed(report, view) {
            if (view !== root || !root.Window.window)
                return;
            const dialog = failureDialog.createObject(root.Overlay.overlay, {
                report: report,
                actions: root.actions
            });
            dialog.open();
        }
    }

    Component {
        id: failureDialog

        LinkFailureDialog {}
    }
}
