import QtQuick

// The icons that the installed icon font has only in the filled style,
// drawn here in the outlined style: strokes on a 24-unit grid, the weight
// of the font's outlined glyphs.
Canvas {
    id: root

    required property string name
    property real size: 24
    property color color: "transparent"

    readonly property var paths: ({
        // A speech bubble with its tail at the lower start, and a plus.
        "add_comment": "M4 4 H20 A1 1 0 0 1 21 5 V16 A1 1 0 0 1 20 17 H7 L3 21 V5 A1 1 0 0 1 4 4 Z"
                       + " M12 7.5 V13.5 M9 10.5 H15",
        // Two speech bubbles, the second behind the first.
        "forum": "M4 3 H15 A1 1 0 0 1 16 4 V11 A1 1 0 0 1 15 12 H6.5 L3 15.5 V4 A1 1 0 0 1 4 3 Z"
                 + " M18.5 7 H20 A1 1 0 0 1 21 8 V20.5 L17.5 17 H8 A1 1 0 0 1 7 16 V14.5"
    })

    width: size
    height: size
    antialiasing: true
    Accessible.ignored: true

    onColorChanged: requestPaint()
    onNameChanged: requestPaint()
    onSizeChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d");
        ctx.reset();
        ctx.scale(width / 24, height / 24);
        ctx.strokeStyle = root.color;
        ctx.lineWidth = 2;
        ctx.lineJoin = "round";
        ctx.lineCap = "round";
        ctx.path = root.paths[root.name] || "";
        ctx.stroke();
    }
}
