import QtQuick
import Velmok

// The ring around whatever has the keyboard, the same for every control:
// two pixels in the theme's primary colour, just outside its parent.
Rectangle {
    // Whether the parent has the keyboard (a control's visualFocus, an
    // item's activeFocus).
    property bool shown: false
    // How far the ring stands outside the parent.
    property real spread: 2

    objectName: "focusRing"
    anchors.fill: parent
    anchors.margins: -spread
    visible: shown
    z: 100
    color: "transparent"
    border.width: 2
    border.color: Theme.c.primary
    Accessible.ignored: true
}
