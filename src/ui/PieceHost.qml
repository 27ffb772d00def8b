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
        const item = component.createObject(host) as Item;
        if (item === null)
            return;
        item.width = Qt.binding(() => host.width);
        made = item;
    }

    onComponentChanged: rebuild()
    Component.onCompleted: {
        if (made === null)
            rebuild();
    }
}
