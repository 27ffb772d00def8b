import QtQuick
import Velmok

// The shade behind a modal dialog or the drawer: black in both themes. The
// style's own turns a dark window light grey, which washes the screen out.
Rectangle {
    color: Qt.rgba(0, 0, 0, Theme.dark ? 0.5 : 0.32)

    Behavior on opacity {
        NumberAnimation {
            duration: 150
        }
    }
}
