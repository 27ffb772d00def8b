import QtQuick
import QtQuick.Controls
import Velmok

// The outline of a Material 3 outlined field: a box with small rounded
// corners whose edge thickens in the primary colour while the field has the
// focus, and the field's label set into a gap of the top edge. The label
// stands half above the box, so the control leaves that much room above it
// (a top inset of `labelRoom`).
Item {
    id: root

    property string label
    property bool focused: false
    property bool hovered: false
    // The colour behind the field, which the gap in the edge shows.
    property color notchColor: Theme.dialogSurface
    readonly property real labelRoom: 8

    readonly property color edgeColor: !enabled ? Qt.alpha(Theme.c.onSurface, 0.12)
                                     : focused ? Theme.c.primary
                                     : hovered ? Theme.c.onSurface : Theme.c.outline
    readonly property color labelColor: !enabled ? Qt.alpha(Theme.c.onSurface, 0.38)
                                      : focused ? Theme.c.primary : Theme.c.onSurfaceVariant

    implicitWidth: 120
    implicitHeight: 48

    Rectangle {
        anchors.fill: parent
        radius: 4
        color: "transparent"
        border.width: root.focused ? 2 : 1
        border.color: root.edgeColor
    }

    Rectangle {
        visible: root.label.length > 0
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.top
        width: Math.min(caption.implicitWidth + 8, root.width - 24)
        height: caption.implicitHeight
        color: root.notchColor

        Label {
            id: caption

            anchors.fill: parent
            anchors.leftMargin: 4
            anchors.rightMargin: 4
            text: root.label
            font.pixelSize: 12
            color: root.labelColor
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignLeft
            Accessible.ignored: true
        }
    }
}
