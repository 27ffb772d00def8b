import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velmok

// The root view: binds the language to the text direction and the theme to
// the system's light or dark preference, and shows the one chat screen.
ApplicationWindow {
    id: root

    required property ChatScreenState screenState

    width: 1000
    height: 720
    minimumWidth: 360
    minimumHeight: 420
    visible: true
    title: "Velmok AI"

    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.primary: Theme.c.primary
    Material.accent: Theme.c.primary
    Material.background: Theme.c.surface
    Material.foreground: Theme.c.onSurface

    color: Theme.c.surface
    Behavior on color {
        ColorAnimation {
            duration: 200
        }
    }

    // Shows the file dialogs that the program asks for.
    FileDialogHost {}

    // The text direction wraps the whole page; dialogs set it again, since
    // popups do not inherit it.
    ChatScreen {
        objectName: "chatScreen"
        anchors.fill: parent
        focus: true
        screenState: root.screenState
        LayoutMirroring.enabled: L10n.isRtl
        LayoutMirroring.childrenInherit: true
    }
}
