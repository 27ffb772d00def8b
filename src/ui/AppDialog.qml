import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velmok

// What every dialog of the app shares: modal over a scrim and centred, a
// surface a level above the page with large rounded corners, the title row
// (DialogTitle) and the same spacing. Escape and a tap outside close it.
Dialog {
    id: root

    // An icon before the title, in the primary colour ("" for none).
    property string icon
    // The widest the dialog grows; a narrow window makes it narrower.
    property real preferredWidth: 480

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
    width: Math.min(preferredWidth, parent ? parent.width - 32 : preferredWidth)
    height: Math.min(implicitHeight, parent ? parent.height - 32 : implicitHeight)
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 24
    topPadding: 8
    bottomPadding: 8
    // Menus and lists opened inside take the dialog's surface.
    Material.background: Theme.dialogSurface

    header: DialogTitle {
        icon: root.icon
        text: root.title
    }

    background: Rectangle {
        color: Theme.dialogSurface
        radius: 28
    }
}
