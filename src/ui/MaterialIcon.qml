import QtQuick

// One glyph of the Material icon font, named by its ligature ("code",
// "content_copy", ...). The font is loaded by the application at start.
Text {
    id: root

    required property string name
    property real size: 24

    text: name
    font.family: "Material Icons"
    font.pixelSize: size
    width: size
    height: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.ignored: true
}
