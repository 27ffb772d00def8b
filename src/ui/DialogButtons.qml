import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmok

// The button row of a settings dialog, in a fixed order (the platform's
// button box would reorder them by role): an optional Reset Defaults, then
// Cancel and Save at the end.
Pane {
    id: root

    property bool showReset: false
    readonly property alias resetButton: resetButton
    readonly property alias cancelButton: cancelButton
    readonly property alias saveButton: saveButton

    signal resetClicked
    signal cancelClicked
    signal saveClicked

    padding: 8
    leftPadding: 16
    rightPadding: 16
    background: null
    LayoutMirroring.enabled: L10n.isRtl
    LayoutMirroring.childrenInherit: true

    contentItem: RowLayout {
        spacing: 8

        Item {
            Layout.fillWidth: true
        }
        Button {
            id: resetButton

            objectName: "resetDefaultsButton"
            visible: root.showReset
            flat: true
            text: L10n.t.reset_defaults
            onClicked: root.resetClicked()
        }
        Button {
            id: cancelButton

            objectName: "cancelButton"
            flat: true
            text: L10n.t.cancel
            onClicked: root.cancelClicked()
        }
        Button {
            id: saveButton

            objectName: "saveButton"
            flat: true
            text: L10n.t.save
            onClicked: root.saveClicked()
        }
    }
}
