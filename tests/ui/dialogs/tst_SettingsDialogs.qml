import QtQuick
import QtQuick.Controls
import QtTest
import Velmok
import VelmokTest

TestCase {
    id: testCase

    name: "SettingsDialogs"
    width: 800
    height: 700
    when: windowShown

    Component {
        id: connectionComponent

        ConnectionSettingsDialog {}
    }
    Component {
        id: ragComponent

        RagSettingsDialog {}
    }

    function init() {
        TestPlatform.reset();
        DialogFixture.reset();
    }

    function openDialog(component) {
        const dialog = createTemporaryObject(component, testCase, {screenState: DialogFixture.state});
        verify(dialog);
        dialog.open();
        tryCompare(dialog, "opened", true);
        return dialog;
    }

    function replaceText(field, text) {
        field.forceActiveFocus();
        field.selectAll();
        keyClick(Qt.Key_Delete);
        // One key at a time: a key sequence holds at most four keys.
        for (let i = 0; i < text.length; ++i)
            keyClick(text[i]);
    }

    function clickButton(button) {
        verify(button.visible);
        mouseClick(button);
    }

    function test_connectionFieldsAndTexts() {
        const d = openDialog(connectionComponent);
        compare(d.title, "Connection Settings");
        compare(d.hostField.text, "velmok.example");
        compare(d.portField.text, "7869");
        compare(d.modelField.text, "default");
        compare(d.hostField.placeholderText, "velmok.example");
        compare(d.portField.placeholderText, "7869");
        compare(d.modelField.placeholderText, "default");
        compare(d.hostField.Accessible.name, "Host");
        compare(d.portField.Accessible.name, "Port");
        compare(d.modelField.Accessible.name, "Model Name");
        compare(d.portField.inputMethodHints & Qt.ImhDigitsOnly, Qt.ImhDigitsOnly);
        compare(d.header.text, "Connection Settings");
        const b = d.buttons;
        compare([b.resetButton.text, b.cancelButton.text, b.saveButton.text], ["Reset Defaults", "Cancel", "Save"]);
        verify(b.resetButton.x < b.cancelButton.x && b.cancelButton.x < b.saveButton.x);
        verify(d.hostField.activeFocus);
    }

    function test_connectionSave_data() {
        return [
            {tag: "typed", host: " h.example ", port: " 8080 ", model: "m1", eHost: "h.example", ePort: 8080, eModel: "m1"},
            {tag: "blank", host: "", port: "", model: "", eHost: "velmok.example", ePort: 7869, eModel: "default"},
            {tag: "word port", host: "x", port: "abc", model: "m", eHost: "x", ePort: 7869, eModel: "m"},
            {tag: "port 65535", host: "x", port: "65535", model: "m", eHost: "x", ePort: 65535, eModel: "m"},
        ];
    }

    function test_connectionSave(data) {
        const d = openDialog(connectionComponent);
        replaceText(d.hostField, data.host);
        replaceText(d.portField, data.port);
        replaceText(d.modelField, data.model);
        clickButton(d.buttons.saveButton);
        tryCompare(d, "visible", false);
        const s = DialogFixture.state.settingsModel;
        compare(s.host, data.eHost);
        compare(s.port, data.ePort);
        compare(s.modelName, data.eModel);
        compare(DialogFixture.stored("host"), data.eHost);
        compare(DialogFixture.stored("port"), String(data.ePort));
        compare(DialogFixture.stored("model_name"), data.eModel);
        compare(DialogFixture.stored("streaming_enabled"), "true");
    }

    function test_connectionCancelEscapeAndReset_data() {
        return [{tag: "cancel", escape: false}, {tag: "escape", escape: true}];
    }

    function test_connectionCancelEscapeAndReset(data) {
        DialogFixture.state.settingsActions.saveConnectionSettings("mine.example", "1234", "mine");
        let d = openDialog(connectionComponent);
        compare(d.hostField.text, "mine.example");
        replaceText(d.hostField, "other");
        clickButton(d.buttons.resetButton);
        verify(d.opened);
        compare(d.hostField.text, "velmok.example");
        compare(d.portField.text, "7869");
        compare(d.modelField.text, "default");
        if (data.escape)
            keyClick(Qt.Key_Escape);
        else
            clickButton(d.buttons.cancelButton);
        tryCompare(d, "visible", false);
        compare(DialogFixture.state.settingsModel.host, "mine.example");
        compare(DialogFixture.state.settingsModel.port, 1234);
        compare(DialogFixture.state.settingsModel.modelName, "mine");
        // The next opening starts again from the settings.
        d.open();
        tryCompare(d, "opened", true);
        compare(d.hostField.text, "mine.example");
        compare(d.portField.text, "1234");
        clickButton(d.buttons.resetButton);
        clickButton(d.buttons.saveButton);
        tryCompare(d, "visible", false);
        compare(DialogFixture.state.settingsModel.host, "velmok.example");
        compare(DialogFixture.state.settingsModel.port, 7869);
        compare(DialogFixture.state.settingsModel.modelName, "default");
    }

    function test_ragFieldsFollowTheSwitch() {
        const d = openDialog(ragComponent);
        compare(d.header.text, "RAG Upload Settings");
        compare(d.header.icon, "storage");
        verify(d.enableSwitch.checked);
        compare(d.enableSwitch.text, "Enable file upload");
        compare(d.hostField.Accessible.name, "RAG Host");
        compare(d.portField.Accessible.name, "RAG Port");
        compare(d.modelField.Accessible.name, "RAG Model Name");
        compare(d.portField.text, "7870");
        const b = d.buttons;
        verify(b.resetButton.x < b.cancelButton.x && b.cancelButton.x < b.saveButton.x);
        verify(d.hostField.enabled);
        replaceText(d.hostField, "r.example");
        mouseClick(d.enableSwitch);
        verify(!d.enableSwitch.checked);
        verify(!d.hostField.enabled && !d.portField.enabled && !d.modelField.enabled);
        compare(d.hostField.text, "r.example");
        // Nothing reaches the settings before Save.
        verify(DialogFixture.state.settingsModel.ragEnabled);
        clickButton(b.saveButton);
        tryCompare(d, "visible", false);
        verify(!DialogFixture.state.settingsModel.ragEnabled);
        verify(!DialogFixture.state.settingsModel.isRagConfigured);
        compare(DialogFixture.state.settingsModel.ragHost, "r.example");
        compare(DialogFixture.lastSnack, "RAG upload disabled — upload button hidden");
    }

    function test_ragResetAfterSwitchingOffThenCancel() {
        const d = openDialog(ragComponent);
        replaceText(d.portField, "9999");
        mouseClick(d.enableSwitch);
        clickButton(d.buttons.resetButton);
        verify(d.enableSwitch.checked);
        verify(d.hostField.enabled);
        compare(d.portField.text, "7870");
        clickButton(d.buttons.cancelButton);
        tryCompare(d, "visible", false);
        compare(DialogFixture.snackCount, 0);
        compare(DialogFixture.state.settingsModel.ragPort, 7870);
        verify(DialogFixture.state.settingsModel.ragEnabled);
    }

    function test_ragSaveAnnouncesTheServer() {
        const d = openDialog(ragComponent);
        replaceText(d.hostField, "");
        replaceText(d.portField, "65536");
        clickButton(d.buttons.saveButton);
        tryCompare(d, "visible", false);
        compare(DialogFixture.lastSnack, "RAG upload configured: \u2068velmok.example\u2069:\u20687870\u2069 (model: \u2068default\u2069)");
        compare(DialogFixture.state.settingsModel.ragPort, 7870);
    }

    function test_arabicKeepsTheRagPrefix() {
        TestPlatform.setLanguage("ar");
        const d = openDialog(ragComponent);
        compare(d.hostField.Accessible.name, "RAG " + L10n.t.host);
        verify(L10n.t.host !== "Host");
        verify(d.contentItem.LayoutMirroring.enabled);
        // Mirrored: Save comes first from the left.
        const b = d.buttons;
        verify(b.saveButton.mapToItem(null, 0, 0).x < b.cancelButton.mapToItem(null, 0, 0).x);
    }
}
