pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmok

// One labelled single-line field of a settings dialog: an outlined field with
// the label in its edge, the hint inside while empty, and an optional small
// text below. What is typed is not filtered; the dialog checks it on Save.
ColumnLayout {
    id: root

    property string label
    property alias placeholder: input.placeholderText
    property string helper
    property bool numeric: false
    property alias text: input.text
    readonly property alias field: input
    property string fieldName
    // Names to pick from, offered by a button beside the field while there
    // are any; picking one puts it into the field, typing stays free.
    property var suggestions: []
    property string suggestionsName

    spacing: 2

    function pick(name) {
        input.text = name;
        suggestionList.close();
        input.forceActiveFocus();
    }

    RowLayout {
        spacing: 4
        Layout.fillWidth: true

        AppTextField {
            id: input

            objectName: root.fieldName
            label: root.label
            Layout.fillWidth: true
            inputMethodHints: root.numeric ? Qt.ImhDigitsOnly : Qt.ImhNone
            horizontalAlignment: TextInput.AlignLeft
            Accessible.name: root.label
        }

        IconAction {
            id: suggestButton

            objectName: root.fieldName + "Suggestions"
            visible: root.suggestions.length > 0
            iconName: "arrow_drop_down"
            tip: root.suggestionsName
            // Level with the outlined box, below the label in its edge.
            Layout.alignment: Qt.AlignBottom
            Layout.bottomMargin: 4
            onClicked: suggestionList.open()
        }
    }

    Popup {
        id: suggestionList

        objectName: root.fieldName + "SuggestionList"
        y: input.y + input.height
        width: root.width
        height: Math.min(list.contentHeight + topPadding + bottomPadding, 240)
        padding: 4
        focus: true

        onOpened: {
            const at = root.suggestions.indexOf(input.text);
            list.currentIndex = at >= 0 ? at : 0;
            list.forceActiveFocus();
        }

        // Its parts are reached by id, which makes this assignment immediate
        // instead of deferred; the list is made once with the field.
        contentItem: ListView { // qmllint disable deferred-property-id
            id: list

            clip: true
            model: root.suggestions
            keyNavigationEnabled: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            Keys.onReturnPressed: root.pick(root.suggestions[currentIndex])
            Keys.onEnterPressed: root.pick(root.suggestions[currentIndex])

            delegate: ItemDelegate {
                required property string modelData
                required property int index

                width: ListView.view.width
                text: modelData
                highlighted: ListView.isCurrentItem
                focusPolicy: Qt.NoFocus
                Accessible.name: modelData
                onClicked: root.pick(modelData)
            }
        }
    }

    Label {
        visible: root.helper.length > 0
        text: root.helper
        font.pixelSize: 12
        color: Theme.grey
        wrapMode: Text.Wrap
        // Supporting text stands in line with the text in the field.
        leftPadding: 16
        rightPadding: 16
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignLeft
    }
}
