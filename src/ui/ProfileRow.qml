import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmok

// One row of the decoded token block: a grey icon, then "Label: value" as one
// text aligned to the top, so a long value wraps under itself. An absent
// value shows a grey em dash.
RowLayout {
    id: root

    required property string icon
    required property string label
    // A text, or undefined when the token lacks the claim.
    property var value

    readonly property bool hasValue: value !== undefined && value !== null
    readonly property string valueText: hasValue ? String(value) : "—"

    function escaped(text) {
        return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
                   .replace(/"/g, "&quot;");
    }

    spacing: 8

    MaterialIcon {
        name: root.icon
        size: 18
        color: Theme.grey
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: 1
    }

    Label {
        objectName: "profileRowText"
        // Claims come from the token: escaped so they show as plain text,
        // with their runs of spaces and line feeds kept as written. Each
        // value is isolated so that its own letters decide its direction: a
        // date inside Arabic text keeps its year-month-day order, and an
        // Arabic claim cannot reorder the label.
        text: "<div style=\"white-space: pre-wrap\"><b>" + root.escaped(root.label) + ": </b>"
              + (root.hasValue ? "\u2068" + root.escaped(root.valueText) + "\u2069"
                               : "<font color=\"" + Theme.grey + "\">—</font>") + "</div>"
        textFormat: Text.RichText
        color: Theme.c.onSurface
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        horizontalAlignment: Text.AlignLeft
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignTop
        Accessible.role: Accessible.StaticText
        Accessible.name: root.label + ": " + root.valueText
    }
}
