import QtQuick
import QtQuick.Controls
import Velmok

// The standard menu of selectable message text: Copy and Select All, in the
// toolkit's own words for the current language. Opened in the message list
// (with its `selection`), they copy what is selected across the messages and
// select the whole chat; otherwise the one text view's own. Made when asked for and gone
// when closed (so it never outlives a language change). A menu takes no text
// direction of its own, so each entry gets it.
Menu {
    id: root

    required property TextEdit edit
    property MessageSelection selection: null

    onClosed: destroy()

    PopupGuard {
        popup: root
    }

    MenuItem {
        objectName: "menuCopy"
        text: L10n.toolkitText("QWidgetTextControl", "&Copy")
        LayoutMirroring.enabled: L10n.isRtl
        LayoutMirroring.childrenInherit: true
        enabled: root.selection !== null ? root.selection.active : root.edit.selectedText !== ""
        onTriggered: {
            if (root.selection !== null)
                root.selection.copy();
            else
                root.edit.copy();
        }
    }

    MenuItem {
        objectName: "menuSelectAll"
        text: L10n.toolkitText("QWidgetTextControl", "Select All")
        LayoutMirroring.enabled: L10n.isRtl
        LayoutMirroring.childrenInherit: true
        onTriggered: {
            if (root.selection !== null)
                root.selection.selectAll();
            else
                root.edit.selectAll();
        }
    }
}
