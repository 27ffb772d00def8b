import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmok

// Host, port and model name of the chat server. Each opening starts from the
// settings of that moment; nothing typed reaches them before Save, and
// closing in any other way (Cancel, Escape, a tap outside) changes nothing.
AppDialog {
    id: root

    required property ChatScreenState screenState
    readonly property SettingsActions actions: screenState.settingsActions

    readonly property alias hostField: hostField.field
    readonly property alias portField: portField.field
    readonly property alias modelField: modelField.field
    readonly property alias buttons: buttons
    // What the server at the address in the fields offers as model names.
    readonly property ModelChoices modelChoices: ModelChoices {
        screenState: root.screenState
    }

    title: L10n.t.conn_settings

    onAboutToShow: {
        hostField.text = screenState.settingsModel.host;
        portField.text = String(screenState.settingsModel.port);
        modelField.text = screenState.settingsModel.modelName;
        flick.contentY = 0;
        modelChoices.refresh(hostField.text, portField.text);
    }
    onOpened: hostField.field.forceActiveFocus()

    function resetDefaults() {
        hostField.text = actions.defaultHost;
        portField.text = "7869";
        modelField.text = "default";
    }

    function save() {
        actions.saveConnectionSettings(hostField.text, portField.text, modelField.text);
        close();
    }

    // Its parts are reached by id, which makes this assignment immediate
    // instead of deferred; the file needs the ids, and the item is made once.
    contentItem: Flickable { // qmllint disable deferred-property-id
        id: flick

        implicitHeight: column.implicitHeight
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        LayoutMirroring.enabled: L10n.isRtl
        LayoutMirroring.childrenInherit: true

        ColumnLayout {
            id: column

            width: flick.width
            spacing: 12

            SettingsField {
                id: hostField

                fieldName: "hostField"
                label: L10n.t.host
                placeholder: root.actions.defaultHost
                Layout.fillWidth: true
                onTextChanged: root.modelChoices.addressEdited(hostField.text, portField.text)
            }
            SettingsField {
                id: portField

                fieldName: "portField"
                label: L10n.t.port
                placeholder: "7869"
                numeric: true
                Layout.fillWidth: true
                onTextChanged: root.modelChoices.addressEdited(hostField.text, portField.text)
            }
            SettingsField {
                id: modelField

                fieldName: "modelField"
                label: L10n.t.model_name
                placeholder: "default"
                helper: L10n.t.model_default_hint
                suggestions: root.modelChoices.models
                suggestionsName: L10n.t.server_models
                Layout.fillWidth: true
            }
            RowLayout {
                spacing: 8
                Layout.fillWidth: true

                MaterialIcon {
                    name: "info_outline"
                    size: 16
                    color: Theme.grey
                    Layout.alignment: Qt.AlignTop
                }
                Label {
                    objectName: "tokenMovedHint"
                    text: L10n.t.token_moved_hint
                    font.pixelSize: 12
                    color: Theme.grey
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                    Layout.fillWidth: true
                }
            }
        }
    }

    footer: DialogButtons {
        id: buttons

        showReset: true
        onResetClicked: root.resetDefaults()
        onCancelClicked: root.close()
        onSaveClicked: root.save()
    }
}
