import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmok

// The chat screen: the application bar with its seven actions, the current
// chat's messages (newest at the bottom) with the typing indicator and the
// jump button, and the input row.
Page {
    id: root

    required property ChatScreenState screenState
    readonly property alias messageList: messageList
    readonly property alias snack: snackHost

    // A settings dialog opened before the stored settings are in would show
    // and save the built-in defaults: it opens once they are.
    property string dialogAfterLoad: ""

    Connections {
        target: root.screenState

        function onLoadFinished() {
            const which = root.dialogAfterLoad;
            root.dialogAfterLoad = "";
            if (which !== "")
                root.openDialog(which);
        }
    }

    function openDialog(which) {
        if (!root.screenState.loaded) {
            root.dialogAfterLoad = which;
            return null;
        }
        const component = which === "profile" ? profileDialog
                        : which === "rag" ? ragDialog : connectionDialog;
        const dialog = component.createObject(root.Overlay.overlay, {screenState: root.screenState});
        dialog.closed.connect(() => {
            // While the program ends the toolkit closes and deletes the
            // dialog itself (and this screen may be gone already).
            if (root && !root.ending) {
                root.focusInput();
                dialog.destroy();
            }
        });
        dialog.open();
        return dialog;
    }

    property bool ending: false

    Connections {
        target: Qt.application

        function onAboutToQuit() {
            root.ending = true;
        }
    }

    function openDrawer() {
        chatListDrawer.open();
    }

    // Where the keys go once a popup has closed: typing goes on in the
    // message input, unless the drawer is still open over it.
    function focusInput() {
        if (root && !root.ending && !chatListDrawer.opened)
            inputRow.focusInput();
    }

    MessageListKeys {
        id: listKeys

        list: messageList
        animation: scrollAnimation
        inputRow: inputRow
        screenState: root.screenState
    }

    Keys.onPressed: event => listKeys.scroll(event)

    background: Rectangle {
        color: Theme.c.surface
    }

    header: AppBar {
        screenState: root.screenState
        onDialogRequested: which => root.openDialog(which)
        onDrawerRequested: root.openDrawer()
        onSearchRequested: chatListDrawer.openWithSearch()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        StoreNotice {
            status: root.screenState.storeStatus
            Layout.fillWidth: true
        }

        // Text is selected across the messages here, by dragging over them;
        // keys that nothing inside used go on to the input.
        SelectionArea {
            objectName: "messageArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            selection: root.screenState.render.selection
            list: messageList
            Keys.onPressed: event => listKeys.forwardToInput(event)

            ListView {
                id: messageList

                // Distance between the view and the newest message.
                readonly property real offset: Math.max(0, originY + contentHeight + bottomMargin - height - contentY)

                function jumpToNewest(animate) {
                    const target = originY + contentHeight + bottomMargin - height;
                    scrollAnimation.stop();
                    if (animate) {
                        scrollAnimation.to = target;
                        scrollAnimation.start();
                    } else {
                        cancelFlick();
                        contentY = target;
                    }
                }

                objectName: "messageList"
                anchors.fill: parent
                clip: true
                model: root.screenState.messages
                verticalLayoutDirection: ListView.BottomToTop
                // Room under the newest message for the jump button.
                bottomMargin: 72
                topMargin: 16
                leftMargin: 16
                rightMargin: 16
                spacing: 0
                reuseItems: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                onOffsetChanged: root.screenState.scrollController.reportOffset(offset)
                // A new height keeps the view's distance from the newest
                // message, as the list is anchored at its bottom (the list
                // itself holds its top, and only after this signal, hence the
                // deferred move); the state then re-pins or updates its flags.
                property real laidOutHeight: 0
                function keepOffsetAfterResize(change) {
                    // A jump under way goes on to the newest message's new place.
                    if (scrollAnimation.running)
                        jumpToNewest(true);
                    else
                        contentY += change;
                }
                onHeightChanged: {
                    if (laidOutHeight > 0)
                        // The linter takes Qt.callLater for a property that may not be a method.
                        Qt.callLater(keepOffsetAfterResize, laidOutHeight - height); // qmllint disable
                    laidOutHeight = height;
                    root.screenState._onMetricsChanged();
                }
                onWidthChanged: root.screenState._onMetricsChanged()
                Component.onCompleted: {
                    laidOutHeight = height;
                    root.screenState.scrollController.attach(Window.window);
                }
                Component.onDestruction: root.screenState.scrollController.detach()

                // Tab walks the messages from the top down, as they stand.
                VisualTabOrder {
                    id: tabOrder

                    container: messageList.contentItem
                }
                onCountChanged: tabOrder.arrangeSoon()
                onContentYChanged: tabOrder.arrangeSoon()

                NumberAnimation {
                    id: scrollAnimation

                    target: messageList
                    property: "contentY"
                    duration: 250
                    easing.type: Easing.OutCubic
                }

                Connections {
                    target: root.screenState.scrollController

                    function onJumpRequested(animate) {
                        messageList.jumpToNewest(animate);
                    }
                }

                // The header and the rows read the screen's ids. The linter asks
                // for bound components for that, but Qt 6.4's ListView cannot
                // make its header from a bound component, so this file stays
                // unbound and the two are let through.
                // qmllint disable unqualified

                // The list runs bottom to top, so the header is its bottom row:
                // the typing indicator while a reply is awaited, and the Stop
                // button beside it, or alone under the growing reply.
                header: Item {
                    objectName: "typingIndicatorRow"
                    width: messageList.width - messageList.leftMargin - messageList.rightMargin
                    // The indicator's height while it shows, the Stop button
                    // standing on its line; the button's own once alone.
                    height: typingLoader.active ? typingLoader.height : stopLoader.active ? stopLoader.height : 0

                    Loader {
                        id: typingLoader

                        // The indicator stays at the left in both directions.
                        LayoutMirroring.enabled: false
                        active: root.screenState.isLoading
                        sourceComponent: TypingIndicator {
                            objectName: "typingIndicator"
                        }
                    }

                    Loader {
                        id: stopLoader

                        LayoutMirroring.enabled: false
                        x: typingLoader.active ? typingLoader.width + 8 : 4
                        y: typingLoader.active ? (typingLoader.height - height) / 2 : 0
                        active: root.screenState.replyStoppable
                        sourceComponent: IconAction {
                            objectName: "stopButton"
                            iconName: "stop"
                            tip: L10n.t.stop_reply
                            iconColor: Theme.deepPurple
                            onClicked: root.screenState.stopReply()
                        }
                    }
                }

                delegate: MessageRow {
                    screenState: root.screenState
                    list: messageList
                }
                // qmllint enable unqualified
            }

            RoundButton {
                objectName: "jumpButton"
                visible: root.screenState.showJumpToLatest
                // A physical side: 16 from the right edge in both directions.
                LayoutMirroring.enabled: false
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 12
                width: 48
                height: 48
                // A tonal surface with an outline: over a user's deep purple
                // bubble a button of that purple would vanish.
                Material.background: Theme.jumpSurface
                Material.elevation: 6
                contentItem: MaterialIcon {
                    name: "keyboard_arrow_down"
                    color: Theme.onJump
                    size: 28
                }

                Rectangle {
                    objectName: "jumpOutline"
                    anchors.fill: parent
                    anchors.margins: 6
                    radius: width / 2
                    color: "transparent"
                    border.width: 2
                    border.color: Theme.jumpOutline
                }
                ToolTip.visible: hovered
                ToolTip.text: L10n.t.scroll_to_bottom
                Accessible.name: L10n.t.scroll_to_bottom
                onClicked: root.screenState._scrollToBottom(true)
                // Enter presses it as Space does, rather than sending the input.
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()

                FocusRing {
                    shown: parent.visualFocus
                    radius: width / 2
                }
            }
        }

        InputRow {
            id: inputRow

            objectName: "inputRow"
            Layout.fillWidth: true
            screenState: root.screenState
        }
    }

    ChatListDrawer {
        id: chatListDrawer

        objectName: "chatListDrawer"
        screenState: root.screenState
        onClosed: root.focusInput()
    }

    ChatListDialogs {
        objectName: "chatListDialogs"
        actions: root.screenState.chatList
        // Asked from the drawer, answered: keys go back to the drawer, so
        // Escape still closes it.
        onAnswered: {
            if (chatListDrawer.opened)
                chatListDrawer.forceActiveFocus();
            else
                root.focusInput();
        }
    }

    Component {
        id: connectionDialog

        ConnectionSettingsDialog {}
    }

    Component {
        id: ragDialog

        RagSettingsDialog {}
    }

    Component {
        id: profileDialog

        TokenProfileDialog {}
    }

    SnackHost {
        id: snackHost

        objectName: "snackHost"
        // Notices float above the input row, never over the field.
        anchors.bottomMargin: inputRow.height
    }

    Connections {
        target: root.screenState

        function onSnackRequested(text, durationMs, error) {
            snackHost.show(text, durationMs, error);
        }
    }

    // The pop-ups that message views ask for belong to the screen: they open
    // and keep working while the list recycles or drops the row that asked.
    Connections {
        target: root.screenState.render

        function onFullImageRequested(bytesSource, url) {
            root.showImage(bytesSource, url);
        }
        function onLinkOpenFailed(report) {
            const dialog = linkFailureDialog.createObject(root.Overlay.overlay, {
                report: report,
                actions: root.screenState.render
            }) as LinkFailureDialog;
            dialog.closed.connect(() => {
                if (root)
                    root.focusInput();
            });
            dialog.open();
        }
    }

    function showImage(bytesSource, url) {
        const viewer = imageViewer.createObject(root.Overlay.overlay, {
            topClearance: root.header.height,
            bytesKey: bytesSource,
            url: url,
            actions: root.screenState.render
        }) as ImageViewer;
        viewer.closed.connect(() => {
            // The screen may be gone when the toolkit closes it at the end.
            if (root)
                root.focusInput();
        });
        viewer.open();
        return viewer;
    }

    Component {
        id: imageViewer

        ImageViewer {}
    }

    Component {
        id: linkFailureDialog

        LinkFailureDialog {}
    }
}
