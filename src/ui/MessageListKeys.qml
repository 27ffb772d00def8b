import QtQuick
import Velmok

// What keys do around the message list. A printable key or Enter that a
// message's text, link, picture or button had no use for is meant for the
// message input; Page Up and Page Down move the messages by most of a
// screen, Home to the oldest and End to the newest, wherever the keys are
// unless a text field uses them itself. Keys with Ctrl, Alt or Meta stay
// where they are (Ctrl+C copies a selection).
QtObject {
    id: root

    required property ListView list
    // The list's own scrolling, stopped before a key moves it.
    required property Animation animation
    required property InputRow inputRow
    required property ChatScreenState screenState

    function withModifier(event) {
        return (event.modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier)) !== 0;
    }

    function forwardToInput(event) {
        if (withModifier(event))
            return;
        const enter = event.key === Qt.Key_Return || event.key === Qt.Key_Enter;
        const code = event.text.length > 0 ? event.text.charCodeAt(0) : 0;
        if (!enter && (code < 0x20 || code === 0x7f))
            return;
        root.inputRow.takeKey(event.text, enter);
        event.accepted = true;
    }

    function scroll(event) {
        if (withModifier(event))
            return;
        const list = root.list;
        const top = list.originY - list.topMargin;
        const bottom = list.originY + list.contentHeight + list.bottomMargin - list.height;
        const page = Math.max(40, list.height - 80);
        switch (event.key) {
        case Qt.Key_PageUp:
            stop();
            list.contentY = Math.max(top, list.contentY - page);
            break;
        case Qt.Key_PageDown:
            stop();
            list.contentY = Math.min(bottom, list.contentY + page);
            break;
        case Qt.Key_Home:
            stop();
            // The oldest message is the list's last item, at its top.
            list.positionViewAtEnd();
            break;
        case Qt.Key_End:
            root.screenState._scrollToBottom(true);
            break;
        default:
            return;
        }
        event.accepted = true;
    }

    function stop() {
        root.animation.stop();
        root.list.cancelFlick();
    }
}
