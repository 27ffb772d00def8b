import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmok

// Document upload to the retrieval server: the switch, host, port and model.
// The switch and Reset Defaults change only this opening's own state; Save
// applies everything (also the fields' texts while upload is off) and tells
// the result in a notice.
AppDialog {
    id: root

    required property ChatScreenState screenState
    readonly property SettingsActions actions: screenState.settingsActions
    // The pending enabled flag.
    property bool pendingEnabled: true

    readonly property alias enableSwitch: enableSwitch
    readonly property alias hostField: hostField.field
    readonly property alias portField: portField.field
    readonly property alias modelField: modelField.field
    readonly property alias buttons: buttons

    icon: "storage"
    title: L10n.t.rag_settings

    onAboutToShow: {
        pendingEnabled = screenState.settingsModel.ragEnabled;
        hostField.text = screenState.settingsModel.ragHost;
        portField.text = String(screenState.settingsModel.ragPort);
        modelField.text = screenState.settingsModel.ragModelName;
        flick.contentY = 0;
    }
    onOpened: enableSwitch.forceActiveFocus()

    function resetDefaults() {
        hostField.text = actions.defaultHost;
        portField.text = "7870";
        modelField.text = "default";
        pendingEnabled = true;
    }

    function save() {
        actions.saveRagSettings(pendingEnabled, hostField.text, portField.text, modelField.text);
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

            Label {
                objectName: "ragDescription"
                text: L10n.t.rag_desc
                font.pixelSize: 12
                color: Theme.grey
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
                Layout.fillWidth: true
            }
            AppSwitch {
                id: enableSwitch

                objectName: "enableUploadSwitch"
                text: L10n.t.enable_upload
                checked: root.pendingEnabled
                onToggled: root.pendingEnabled = checked
                Layout.fillWidth: true
                Accessible.name: text
            }
            // "RAG " stays the same in every language; only the word after
            // it is translated.
            SettingsField {
                id: hostField

                fieldName: "ragHostField"
                enabled: root.pendingEnabled
                label: "RAG " + L10n.t.host
                placeholder: root.actions.defaultHost
                Layout.fillWidth: true
            }
            SettingsField {
                id: portField

                fieldName: "ragPortField"
                enabled: root.pendingEnabled
                label: "RAG " + L10n.t.port
                placeholder: "7870"
                numeric: true
                Layout.fillWidth: true
            }
            SettingsField {
                id: modelField

                fieldName: "ragModelField"
                enabled: root.pendingEnabled
                label: "RAG " + L10n.t.model_name
                placeholder: "default"
                helper: L10n.t.rag_model_helper
                Layout.fillWidth: true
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
