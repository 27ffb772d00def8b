import QtQuick
import QtQuick.Controls
import Velmok

// Says that a link could not be opened in any way, with the reason of each
// attempt. Its texts are fixed English, like the report itself.
AppDialog {
    id: root

    required property string report
    required property RenderActions actions

    title: "Link could not be opened"

    onClosed: destroy()

    // Its parts are reached by id, which makes this assignment immediate
    // instead of deferred; the file needs the ids, and the item is made once.
    contentItem: ScrollView { // qmllint disable deferred-property-id
        objectName: "linkFailureScroll"
        // A dialog takes no text direction of its own: its parts get it.
        LayoutMirroring.enabled: L10n.isRtl
        LayoutMirroring.childrenInherit: true
        clip: true
        implicitHeight: Math.min(reportText.implicitHeight, 360)
        // The report wraps at the dialog's width (an address breaks where it
        // must) and scrolls only downwards, so no line is cut at the edge.
        contentWidth: availableWidth
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        TextArea {
            id: reportText

            objectName: "linkFailureReport"
            text: root.report
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
            font.family: "monospace"
            font.pixelSize: 12
            background: null
            padding: 0
        }
    }

    // Fixed English like the report; the accepting button copies it and
    // comes first, Copy then Close.
    footer: DialogButtons {
        acceptFirst: true
        rejectName: "linkFailureClose"
        rejectText: "Close"
        acceptName: "linkFailureCopy"
        acceptText: "Copy"
        onCancelClicked: root.close()
        onSaveClicked: {
            root.actions.copyQuietly(root.report);
            root.close();
        }
    }
}
