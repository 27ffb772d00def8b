import QtQuick
import QtQuick.Controls
import Velmok

// The full-screen viewer of a message picture: the picture over a dark
// barrier, zoomable (0.8 to 6 times) and movable, with save and close buttons
// in the top-right corner, below the window's app bar and on a dark chip of
// their own. A tap anywhere else closes it.
Popup {
    id: root

    required property string bytesKey
    required property string url
    required property RenderActions actions
    // The height of the app bar at the window's top, which the buttons stay
    // clear of: its icons would otherwise show through beside them.
    property real topClearance: 0

    readonly property string source: bytesKey !== "" ? bytesKey : url
    readonly property real minimumZoom: 0.8
    readonly property real maximumZoom: 6
    readonly property alias zoom: frame.scale

    function zoomTo(value) {
        frame.scale = Math.max(minimumZoom, Math.min(maximumZoom, value));
    }
    function zoomBy(factor) {
        zoomTo(frame.scale * factor);
    }

    parent: Overlay.overlay
    x: 0
    y: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    padding: 0
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    background: null
    Overlay.modal: Rectangle {
        color: Theme.viewerBackdrop
        // Made in this file's context, where the id resolves; the linter
        // cannot follow it there.
        containmentMask: popupGuard.closing ? popupGuard : null // qmllint disable unqualified
    }

    onClosed: destroy()

    PopupGuard {
        id: popupGuard
        popup: root
    }

    // Keeps an embedded picture available for saving while the viewer is
    // open, even if its message goes away.
    ImageHold {
        source: root.bytesKey
    }

    // Its parts are reached by id, which makes this assignment immediate
    // instead of deferred; the file needs the ids, and the item is made once.
    contentItem: Item { // qmllint disable deferred-property-id
        objectName: "viewerArea"
        LayoutMirroring.enabled: L10n.isRtl
        LayoutMirroring.childrenInherit: true

        TapHandler {
            objectName: "viewerTap"
            onTapped: root.close()
        }

        WheelHandler {
            onWheel: event => root.zoomBy(Math.pow(1.2, event.angleDelta.y / 120))
        }

        Item {
            id: frame

            objectName: "viewerFrame"
            width: picture.width
            height: picture.height
            x: (parent.width - width) / 2
            y: (parent.height - height) / 2

            Image {
                id: picture

                objectName: "viewerPicture"
                Accessible.role: Accessible.Graphic
                Accessible.name: L10n.t.picture
                source: root.source
                asynchronous: true
                fillMode: Image.PreserveAspectFit
                smooth: true
                mipmap: true
                // Natural size, scaled down to fit the window.
                readonly property real fit: implicitWidth > 0 && implicitHeight > 0
                    ? Math.min(1, frame.parent.width / implicitWidth, frame.parent.height / implicitHeight) : 1
                width: implicitWidth * fit
                height: implicitHeight * fit
                visible: status === Image.Ready
            }

            DragHandler {
                objectName: "viewerPan"
            }

            PinchHandler {
                minimumScale: root.minimumZoom
                maximumScale: root.maximumZoom
                minimumRotation: 0
                maximumRotation: 0
            }
        }

        MaterialIcon {
            objectName: "viewerBroken"
            anchors.centerIn: parent
            visible: picture.status === Image.Error || root.source === ""
            name: "broken_image"
            size: 64
            color: Theme.onViewer
            opacity: 0.54
        }

        BusyIndicator {
            anchors.centerIn: parent
            running: picture.status === Image.Loading
            visible: running
        }

        // The corner is a physical one; the buttons' order follows the text
        // direction.
        Rectangle {
            objectName: "viewerControls"
            LayoutMirroring.enabled: false
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.topMargin: root.topClearance + 8
            anchors.rightMargin: 8
            width: controlRow.width + 8
            height: controlRow.height + 8
            radius: height / 2
            color: Theme.viewerControls

            // Taps on the chip between the buttons do not close the viewer.
            TapHandler {}
        }

        Row {
            id: controlRow

            LayoutMirroring.enabled: false
            layoutDirection: L10n.isRtl ? Qt.RightToLeft : Qt.LeftToRight
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.topMargin: root.topClearance + 12
            anchors.rightMargin: 12
            spacing: 0

            ToolButton {
                objectName: "viewerSave"
                contentItem: MaterialIcon {
                    name: "download"
                    size: 28
                    color: Theme.onViewer
                }
                ToolTip.visible: hovered
                ToolTip.text: L10n.t.save_image
                Accessible.name: L10n.t.save_image
                onClicked: root.actions.saveImageToDisk(root.bytesKey, root.url)
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
            }

            ToolButton {
                objectName: "viewerClose"
                contentItem: MaterialIcon {
                    name: "close"
                    size: 28
                    color: Theme.onViewer
                }
                ToolTip.visible: hovered
                ToolTip.text: L10n.t.close
                Accessible.name: L10n.t.close
                onClicked: root.close()
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
            }
        }
    }
}
