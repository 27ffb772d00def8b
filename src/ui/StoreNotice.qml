import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmok

// A banner above the messages while the chat store does not work: what
// failed, that nothing stored was overwritten, and where the store is. It
// stays until the user dismisses it or the store works again.
Rectangle {
    id: root

    required property StoreStatus status

    readonly property string message: {
        const problem = root.status.problem;
        const text = problem === StoreStatus.CannotOpen ? L10n.t.store_cannot_open
                   : problem === StoreStatus.CannotRead ? L10n.t.store_cannot_read
                   : L10n.t.store_cannot_write;
        return L10n.fillIsolated(text, {p: root.status.path});
    }

    objectName: "storeNotice"
    visible: root.status.noticeShown
    implicitHeight: row.implicitHeight + 24
    color: Theme.c.errorContainer
    Accessible.role: Accessible.AlertMessage
    Accessible.name: root.message

    RowLayout {
        id: row

        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 8
        anchors.topMargin: 12
        anchors.bottomMargin: 12
        spacing: 12

        MaterialIcon {
            name: "error_outline"
            color: Theme.c.onErrorContainer
            Layout.alignment: Qt.AlignTop
        }

        Label {
            text: root.message
            color: Theme.c.onErrorContainer
            wrapMode: Text.Wrap
            font.pixelSize: 14
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            Accessible.ignored: true
        }

        AppButton {
            text: L10n.t.dismiss
            Accessible.name: L10n.t.dismiss
            Layout.alignment: Qt.AlignVCenter
            onClicked: root.status.dismiss()
        }
    }
}
