import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velmok

// The message input with its buttons: upload and dictate at the start, Send
// (while there is text) or the voice-mode button at the end.
Rectangle {
    id: root

    required property ChatScreenState screenState
    property alias input: field

    implicitHeight: field.implicitHeight + 24 + (editBar.visible ? editBar.height : 0)
    color: Theme.card

    // A faint shadow line above the strip.
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.top
        height: 3
        gradient: Gradient {
            GradientStop { position: 0; color: "transparent" }
            GradientStop { position: 1; color: Qt.rgba(0, 0, 0, Theme.dark ? 0.35 : 0.08) }
        }
    }

    // How much of a running upload has been sent; the typing indicator in
    // the list still says that an answer is awaited.
    ProgressBar {
        objectName: "uploadProgress"
        visible: root.screenState.uploading
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        from: 0
        to: 1
        value: root.screenState.uploadProgress
        Accessible.name: L10n.fillIsolated(L10n.t.upload_tip, {h: root.screenState.settingsModel.ragHost})
    }

    // While a sent message is being edited: says so, and lets the user
    // leave it as it was.
    Row {
        id: editBar

        objectName: "editBar"
        visible: root.screenState.editing
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        anchors.topMargin: 4
        height: 36
        spacing: 8

        Label {
            anchors.verticalCenter: parent.verticalCenter
            text: L10n.t.editing
            color: Theme.hint
            font.pixelSize: 13
        }
        AppButton {
            objectName: "cancelEditButton"
            anchors.verticalCenter: parent.verticalCenter
            text: L10n.t.cancel
            onClicked: {
                root.screenState._cancelEdit();
                field.forceActiveFocus();
            }
        }
    }

    // A key that something outside the field had no use for (a message's
    // text, a link, a button) goes on in the field: a printable character
    // is typed there, over its selection, and Enter sends.
    function takeKey(text, enter) {
        field.forceActiveFocus();
        if (enter) {
            root.screenState._sendMessage();
            return;
        }
        if (field.selectedText !== "")
            field.remove(field.selectionStart, field.selectionEnd);
        field.insert(field.cursorPosition, text);
    }

    function focusInput() {
        field.forceActiveFocus();
    }

    // An edit started from a message's action goes on in the field.
    Connections {
        target: root.screenState

        function onEditingChanged() {
            if (!root.screenState.editing)
                return;
            field.forceActiveFocus();
            field.cursorPosition = field.length;
        }
    }

    TextField {
        id: field

        objectName: "messageInput"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.top: editBar.visible ? editBar.bottom : parent.top
        anchors.margins: 12
        anchors.topMargin: editBar.visible ? 0 : 12
        focus: true
        placeholderText: L10n.t.type_message
        placeholderTextColor: Theme.hint
        Accessible.name: L10n.t.type_message
        text: root.screenState.inputController.text
        onTextChanged: root.screenState.inputController.text = text
        // Enter always sends, also when the input is blank (which does nothing).
        onAccepted: root.screenState._sendMessage()
        // Up in an empty field edits the newest message.
        Keys.onUpPressed: event => {
            if (field.text === "" && root.screenState.editableIndex >= 0)
                root.screenState._startEdit();
            else
                event.accepted = false;
        }
        // Escape leaves an edit as it was, or else stops the current chat's
        // reply; with neither it goes on to whoever else takes it. An open
        // popup holds the keys itself.
        Keys.onEscapePressed: event => {
            if (root.screenState.editing)
                root.screenState._cancelEdit();
            else if (root.screenState.replyStoppable)
                root.screenState.stopReply();
            else
                event.accepted = false;
        }
        font.pixelSize: 16
        // Paddings are physical sides; the buttons follow the text direction.
        leftPadding: (L10n.isRtl ? endButton.width : startButtons.width) + 12
        rightPadding: (L10n.isRtl ? startButtons.width : endButton.width) + 12
        topPadding: 12
        bottomPadding: 12
        verticalAlignment: TextInput.AlignVCenter
        background: Rectangle {
            radius: 30
            color: "transparent"
            border.width: field.activeFocus ? 2 : 1
            border.color: field.activeFocus ? Theme.c.primary : Theme.c.outline
        }

        Row {
            id: startButtons

            anchors.left: parent.left
            anchors.leftMargin: 6
            anchors.verticalCenter: parent.verticalCenter

            IconAction {
                objectName: "uploadButton"
                visible: root.screenState.settingsModel.hasAccessToken && root.screenState.settingsModel.isRagConfigured
                iconName: "upload_file"
                iconColor: Theme.deepPurpleInk
                tip: L10n.fillIsolated(L10n.t.upload_tip, {h: root.screenState.settingsModel.ragHost})
                onClicked: root.screenState._uploadDocument()
            }
            IconAction {
                objectName: "dictateButton"
                iconName: "mic_none"
                iconColor: Theme.deepPurpleInk
                tip: L10n.t.dictate
                onClicked: root.screenState._startOneShotListen()
            }
        }

        IconAction {
            id: endButton

            objectName: root.screenState.hasInputText ? "sendButton" : "voiceModeButton"
            anchors.right: parent.right
            anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            iconName: root.screenState.hasInputText ? "send" : "graphic_eq"
            iconColor: Theme.deepPurpleInk
            tip: root.screenState.hasInputText ? L10n.t.send : L10n.t.voice_off_tip
            onClicked: {
                if (root.screenState.hasInputText)
                    root.screenState._sendMessage();
                else
                    root.screenState._toggleListening();
                // Keep typing where the user was.
                field.forceActiveFocus();
            }
        }
    }
}
