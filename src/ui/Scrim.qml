import QtQuick
import Velmok

// The shade behind a modal dialog or the drawer: black in both themes. The
// style's own turns a dark window light grey, which washes the screen out.
Rectangle {
    id: scrim

    // The guard of the popup this shades: once it starts closing, presses
    // go through the fading shade to what lies under it.
    required property PopupGuard guard

    color: Qt.rgba(0, 0, 0, Theme.dark ? 0.5 : 0.32)
    containmentMask: guard.closing ? guard : null

    Behavior on opacity {
        enabled: scrim.guard.animated
        NumberAnimation {
            duration: 150
        }
    }
}
