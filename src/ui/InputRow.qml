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

    implicitHeight: field.implicitHeight + 24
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
        Accessible.name: L10n.fill(L10n.t.upload_tip, {h: root.screenState.settingsModel.ragHost})
    }

    TextField {
        id: field

        objectName: "messageInput"
        anchors.fill: parent
        anchors.margins: 12
        focus: true
        placeholderText: L10n.t.type_message
        placeholderTextColor: Theme.hint
        Accessible.name: L10n.t.type_message
        text: root.screenState.inputController.text
        onTextChanged: root.screenState.inputController.text = text
        // Enter always sends, also when the input is blank (which does nothing).
        onAccepted: root.screenState._sendMessage()
        // Escape stops the current chat's reply; with none to stop it goes on
        // to whoever else takes it. An open popup holds the keys itself.
        Keys.onEscapePressed: event => {
            if (root.screenState.replyStoppable)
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
                tip: L10n.fill(L10n.t.upload_tip, {h: root.screenState.settingsModel.ragHost})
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
