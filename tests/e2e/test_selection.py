"""Selecting text across the messages of a chat: a drag from one message into
others, up or down, past the bottom of the list, with Shift, over a text and
its code box, in Arabic; and what a press on message text still does."""

import contextlib
import json
import threading
import time

from velmok_e2e import JourneyTest, Reply, chat, holds, main, wait_for

FIRST = "Morning sun over the quiet harbour"
SECOND = "Boats leave before the tide turns"
THIRD = "Gulls follow them far out to sea"


def conversation(*contents, chat_id="c1", title="Stored chat"):
    """One stored chat whose messages alternate user, model."""
    messages = [("user" if i % 2 == 0 else "model", text) for i, text in enumerate(contents)]
    return chat(chat_id, title, messages)


def event(text):
    return ("data: " + json.dumps({"choices": [{"delta": {"content": text}}]}) + "\n\n").encode()


def resting(node, within=0.3):
    """Whether `node` stays where it is for `within` seconds."""
    before = node.extents()
    try:
        holds(lambda: node.extents() == before, within=within, what="the node to stay")
    except AssertionError:
        return False
    return True


def middle(node):
    x, y, w, h = node.extents()
    return x + w // 2, y + h // 2


class Selecting(JourneyTest):
    # --- steps -------------------------------------------------------------

    def hold_drag(self, start, end, steps=12, until=None, within=10):
        """Presses at `start`, moves to `end` in steps and, with the button
        still down, waits for `until` before letting go."""
        app = self.app
        app.settled()
        app.move(*start)
        app.xdotool("mousedown", 1)
        x0, y0 = start
        x1, y1 = end
        for i in range(1, steps + 1):
            app.move(x0 + (x1 - x0) * i // steps, y0 + (y1 - y0) * i // steps)
            time.sleep(0.02)
        try:
            if until is not None:
                wait_for(until, within, what="the list to follow the pointer")
        finally:
            app.xdotool("mouseup", 1)

    def shift_click(self, point):
        app = self.app
        app.settled()
        app.move(*point)
        app.xdotool("keydown", "shift")
        try:
            app.xdotool("click", 1)
        finally:
            app.xdotool("keyup", "shift")

    def primary(self):
        result = self.app.desktop.run("xclip", "-o", "-selection", "primary", check=False)
        return result.stdout.decode("utf-8") if result.returncode == 0 else None

    def copied(self):
        """Ctrl+C, then what reached the clipboard."""
        self.app.set_clipboard("before")
        self.app.key("ctrl+c")
        wait_for(lambda: self.app.clipboard() not in (None, "before"), what="the selection to be copied")
        return self.app.clipboard()

    def assert_between(self, text, head, middle_parts, tail, separator="\n\n"):
        """`text` is a proper end of `head`, every part of `middle_parts`
        whole, and a proper beginning of `tail`, in that order."""
        parts = text.split(separator)
        self.assertEqual(len(parts), 2 + len(middle_parts), f"pieces of {text!r}")
        self.assertTrue(head.endswith(parts[0]) and 0 < len(parts[0]) < len(head),
                        f"{parts[0]!r} is not the end of {head!r}")
        self.assertEqual(parts[1:-1], list(middle_parts))
        self.assertTrue(tail.startswith(parts[-1]) and 0 < len(parts[-1]) < len(tail),
                        f"{parts[-1]!r} is not the beginning of {tail!r}")

    # --- journeys ----------------------------------------------------------

    def test_a_drag_from_the_first_to_the_third_message_copies_the_text_between(self):
        self.app = app = self.start(chats=[conversation(FIRST, SECOND, THIRD)])
        first = app.bubble(FIRST).children()[0]
        third = app.bubble(THIRD).children()[0]
        self.hold_drag(middle(first), middle(third))
        text = self.copied()
        self.assert_between(text, FIRST, [SECOND], THIRD)
        # The same text is the primary selection, for a middle-click paste.
        self.assertEqual(self.primary(), text)
        # Both ends sit near the pointer's places: the middles.
        head, tail = text.split("\n\n")[0], text.split("\n\n")[-1]
        self.assertLess(abs(len(head) - len(FIRST) / 2), len(FIRST) / 4, head)
        self.assertLess(abs(len(tail) - len(THIRD) / 2), len(THIRD) / 4, tail)

    def test_the_same_drag_upward_copies_the_same_way(self):
        self.app = app = self.start(chats=[conversation(FIRST, SECOND, THIRD)])
        first = app.bubble(FIRST).children()[0]
        third = app.bubble(THIRD).children()[0]
        self.hold_drag(middle(third), middle(first))
        self.assert_between(self.copied(), FIRST, [SECOND], THIRD)

    def test_a_drag_past_the_bottom_scrolls_the_list_and_keeps_selecting(self):
        lines = ["Line number %d of the log" % i for i in range(40)]
        self.app = app = self.start(chats=[conversation(*lines)])
        app.bubble(lines[-1])
        # Up to the oldest message first.
        app.move(500, 300)
        for _ in range(80):
            if app.find_all("label", lines[0]):
                break
            app.xdotool("click", 4)
        # The second oldest stands whole below the oldest one, once the
        # list has come to rest.
        anchor = app.bubble(lines[1]).children()[0]
        wait_for(lambda: resting(anchor), what="the list to stop moving")
        self.assertEqual(app.find_all("label", lines[-1]), [])
        field_x, field_y, field_w, field_h = app.input().extents()
        self.hold_drag(middle(anchor), (field_x + field_w // 2, field_y + field_h - 4), within=30,
                       until=lambda: app.find_all("label", lines[-1])
                       and not app.find_all("push button", "Scroll to latest message"))
        text = self.copied()
        parts = text.split("\n\n")
        self.assertEqual(len(parts), len(lines) - 1, parts)
        self.assertTrue(lines[1].endswith(parts[0]) and 0 < len(parts[0]) < len(lines[1]), parts[0])
        # The pointer ended below the list: the selection runs to the end.
        self.assertEqual(parts[1:], lines[2:])

    def test_shift_click_extends_the_selection_from_a_click(self):
        self.app = app = self.start(chats=[conversation(FIRST, SECOND, THIRD)])
        first = app.bubble(FIRST).children()[0]
        second = app.bubble(SECOND).children()[0]
        app.click(middle(first))
        self.shift_click(middle(second))
        self.assert_between(self.copied(), FIRST, [], SECOND)
        # A click without a drag clears it: Ctrl+C leaves the clipboard alone
        # (and the long press that the click began copies nothing either).
        app.click(middle(app.bubble(THIRD).children()[0]))
        app.set_clipboard("kept")
        app.key("ctrl+c")
        holds(lambda: app.clipboard() == "kept", within=1.5, what="the clipboard to stay")

    def test_a_drag_over_a_text_and_its_code_box_copies_both_pieces(self):
        intro = "Here is the loop you asked about"
        code = "for i in range(3):\n    print(i)"
        message = f"{intro}\n\n```python\n{code}\n```\n\nIt prints three lines."
        self.app = app = self.start(chats=[conversation("show a loop", message)])
        # Read out as shown: the text, the box's label and its code.
        bubble = app.bubble(f"{intro}\npython\n{code}\nIt prints three lines.")
        pieces = bubble.children()
        text_piece = pieces[0]
        code_piece = [n for n in bubble.find_all("label") if n.text().replace("\u2029", "\n") == code][0]
        x, y, w, h = code_piece.extents()
        # From the middle of the text to the end of the code's first line.
        self.hold_drag(middle(text_piece), (x + w - 2, y + 4))
        text = self.copied()
        head, _, tail = text.partition("\n")
        self.assertTrue(intro.endswith(head) and 0 < len(head) < len(intro), head)
        self.assertTrue(code.startswith(tail) and len(tail) > 0, tail)

    def test_arabic_messages_select_in_reading_order(self):
        first = "صباح مشمس فوق الميناء الهادئ"
        second = "تغادر القوارب قبل أن يتغير المد"
        third = "النوارس تتبعها بعيدا في البحر"
        self.app = app = self.start(chats=[conversation(first, second, third)],
                                    settings={"app_language": "ar"})
        one = app.bubble(first).children()[0]
        three = app.bubble(third).children()[0]
        self.hold_drag(middle(one), middle(three))
        self.assert_between(self.copied(), first, [second], third)
        # And from the end back to the start.
        self.hold_drag(middle(three), middle(one))
        self.assert_between(self.copied(), first, [second], third)

    def test_a_drag_that_starts_on_a_link_selects_and_opens_nothing(self):
        link_message = "Read https://example.org/guide before you start"
        self.app = app = self.start(chats=[conversation(link_message, SECOND)])
        link = app.bubble(link_message).children()[0]
        second = app.bubble(SECOND).children()[0]
        x, y, w, h = link.extents()
        # "https" begins about a tenth of the way in.
        self.hold_drag((x + w * 3 // 10, y + h // 2), middle(second))
        text = self.copied()
        self.assertIn("\n\n", text)
        holds(lambda: app.urls_launched() == [], what="the link to stay closed")
        # A plain click on it still opens it.
        app.click((x + w * 3 // 10, y + h // 2))
        wait_for(lambda: app.urls_launched() == ["https://example.org/guide"],
                 what=f"the link to open (got {app.urls_launched()})")

    def test_after_selecting_the_keyboard_still_types_into_the_input(self):
        self.app = app = self.start(chats=[conversation(FIRST, SECOND, THIRD)])
        first = app.bubble(FIRST).children()[0]
        second = app.bubble(SECOND).children()[0]
        self.hold_drag(middle(first), middle(second))
        self.assert_between(self.copied(), FIRST, [], SECOND)
        app.type("still here")
        wait_for(lambda: app.input().text() == "still here", what="the typing to reach the input")

    def piece_showing(self, text):
        """The text view on screen that shows exactly `text`."""
        def look():
            for node in self.app.find_all("label"):
                with contextlib.suppress(Exception):
                    if node.text() == text:
                        return node
            return None
        return wait_for(look, what=f"a text showing {text!r}")

    def test_a_reply_growing_inside_the_selection_keeps_its_ends(self):
        begun = "The reply begins here and"
        rest = " then goes on for a while longer."
        more = threading.Event()

        def events():
            yield event(begun)
            more.wait(60)
            yield event(rest)
            yield b"data: [DONE]\n\n"

        self.peer.answer("chat", Reply(content_type="text/event-stream", pieces=events()))
        self.app = app = self.start(chats=[conversation("Stored question", "Stored answer")])
        app.send("Tell me more please")
        self.peer.next_request()
        question = self.piece_showing("Tell me more please")
        reply = self.piece_showing(begun)
        self.hold_drag(middle(question), middle(reply))
        more.set()
        self.piece_showing(begun + rest)
        # The end stays in the words it was dropped on, the reply grew after it.
        self.assert_between(self.copied(), "Tell me more please", [], begun)

    def test_switching_chats_clears_the_selection(self):
        self.app = app = self.start(chats=[conversation(FIRST, SECOND, THIRD),
                                           conversation("Other chat words", chat_id="c2", title="Other")],
                                    current="c1")
        first = app.bubble(FIRST).children()[0]
        third = app.bubble(THIRD).children()[0]
        self.hold_drag(middle(first), middle(third))
        self.assert_between(self.copied(), FIRST, [SECOND], THIRD)
        app.click(app.button("Chat Topics"))
        app.click(app.find("list item", "Other"))
        app.bubble("Other chat words")
        app.set_clipboard("kept")
        app.key("ctrl+c")
        holds(lambda: app.clipboard() == "kept", what="the clipboard to stay")


if __name__ == "__main__":
    main()
