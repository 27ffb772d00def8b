import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmok

// The chat screen: the application bar, the current chat's messages (newest
// at the bottom) and the input row.
Page {
    id: root

    required property ChatScreenState screenState

    background: Rectangle {
        color: Theme.c.surface
    }

    header: ToolBar {
        Material.background: Theme.c.surfaceContainer
        Material.foreground: Theme.c.onSurface

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 8

            Label {
                objectName: "appTitle"
                text: "Velmok AI"
                font.pixelSize: 20
                font.weight: Font.Medium
                color: Theme.c.onSurface
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignLeft
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ListView {
            id: messageList

            objectName: "messageList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: root.screenState.messages
            verticalLayoutDirection: ListView.BottomToTop
            topMargin: 16
            bottomMargin: 72
            leftMargin: 16
            rightMargin: 16
            spacing: 12

            delegate: Rectangle {
                id: bubble

                required property string content
                required property bool isUser

                // Bubbles keep their physical sides in both text directions.
                LayoutMirroring.enabled: false
                x: isUser ? messageList.width - messageList.leftMargin - messageList.rightMargin - width : 0
                width: Math.min(bodyText.implicitWidth + 28, messageList.width * 0.8)
                height: bodyText.implicitHeight + 20
                radius: 20
                color: isUser ? Theme.deepPurple : Theme.c.surfaceContainerHigh

                Text {
                    id: bodyText

                    anchors.fill: parent
                    anchors.margins: 10
                    anchors.leftMargin: 14
                    anchors.rightMargin: 14
                    text: bubble.content
                    wrapMode: Text.Wrap
                    color: bubble.isUser ? "white" : Theme.c.onSurface
                    font.pixelSize: 16
                    textFormat: Text.PlainText
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: inputField.implicitHeight + 20
            color: Theme.c.surfaceContainerLow

            TextField {
                id: inputField

                objectName: "messageInput"
                anchors.fill: parent
                anchors.margins: 10
                placeholderText: L10n.t.type_message
                text: root.screenState.inputController.text
                onTextChanged: root.screenState.inputController.text = text
                focus: true
                Accessible.name: L10n.t.type_message
            }
        }
    }
}
