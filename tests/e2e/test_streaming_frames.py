"""A reply as it streams in: what it ends as, and where the list stands while
it grows."""

import threading

from velmok_e2e import JourneyTest, Reply, chat, data_uri, holds, main, png, wait_for

PICTURE = png(120, 80)
CODE = "for i in range(3):\n\tprint(f\"line {i}\")  # done"
PROSE = "First see https://example.org/a?b=1 for the rest."
CLOSING = "مرحبا and that is the end."
REPLY = (PROSE + "\n\n```python\n" + CODE + "\n```\n\nA red box:\n\n"
         + f"![red box]({data_uri(PICTURE)})\n\n" + CLOSING)


def long_chat(count=60):
    messages = [("user" if i % 2 == 0 else "model", f"Message number {i}") for i in range(count)]
    return [chat("long", "Long chat", messages)]


def pieces_of(text, size):
    return [text[i:i + size] for i in range(0, len(text), size)]


def view_text(node):
    """A text view's text (accessible text ends paragraphs with U+2029)."""
    try:
        return node.text().replace("\u2029", "\n")
    except Exception:
        return ""


def view_texts(app):
    """The texts of the message text views on screen."""
    return [view_text(node) for node in app.find_all("label")]


def message_tops(app):
    """Where each stored message's bubble stands, by its text."""
    tops = {}
    for node in app.find_all("label"):
        if node.name.startswith("Message number"):
            tops[node.name] = node.extents()[1]
    return tops


class StreamingFrames(JourneyTest):
    def test_a_streamed_reply_with_code_a_picture_and_a_link_ends_exactly_as_stored(self):
        # Three characters an event, as fast as loopback carries them: the
        # fences, the address and the picture's mark-up are cut everywhere.
        self.peer.answer("chat", Reply.stream(pieces_of(REPLY, 3)))
        app = self.start()
        app.send("show me everything")
        wait_for(lambda: app.store.current_messages() == [("user", "show me everything"), ("model", REPLY)],
                 what="the reply to be stored whole")
        # Its name reads the pieces as shown, so it too ends as stored.
        bubble = app.bubble(f"{PROSE}\npython\n{CODE}\nA red box:\nred box\n{CLOSING}")
        self.assertTrue(bubble.on_screen())
        # Each piece shows its own text, exactly.
        wait_for(lambda: all(t in view_texts(app) for t in (PROSE, CODE, "A red box:", CLOSING)),
                 what=f"the text views to show the reply's pieces (got {view_texts(app)})")
        self.assertEqual(app.find("image", "red box").extents()[2:], (120, 80))
        app.set_clipboard("something else")
        app.click(app.button("Copy"))
        app.wait_clipboard(CODE)
        # The address that arrived in pieces is one link.
        link = [n for n in app.find_all("label") if view_text(n) == PROSE][0]
        x, y, w, h = link.extents()
        app.click((x + 110, y + h // 2))
        wait_for(lambda: app.urls_launched() == ["https://example.org/a?b=1"],
                 what=f"the launcher to get the link (got {app.urls_launched()})")

    def test_a_streaming_reply_is_followed_and_the_jump_button_brings_it_back(self):
        lines = [f"Line {i} of the answer.\n" for i in range(120)]
        release = threading.Event()
        self.peer.answer("chat", Reply.stream(lines, piece_delay=0.03, hold=release))
        app = self.start(chats=long_chat())
        app.bubble("Message number 59")
        app.send("a long answer")
        app.bubble("a long answer")
        # Scrolled away before the reply comes, the jump button shows.
        app.move(500, 300)
        for _ in range(15):
            app.xdotool("click", 4)
        jump = app.button("Scroll to latest message")
        wait_for(lambda: "Message number 59" not in message_tops(app), what="the newest messages to leave the view")
        release.set()
        # Back at the newest while it streams, the reply is followed to its
        # end: its last line in view above the input, no jump button.
        app.click(jump)
        app.gone("push button", "Scroll to latest message")
        wait_for(lambda: app.store.current_messages()[-1] == ("model", "".join(lines)), what="the reply to end")
        field_y = app.input().extents()[1]
        end = wait_for(lambda: [n for n in app.find_all("label")
                                if view_text(n).rstrip().endswith("Line 119 of the answer.")],
                       what="the reply's last line to be on screen")
        self.assertLessEqual(end[0].extents()[1] + end[0].extents()[3], field_y + 1)
        holds(lambda: app.find_all("push button", "Scroll to latest message") == [], what="no jump button")

    def test_a_reply_streaming_into_a_scrolled_away_chat_does_not_move_the_view(self):
        lines = [f"Row {i} of a reply that keeps growing.\n" for i in range(150)]
        release = threading.Event()
        self.peer.answer("chat", Reply.stream(lines, piece_delay=0.02, hold=release))
        app = self.start(chats=long_chat())
        app.bubble("Message number 59")
        app.send("answer slowly")
        app.bubble("answer slowly")
        app.move(500, 300)
        for _ in range(15):
            app.xdotool("click", 4)
        app.button("Scroll to latest message")
        wait_for(lambda: "Message number 59" not in message_tops(app), what="the newest messages to leave the view")
        # The view has come to rest before the reply starts.
        shown = sorted(message_tops(app))[0]
        app.settled(app.find("label", shown))
        before = message_tops(app)
        release.set()
        # While the reply grows below, nothing on screen moves.
        holds(lambda: message_tops(app) == before, within=1.5, what="the view to stay")
        wait_for(lambda: app.store.current_messages()[-1] == ("model", "".join(lines)), what="the reply to end")
        self.assertEqual(message_tops(app), before)
        app.button("Scroll to latest message")


if __name__ == "__main__":
    main()
