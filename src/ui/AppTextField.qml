import QtQuick
import QtQuick.Controls
import Velmok

// A Material 3 outlined text field: the label in the outline's top edge, the
// hint inside while the field is empty. The style of Qt 6.4 draws only the
// Material 2 underline, so the outline is drawn here.
TextField {
    id: control

    property string label
    property color notchColor: Theme.dialogSurface

    topInset: 8
    leftPadding: 16
    rightPadding: 16
    topPadding: topInset + 13
    bottomPadding: 13
    selectByMouse: true
    placeholderTextColor: Theme.hint
    color: enabled ? Theme.c.onSurface : Qt.alpha(Theme.c.onSurface, 0.38)

    background: OutlinedFrame {
        label: control.label
        focused: control.activeFocus
        hovered: control.hovered
        notchColor: control.notchColor
    }
}
