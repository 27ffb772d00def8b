pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmok

// The access token and the interface language, with what the token says: its
// claims, its expiry and whether it is still valid, and where to get a new
// one. The block below the field always reflects the text being edited;
// nothing is stored before Save.
AppDialog {
    id: root

    required property ChatScreenState screenState
    readonly property SettingsActions actions: screenState.settingsActions
    property string pendingLanguage: L10n.current
    // Decoded again on every change of the field's text.
    readonly property var decoded: actions.decodeToken(tokenField.text)

    readonly property alias tokenField: tokenField
    readonly property alias languageBox: languageBox
    readonly property alias noticeLabel: noticeLabel
    readonly property alias statusLabel: statusLabel
    readonly property alias linkLabel: linkLabel
    readonly property alias accountLink: accountLink
    readonly property alias rows: rows
    readonly property alias buttons: buttons

    icon: "verified_user"
    title: L10n.t.token_profile

    onAboutToShow: {
        tokenField.shown = false;
        tokenField.text = actions.currentToken();
        pendingLanguage = L10n.current;
        // An unknown stored code shows no choice.
        languageBox.currentIndex = languageBox.indexOfValue(pendingLanguage);
        flick.contentY = 0;
    }
    onOpened: tokenField.focusInput()

    function paste() {
        const text = actions.clipboardToken();
        if (text.length > 0)
            tokenField.text = text;
    }

    function save() {
        actions.saveProfile(tokenField.text, pendingLanguage);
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
            spacing: 8

            TokenField {
                id: tokenField

                Layout.fillWidth: true
                onPasteRequested: root.paste()
            }

            AppComboBox {
                id: languageBox

                objectName: "languageBox"
                label: L10n.t.language
                leadingIcon: "language"
                model: L10n.languages
                textRole: "name"
                valueRole: "code"
                onActivated: root.pendingLanguage = currentValue
                Layout.fillWidth: true
                Layout.topMargin: 4
                Accessible.name: L10n.t.language
            }

            Label {
                objectName: "decodedHeading"
                text: L10n.t.decoded_fields
                color: Theme.deepPurpleInk
                font.bold: true
                horizontalAlignment: Text.AlignLeft
                Layout.fillWidth: true
                Layout.topMargin: 8
            }
            MenuSeparator {
                padding: 0
                Layout.fillWidth: true
            }

            ColumnLayout {
                id: rows

                spacing: 6
                Layout.fillWidth: true

                ProfileRow {
                    icon: "badge"
                    label: L10n.t.subject
                    value: root.decoded.sub
                    Layout.fillWidth: true
                }
                ProfileRow {
                    icon: "person"
                    label: L10n.t.username
                    value: root.decoded.username
                    Layout.fillWidth: true
                }
                ProfileRow {
                    icon: "email"
                    label: L10n.t.email
                    value: root.decoded.email
                    Layout.fillWidth: true
                }
                ProfileRow {
                    icon: "business"
                    label: L10n.t.company_name_l
                    value: root.decoded.companyName
                    Layout.fillWidth: true
                }
                ProfileRow {
                    icon: "apartment"
                    label: L10n.t.company
                    value: root.decoded.company
                    Layout.fillWidth: true
                }
                ProfileRow {
                    icon: "schedule"
                    label: L10n.t.expiration
                    value: root.decoded.expiration
                    Layout.fillWidth: true
                }
            }

            RowLayout {
                visible: root.decoded.hasExpiry
                spacing: 8
                Layout.fillWidth: true

                MaterialIcon {
                    name: root.decoded.expired ? "error" : "check_circle"
                    size: 20
                    color: root.decoded.expired ? Theme.red : Theme.green
                }
                Label {
                    id: statusLabel

                    objectName: "statusLabel"
                    text: root.decoded.expired ? L10n.t.token_expired : L10n.t.token_valid
                    color: root.decoded.expired ? Theme.red : Theme.green
                    font.bold: true
                    horizontalAlignment: Text.AlignLeft
                    Layout.fillWidth: true
                }
            }

            Label {
                id: noticeLabel

                objectName: "noticeLabel"
                visible: text.length > 0
                text: root.decoded.notice.length > 0 ? L10n.t[root.decoded.notice] : ""
                color: Theme.red
                font.italic: true
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
                Layout.fillWidth: true
            }

            MenuSeparator {
                padding: 0
                Layout.fillWidth: true
            }

            Flow {
                id: linkRow

                spacing: 6
                Layout.fillWidth: true

                MaterialIcon {
                    id: keyIcon

                    name: "vpn_key"
                    size: 18
                    color: Theme.grey
                }
                Label {
                    id: linkLabel

                    objectName: "linkLabel"
                    text: L10n.t[root.decoded.linkLabel]
                    color: Theme.grey
                    wrapMode: Text.Wrap
                    width: Math.min(implicitWidth, linkRow.width - keyIcon.width - linkRow.spacing)
                    horizontalAlignment: Text.AlignLeft
                }
                AbstractButton {
                    id: accountLink

                    objectName: "accountLink"
                    focusPolicy: Qt.StrongFocus
                    padding: 0
                    width: Math.min(implicitWidth, linkRow.width)
                    contentItem: Label {
                        text: root.actions.accountHost
                        color: Theme.link
                        font.underline: true
                        elide: Text.ElideRight
                    }
                    background: Rectangle {
                        color: "transparent"
                        border.width: accountLink.visualFocus ? 1 : 0
                        border.color: Theme.link
                        radius: 2
                    }
                    onClicked: root.actions._launchAccountPage()
                    HoverHandler {
                        cursorShape: Qt.PointingHandCursor
                    }
                    Accessible.role: Accessible.Link
                    Accessible.name: root.actions.accountHost
                }
            }
        }
    }

    footer: DialogButtons {
        id: buttons

        onCancelClicked: root.close()
        onSaveClicked: root.save()
    }
}
