import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmok

// One labelled single-line field of a settings dialog: the label above, the
// hint inside while empty, and an optional small text below. What is typed is
// not filtered; the dialog checks it on Save.
ColumnLayout {
    id: root

    property string label
    property alias placeholder: input.placeholderText
    property string helper
    property bool numeric: false
    property alias text: input.text
    readonly property alias field: input
    property string fieldName

    spacing: 2

    Label {
        text: root.label
        font.pixelSize: 12
        color: root.enabled ? Theme.c.primary : Theme.grey
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignLeft
        Accessible.ignored: true
    }

    TextField {
        id: input

        objectName: root.fieldName
        Layout.fillWidth: true
        Layout.topMargin: -8
        selectByMouse: true
        placeholderTextColor: Theme.hint
        inputMethodHints: root.numeric ? Qt.ImhDigitsOnly : Qt.ImhNone
        horizontalAlignment: TextInput.AlignLeft
        Accessible.name: root.label
    }

    Label {
        visible: root.helper.length > 0
        text: root.helper
        font.pixelSize: 12
        color: Theme.grey
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignLeft
    }
}
