import QtQuick

// A circular progress indicator: an arc for the fraction `value` (0 to 1), or
// a spinning arc while `value` is negative (progress unknown).
Item {
    id: root

    property real value: -1
    property real lineWidth: 4
    property color color: Theme.deepPurpleInk
    readonly property bool indeterminate: value < 0

    implicitWidth: 36
    implicitHeight: 36

    Canvas {
        id: arc

        anchors.fill: parent
        // Spinning turns the finished drawing; only a new value repaints.
        RotationAnimator on rotation {
            running: root.indeterminate && root.visible
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
        }

        onPaint: {
            const ctx = getContext("2d");
            ctx.reset();
            const r = Math.min(width, height) / 2 - root.lineWidth / 2;
            if (r <= 0)
                return;
            const span = root.indeterminate ? 1.5 * Math.PI : 2 * Math.PI * Math.max(0, Math.min(1, root.value));
            ctx.lineWidth = root.lineWidth;
            ctx.lineCap = "round";
            ctx.strokeStyle = root.color;
            ctx.beginPath();
            ctx.arc(width / 2, height / 2, r, -Math.PI / 2, -Math.PI / 2 + span, false);
            ctx.stroke();
        }
    }

    onValueChanged: arc.requestPaint()
    onColorChanged: arc.requestPaint()
    onLineWidthChanged: arc.requestPaint()
}
