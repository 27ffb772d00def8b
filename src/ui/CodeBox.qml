pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Velmok

// A code or math block of a message: a header with the block's kind and a copy
// button, and the body in a monospace font that never wraps and scrolls
// sideways instead. Math is shown as its source, slightly larger.
Rectangle {
    id: root

    // The block's text: `code`, or row `row` of `segments` as it grows.
    property string code
    property MessageSegments segments: null
    property int row: -1
    required property string language
    required property bool isMath
    // The message list's selection and the block's message, as for LinkText.
    property MessageSelection selection: null
    property int message: -1
    readonly property bool inList: selection !== null && message >= 0

    // The copy button asks for `code` to be copied, exactly as stored.
    signal copyRequested(string text)

    readonly property string label: language !== "" ? language : (isMath ? "math" : "code")
    readonly property color borderColor: Theme.codeBorder
    readonly property color codeColor: Theme.codeText
    readonly property color mutedColor: Theme.codeMuted

    implicitWidth: Math.min(Math.ceil(codeFeed.naturalWidth) + 24, 480)
    implicitHeight: header.height + separator.height + scroller.height
    radius: 10
    color: Theme.codeSurface
    border.width: 1
    border.color: borderColor

    HoverHandler {
        id: hover
    }

    // A tap or long press anywhere on the box stays here: it is not a gesture
    // of the message bubble around it.
    MouseArea {
        objectName: "codeBoxGestureSink"
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onPressAndHold: mouse => mouse.accepted = true
    }

    Item {
        id: header

        width: parent.width
        height: 34

        MaterialIcon {
            id: kindIcon

            objectName: "codeBoxIcon"
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            name: root.isMath ? "functions" : "code"
            size: 14
            color: root.mutedColor
        }

        Text {
            objectName: "codeBoxLabel"
            anchors.left: kindIcon.right
            anchors.leftMargin: 6
            anchors.right: copyButton.left
            anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            text: root.label
            elide: Text.ElideRight
            color: root.mutedColor
            font.pixelSize: 11
            font.weight: Font.DemiBold
            font.letterSpacing: 0.4
            horizontalAlignment: Text.AlignLeft
        }

        AbstractButton {
            id: copyButton

            objectName: "codeBoxCopy"
            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            height: 28
            leftPadding: 8
            rightPadding: 8
            text: L10n.t.copy_code
            Accessible.name: text
            onClicked: root.copyRequested(root.segments ? root.segments.textAt(root.row) : root.code)
            // Enter copies as Space does.
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()

            FocusRing {
                shown: copyButton.visualFocus
                radius: 8
            }

            contentItem: Row {
                spacing: 4

                MaterialIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "content_copy"
                    size: 14
                    color: root.mutedColor
                }

                Text {
                    objectName: "codeBoxCopyText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: copyButton.text
                    color: root.mutedColor
                    font.pixelSize: 12
                    font.weight: Font.Medium
                }
            }

            background: Rectangle {
                radius: 6
                color: root.mutedColor
                opacity: copyButton.pressed ? 0.24 : copyButton.hovered ? 0.12 : 0
            }
        }
    }

    Rectangle {
        id: separator

        anchors.top: header.bottom
        width: parent.width
        height: 1
        color: root.borderColor
    }

    Flickable {
        id: scroller

        objectName: "codeBoxScroller"
        anchors.top: separator.bottom
        x: 1
        width: parent.width - 2
        // The scroll bar floats in the space below the last line.
        height: body.height + 20
        contentWidth: Math.ceil(codeFeed.naturalWidth) + 24
        contentHeight: height
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        // Slim and rounded, in the box's own muted colour, kept clear of its
        // rounded corners; shown while the pointer is over the box, while
        // the code moves and while the bar is held.
        ScrollBar.horizontal: ScrollBar {
            id: hbar

            objectName: "codeBoxScrollBar"
            readonly property bool wanted: hover.hovered || hbar.active || scroller.moving

            policy: scroller.contentWidth > scroller.width ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
            visible: policy !== ScrollBar.AlwaysOff
            height: 10
            leftPadding: 12
            rightPadding: 12
            topPadding: 3
            bottomPadding: 3
            background: null
            contentItem: Rectangle {
                objectName: "codeBoxScrollThumb"
                implicitHeight: 4
                radius: 2
                color: root.mutedColor
                opacity: hbar.wanted ? (hbar.pressed || hbar.hovered ? 0.9 : 0.6) : 0

                Behavior on opacity {
                    NumberAnimation { duration: 150 }
                }
            }
        }

        CodeFont {
            id: codeFont

            pixelSize: root.isMath ? 15 : 14
        }

        TextFeed {
            id: codeFeed

            document: body.textDocument
            text: root.code
            segments: root.segments
            row: root.row
            font: body.font
            // The whole width of the longest line: the box scrolls sideways.
            widthLimit: 1e6
            findLinks: false
            // Code reads left to right, comments in any language included.
            paragraphDirections: false
            lineHeight: codeFont.lineHeight
        }

        TextEdit {
            id: body

            objectName: "codeBoxBody"
            Accessible.role: Accessible.StaticText
            x: 12
            y: 10
            // A width of its own: without one, a text view that does not wrap
            // lays out all its lines again whenever its widest line changes.
            // At least the box's: code that fits the box then keeps one
            // width, made before its text is in, while it grows and beyond.
            width: Math.max(Math.ceil(codeFeed.naturalWidth), scroller.width - 24)
            // The document is TextFeed's; the view's own text stays unset
            // (and plain, so that completing the view keeps the document).
            textFormat: TextEdit.PlainText
            font: codeFont.font
            color: root.codeColor
            selectionColor: Theme.c.primary
            selectedTextColor: Theme.c.onPrimary
            wrapMode: TextEdit.NoWrap
            readOnly: true
            selectByMouse: !root.inList
            activeFocusOnPress: !root.inList
            persistentSelection: root.inList
            cursorVisible: activeFocus
            // Code reads left to right in every language.
            horizontalAlignment: TextEdit.AlignLeft
            LayoutMirroring.enabled: false
            cursorDelegate: Rectangle {
                width: 1.5
                color: root.codeColor
                visible: body.activeFocus
            }

            SelectablePiece {
                selection: root.selection
                edit: body
                message: root.message
                piece: root.row
            }

            TapHandler {
                acceptedButtons: Qt.RightButton
                onTapped: root.openContextMenu(body, point.position)
            }
        }
    }

    function openContextMenu(edit, position) {
        const menu = contextMenu.createObject(root, { edit: edit, selection: root.inList ? root.selection : null });
        menu.popup(edit, position.x, position.y);
    }

    Component {
        id: contextMenu

        TextContextMenu {}
    }
}
