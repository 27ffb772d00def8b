import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmok

// The access token editor: hidden by default (a "•" per character on one
// line), or shown wrapping over at most two lines; at its end the show/hide
// toggle, Paste and, while there is text, Clear. The buttons draw their
// glyph as an item: a button's own text is upper-cased by the style, which
// breaks the icon font's ligatures.
ColumnLayout {
    id: root

    property string text
    property bool shown: false
    readonly property alias hiddenInput: hiddenInput
    readonly property alias shownInput: shownInput
    readonly property alias shownArea: shownScroll
    readonly property alias toggleButton: toggleButton
    readonly property alias pasteButton: pasteButton
    readonly property alias clearButton: clearButton

    signal pasteRequested

    function focusInput() {
        (shown ? shownInput : hiddenInput).forceActiveFocus();
    }

    spacing: 2

    RowLayout {
        spacing: 0
        Layout.fillWidth: true

        AppTextField {
            id: hiddenInput

            label: L10n.t.access_token
            objectName: "tokenHiddenInput"
            visible: !root.shown
            text: root.text
            onTextEdited: root.text = text
            echoMode: TextInput.Password
            passwordCharacter: "•"
            // A token with many claims can exceed a field's default limit of
            // 32767 characters, which would cut it silently on the first edit.
            maximumLength: 2147483647
            placeholderText: L10n.t.paste_token
            placeholderTextColor: Theme.hint
            selectByMouse: true
            horizontalAlignment: TextInput.AlignLeft
            Layout.fillWidth: true
            // The toolkit's bridge keeps a password field's name to itself
            // and reads out its hint as the description.
            Accessible.name: L10n.t.access_token
        }

        ScrollView {
            id: shownScroll

            visible: root.shown
            clip: true
            Layout.fillWidth: true
            // At most two lines; longer tokens scroll inside.
            Layout.preferredHeight: Math.min(shownInput.implicitHeight,
                                             2 * shownInput.font.pixelSize * 1.4
                                             + shownInput.topPadding + shownInput.bottomPadding)
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

            TextArea {
                id: shownInput

                objectName: "tokenShownInput"
                text: root.text
                onTextChanged: if (text !== root.text) root.text = text
                wrapMode: TextEdit.WrapAnywhere
                placeholderText: L10n.t.paste_token
                placeholderTextColor: Theme.hint
                selectByMouse: true
                horizontalAlignment: TextEdit.AlignLeft
                Accessible.name: L10n.t.access_token
                // Tab moves on, as in any one-line field: a token has no
                // tabs, and the keyboard would otherwise be held here.
                Keys.onTabPressed: shownInput.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                Keys.onBacktabPressed: shownInput.nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                topInset: 8
                leftPadding: 16
                rightPadding: 16
                topPadding: topInset + 13
                bottomPadding: 13
                background: OutlinedFrame {
                    label: L10n.t.access_token
                    focused: shownInput.activeFocus
                    hovered: shownInput.hovered
                }
            }
        }

        ToolButton {
            id: toggleButton

            objectName: "tokenToggleButton"
            checkable: true
            // Enter turns it as Space does.
            Keys.onReturnPressed: {
                toggle();
                toggled();
            }
            Keys.onEnterPressed: {
                toggle();
                toggled();
            }
            checked: root.shown
            onToggled: {
                root.shown = checked;
                root.focusInput();
            }
            contentItem: MaterialIcon {
                name: root.shown ? "visibility_off" : "visibility"
                size: 20
                color: Theme.c.onSurfaceVariant
            }
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 8
            // Named by what it does; its checked state says whether the
            // token shows.
            Accessible.name: L10n.t.show_token
            Accessible.checkable: true
            Accessible.checked: checked
        }
        ToolButton {
            id: pasteButton

            objectName: "tokenPasteButton"
            contentItem: MaterialIcon {
                name: "content_paste"
                size: 20
                color: Theme.c.onSurfaceVariant
            }
            onClicked: root.pasteRequested()
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 8
            ToolTip.visible: hovered
            ToolTip.text: L10n.t.paste_clip
            Accessible.name: L10n.t.paste_clip
        }
        ToolButton {
            id: clearButton

            objectName: "tokenClearButton"
            visible: root.text.length > 0
            contentItem: MaterialIcon {
                name: "clear"
                size: 20
                color: Theme.c.onSurfaceVariant
            }
            onClicked: {
                root.text = "";
                root.focusInput();
            }
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 8
            ToolTip.visible: hovered
            ToolTip.text: L10n.t.clear
            Accessible.name: L10n.t.clear
        }
    }
}
