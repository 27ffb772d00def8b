import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmok

// A dialog's title row: an optional icon in the primary colour, then the
// title text.
Pane {
    id: root

    property string icon
    property string text

    padding: 24
    bottomPadding: 8
    background: null
    LayoutMirroring.enabled: L10n.isRtl
    LayoutMirroring.childrenInherit: true

    contentItem: RowLayout {
        spacing: 12

        MaterialIcon {
            visible: root.icon.length > 0
            name: root.icon
            color: Theme.c.primary
        }

        Label {
            text: root.text
            font.pixelSize: 22
            color: Theme.c.onSurface
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
            Accessible.role: Accessible.Heading
            Accessible.name: root.text
        }
    }
}
