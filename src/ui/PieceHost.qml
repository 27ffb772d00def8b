import QtQuick

// Holds one object made from `component`, as wide as the host, and makes a
// new one when the component changes. It stands in for a Loader in files
// whose components are bound to their scope: Qt 6.4's Loader refuses to
// create a bound component.
Item {
    id: host

    property Component component: null
    readonly property Item item: made

    property Item made: null
    // The first object is made once the host is complete, when its own
    // width is known.
    property bool complete: false

    implicitWidth: made !== null ? made.implicitWidth : 0
    implicitHeight: made !== null ? made.implicitHeight : 0

    function rebuild() {
        if (made !== null) {
            // Gone from the screen at once; deleted when the event loop runs.
            made.visible = false;
            made.parent = null;
            made.destroy();
            made = null;
        }
        if (component === null)
            return;
        // Made at the host's width when it has one already, so that a text
        // inside is laid out at its width once, not at none and then again.
        const item = component.createObject(host, host.width > 0 ? { width: host.width } : {}) as Item;
        if (item === null)
            return;
        item.width = Qt.binding(() => host.width);
        made = item;
    }

    onComponentChanged: {
        if (complete)
            rebuild();
    }
    Component.onCompleted: {
        complete = true;
        rebuild();
    }
}
