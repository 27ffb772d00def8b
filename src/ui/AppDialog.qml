import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velmok

// What every dialog of the app shares: modal over a scrim and centred, a
// surface a level above the page with large rounded corners, the title row
// (DialogTitle) and the same spacing. Escape and a tap outside close it.
// All dialogs take one width: as wide as Material 3 lets a dialog grow, and
// narrower in a narrow window, always `margin` clear of the window's edges;
// the same margin lies inside, around title, content and buttons.
Dialog {
    id: root

    // An icon before the title, in the primary colour ("" for none).
    property string icon
    readonly property real maximumWidth: 560
    readonly property real margin: 24

    // The toolkit makes the shade in this file's context, where the id
    // resolves; the linter cannot follow it there.
    Overlay.modal: Scrim {
        guard: popupGuard // qmllint disable unqualified
    }

    PopupGuard {
        id: popupGuard
        popup: root
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(maximumWidth, parent ? parent.width - 2 * margin : maximumWidth)
    height: Math.min(implicitHeight, parent ? parent.height - 2 * margin : implicitHeight)
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: margin
    topPadding: 8
    bottomPadding: 8
    // Menus and lists opened inside take the dialog's surface.
    Material.background: Theme.dialogSurface

    header: DialogTitle {
        padding: root.margin
        icon: root.icon
        text: root.title
    }

    background: Rectangle {
        color: Theme.dialogSurface
        radius: 28
    }
}
