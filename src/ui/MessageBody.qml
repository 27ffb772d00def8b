pragma ComponentBehavior: Bound

import QtQuick
import Velmok

// The text of one chat message inside its bubble: plain text with links, code
// and math blocks and pictures, one under the other. A message that is one
// piece of text is shown as that text alone, exactly as written.
//
// The pieces come from MessageSegments, which follows the message `messageIndex`
// of `source` (or a fixed `content`) as it grows, scanning only its end and
// reporting only the rows that changed, so a streaming reply grows in place.
// The text views read their row's text from it directly: a growing reply
// never passes through QML as a string.
Item {
    id: root

    property string content
    property MessageSource source: null
    property int messageIndex: -1
    required property bool isUser
    required property RenderActions actions
    // The widest the bubble lets the message be.
    required property real maxWidth
    // The bubble's colour, behind the pictures' rounded corners.
    property color backgroundColor: "transparent"
    // Raised when the view is reused for another message.
    property int generation: 0
    // The part of the message the list shows, in the message's coordinates.
    // Pieces wholly outside it are not drawn, and are out of the window's
    // scene: a reply of thousands of pieces would otherwise send all its
    // glyphs to the renderer, and walk all its pieces, on every frame.
    property real shownTop: -Infinity
    property real shownBottom: Infinity

    // Copy `text` (the code boxes' copy buttons).
    signal copyRequested(string text)

    readonly property alias segments: segments
    readonly property bool plain: segments.singleText
    readonly property color textColor: isUser ? Theme.onDeepPurple : Theme.c.onSurface
    readonly property color linkColor: isUser ? Theme.linkOnDeepPurple : Theme.link
    // Pictures stand at the bubble's end edge: the right one in a
    // left-to-right layout. A piece of text stands at the start of its own
    // direction instead, as its paragraphs do inside it.
    readonly property bool endAligned: isUser !== LayoutMirroring.enabled

    // Whether a long press at (x, y) belongs to a piece with its own gesture
    // (a code box or a picture) rather than to the bubble.
    function ownsLongPressAt(x, y) {
        if (plain)
            return false;
        const p = mapToItem(column, x, y);
        const piece = column.childAt(p.x, p.y);
        return piece !== null && piece.kind !== undefined && piece.kind !== MessageSegments.Text;
    }

    implicitWidth: plain ? plainLoader.implicitWidth : column.implicitWidth
    implicitHeight: plain ? plainLoader.implicitHeight : column.implicitHeight

    MessageSegments {
        id: segments

        content: root.content
        source: root.source
        messageIndex: root.messageIndex
    }

    PieceHost {
        id: plainLoader

        width: Math.min(implicitWidth, root.maxWidth)
        component: root.plain ? plainText : null
    }

    Component {
        id: plainText

        LinkText {
            objectName: "plainText"
            segments: root.segments
            row: 0
            maxWidth: root.maxWidth
            textColor: root.textColor
            linkColor: root.linkColor
            actions: root.actions
            selection: root.actions.selection
            message: root.source !== null ? root.messageIndex : -1
        }
    }

    PieceColumn {
        id: column

        objectName: "segmentColumn"
        visible: !root.plain
        width: root.plain ? 0 : Math.min(implicitWidth, root.maxWidth)
        spacing: 8
        // The column stands at the body's top: the same coordinates.
        shownTop: root.shownTop
        shownBottom: root.shownBottom

        Repeater {
            model: root.plain ? null : segments

            delegate: Item {
                id: piece

                required property int index
                required property int kind
                required property string language
                required property bool isMath
                required property string alt
                required property string bytesKey
                required property string url

                objectName: "segment_" + index
                // A user's pieces stand at the end edge like the bubble; the
                // other side's text pieces at the start of their own direction.
                readonly property bool atRight: {
                    if (kind !== MessageSegments.Text || root.isUser)
                        return root.endAligned;
                    const text = loader.item as LinkText;
                    return text !== null && text.rightToLeft;
                }
                x: atRight ? column.width - width : 0
                implicitWidth: loader.implicitWidth
                implicitHeight: loader.implicitHeight
                width: kind === MessageSegments.Code || kind === MessageSegments.Math ? root.maxWidth : Math.min(implicitWidth, root.maxWidth)
                height: implicitHeight

                PieceHost {
                    id: loader

                    width: piece.width
                    component: {
                        switch (piece.kind) {
                        case MessageSegments.Text: return textPiece;
                        case MessageSegments.Code:
                        case MessageSegments.Math: return codePiece;
                        default: return imagePiece;
                        }
                    }
                }

                Component {
                    id: textPiece

                    LinkText {
                        segments: root.segments
                        row: piece.index
                        maxWidth: root.maxWidth
                        textColor: root.textColor
                        linkColor: root.linkColor
                        actions: root.actions
                        selection: root.actions.selection
                        message: root.source !== null ? root.messageIndex : -1
                    }
                }

                Component {
                    id: codePiece

                    CodeBox {
                        segments: root.segments
                        row: piece.index
                        language: piece.language
                        isMath: piece.isMath
                        selection: root.actions.selection
                        message: root.source !== null ? root.messageIndex : -1
                        onCopyRequested: text => root.copyRequested(text)
                    }
                }

                Component {
                    id: imagePiece

                    MessageImage {
                        alt: piece.alt
                        bytesKey: piece.bytesKey
                        url: piece.url
                        maxWidth: root.maxWidth
                        cornerColor: root.backgroundColor
                        generation: root.generation
                        onActivated: root.actions._showFullImage(piece.bytesKey, piece.url)

                        // Tap opens the viewer, long press saves; a picture
                        // still arriving has nothing to show or save yet.
                        MouseArea {
                            objectName: "imageGestures"
                            anchors.fill: parent
                            enabled: piece.kind === MessageSegments.Image
                            cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                            onClicked: root.actions._showFullImage(piece.bytesKey, piece.url)
                            onPressAndHold: root.actions.saveImageToDisk(piece.bytesKey, piece.url)
                        }
                    }
                }
            }
        }
    }
}
