import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmok

// The button row of a dialog, in a fixed order (the platform's button box
// would reorder them by role): an optional extra button (Reset Defaults),
// then the rejecting one and the accepting one at the end, or with
// `acceptFirst` the accepting one before the rejecting one. When the row
// does not fit (a narrow window, long words) the buttons stack, the
// accepting one on top, each as wide as the dialog, so every one stays in
// reach.
Pane {
    id: root

    property bool showReset: false
    property string resetText: L10n.t.reset_defaults
    property string rejectText: L10n.t.cancel
    property string acceptText: L10n.t.save
    // The accepting button is the filled one; a destructive answer (delete,
    // clear) is filled in red.
    property bool acceptDestructive: false
    property bool acceptFirst: false
    property string resetName: "resetDefaultsButton"
    property string rejectName: "cancelButton"
    property string acceptName: "saveButton"
    readonly property alias resetButton: resetButton
    readonly property alias cancelButton: cancelButton
    readonly property alias saveButton: saveButton
    readonly property bool stacked: {
        let needed = cancelButton.implicitWidth + saveButton.implicitWidth + grid.columnSpacing;
        if (showReset)
            needed += resetButton.implicitWidth + grid.columnSpacing;
        return needed > availableWidth;
    }

    signal resetClicked
    signal cancelClicked
    signal saveClicked

    // The dialog's margin at the sides and below; the buttons' own top and
    // bottom insets make up the rest of the gap above.
    padding: 24
    topPadding: 12
    bottomPadding: 20
    background: null
    LayoutMirroring.enabled: L10n.isRtl
    LayoutMirroring.childrenInherit: true

    // Its parts are reached by id, which makes this assignment immediate
    // instead of deferred; the file needs the ids, and the item is made once.
    contentItem: GridLayout { // qmllint disable deferred-property-id
        id: grid

        columnSpacing: 8
        rowSpacing: 0
        flow: GridLayout.LeftToRight

        Item {
            visible: !root.stacked
            Layout.fillWidth: true
            Layout.row: 0
            Layout.column: 0
        }
        AppButton {
            id: resetButton

            objectName: root.resetName
            visible: root.showReset
            text: root.resetText
            Layout.row: root.stacked ? 2 : 0
            Layout.column: root.stacked ? 0 : 1
            Layout.fillWidth: root.stacked
            onClicked: root.resetClicked()
        }
        AppButton {
            id: cancelButton

            objectName: root.rejectName
            text: root.rejectText
            Layout.row: root.stacked ? 1 : 0
            Layout.column: root.stacked ? 0 : root.acceptFirst ? 3 : 2
            Layout.fillWidth: root.stacked
            onClicked: root.cancelClicked()
        }
        AppButton {
            id: saveButton

            objectName: root.acceptName
            filled: true
            destructive: root.acceptDestructive
            text: root.acceptText
            Layout.row: 0
            Layout.column: root.stacked ? 0 : root.acceptFirst ? 2 : 3
            Layout.fillWidth: root.stacked
            onClicked: root.saveClicked()
        }
    }
}
