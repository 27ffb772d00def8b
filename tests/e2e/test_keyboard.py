"""The keyboard and the screen reader: typing goes on in the message input
after a click in the messages, the whole program works from the keyboard
alone, the messages scroll by page, and a screen reader hears what the
messages show, not their mark-up."""

import contextlib

from velmok_e2e import JourneyTest, Node, Reply, atspi, chat, data_uri, main, png, texts, wait_for

PICTURE = png(120, 80)
CODE = "def greet(name):\n    return f\"Hi {name}\"\n\nprint(greet('you'))"
MIXED = ("Here is the function:\n\n```python\n" + CODE + "\n```\n\nand a red box:\n\n"
         f"![red box]({data_uri(PICTURE)})\n\nThat is all.")
# What a screen reader hears for MIXED: the text pieces, the box's label and
# code, the picture's alt text.
MIXED_SPOKEN = "Here is the function:\npython\n" + CODE + "\nand a red box:\nred box\nThat is all."
ISOLATE = "\u2068{}\u2069"


def conversation(*contents, chat_id="c1", title="Stored chat", created=1_700_000_000_000):
    """One stored chat whose messages alternate user, model."""
    messages = [("user" if i % 2 == 0 else "model", text) for i, text in enumerate(contents)]
    return chat(chat_id, title, messages, created=created)


def focused(app):
    """The control that has the keyboard, or None: the innermost of the
    nodes that say they are focused (the focus scopes around a control say
    so too)."""
    state = atspi().STATE_FOCUSED
    best, best_depth = None, -1
    stack = [(window.acc, 0) for window in app.windows()]
    while stack:
        acc, depth = stack.pop()
        with contextlib.suppress(Exception):
            if state in acc.getState().getStates() and depth > best_depth:
                best, best_depth = acc, depth
            stack.extend((child, depth + 1) for child in acc if child is not None)
    return Node(best) if best is not None else None


def tab_to(app, role, name, back=False, limit=60):
    """Presses Tab (Shift+Tab with `back`) until the control with this role
    and name has the keyboard; returns it."""
    for _ in range(limit):
        node = focused(app)
        with contextlib.suppress(Exception):
            if node is not None and node.role == role and node.name == name:
                return node
        app.key("shift+Tab" if back else "Tab")
        # The key has been handled once the window answers again.
        wait_for(lambda: focused(app) is not None, what="a control to have the keyboard")
    raise AssertionError(f"Tab never reached the {role} named {name!r} (last: {focused(app)!r})")


def in_view(app, name):
    """Whether the bubble named `name` stands wholly between the tool bar
    and the input row."""
    top = app.find("tool bar", None).extents()
    bottom = app.input().extents()[1]
    for node in app.find_all("label", name):
        with contextlib.suppress(Exception):
            x, y, w, h = node.extents()
            if y >= top[1] + top[3] and y + h <= bottom:
                return True
    return False


def typed_message(peer):
    return peer.next_request().json()["messages"][-1]["content"]


class Typing(JourneyTest):
    """After a click in the messages the next keys go to the input."""

    def test_typing_after_copy_on_a_code_box_goes_to_the_input(self):
        self.peer.answer("chat", Reply.whole("Here it is."))
        app = self.start(chats=[conversation("show me code", MIXED)], settings={"streaming_enabled": False})
        app.set_clipboard("something else")
        app.click(app.button("Copy"))
        app.wait_clipboard(CODE)
        app.type("Show an image")
        wait_for(lambda: app.input().text() == "Show an image", what=f"the typing in the input ({app.input().text()!r})")
        app.key("Return")
        self.assertEqual(typed_message(self.peer), "Show an image")
        app.bubble("Here it is.")

    def test_typing_after_a_link_goes_to_the_input(self):
        self.peer.answer("chat", Reply.whole("Opened."))
        app = self.start(chats=[conversation("a link please", "See https://example.org/docs here")],
                         settings={"streaming_enabled": False})
        text = app.bubble("See https://example.org/docs here").children()[0]
        x, y, w, h = text.extents()
        # Over the address, a little after "See ".
        app.click((x + 60, y + h // 2))
        wait_for(lambda: app.urls_launched() == ["https://example.org/docs"],
                 what=f"the launcher to get the link (got {app.urls_launched()})")
        app.type("Thanks")
        app.key("Return")
        self.assertEqual(typed_message(self.peer), "Thanks")

    def test_a_click_in_text_keeps_its_selection_until_typing_goes_to_the_input(self):
        app = self.start(chats=[conversation("select me", "alpha beta gamma delta")])
        text = app.bubble("alpha beta gamma delta").children()[0]
        x, y, w, h = text.extents()
        app.drag((x + 1, y + h // 2), (x + w - 1, y + h // 2))
        # The selection made by the pointer is still there to copy.
        app.key("ctrl+c")
        app.wait_clipboard("alpha beta gamma delta")
        app.type("so what")
        wait_for(lambda: app.input().text() == "so what", what=f"the typing in the input ({app.input().text()!r})")
        # A click into the text and Enter: the input's text is sent.
        self.peer.answer("chat", Reply.whole("Because."))
        app.click(text)
        app.key("Return")
        self.assertEqual(typed_message(self.peer), "so what")

    def test_typing_after_a_message_action_and_the_picture_viewer_goes_to_the_input(self):
        app = self.start(chats=[conversation("a picture please", MIXED)])
        # The actions under a bubble show while the pointer is over it.
        bubble = app.settled(app.bubble("a picture please"))
        x, y, w, h = bubble.extents()
        app.move(x + w // 2, y + h // 2)
        copy = wait_for(lambda: [b for b in app.find_all("push button", "Copy message") if b.extents()[1] >= y + h],
                        what="the Copy message action under the question")[0]
        app.click(copy)
        app.wait_clipboard("a picture please")
        app.type("next")
        wait_for(lambda: app.input().text() == "next", what=f"the typing in the input ({app.input().text()!r})")

        app.click(app.find("image", "red box"))
        app.click(app.button("Close"))
        app.gone("push button", "Save image")
        app.type(" one")
        wait_for(lambda: app.input().text() == "next one", what=f"the typing in the input ({app.input().text()!r})")


class KeyboardOnly(JourneyTest):
    def test_a_walk_without_the_pointer(self):
        # Open a chat from the drawer, copy its code box, change a setting.
        chats = [conversation("When do I plant tulips?", "In autumn.", chat_id="a", title="Gardening",
                              created=1_700_000_000_000),
                 conversation("show me code", MIXED, chat_id="b", title="Coding", created=1_700_000_100_000)]
        app = self.start(chats=chats, current="a")
        app.bubble("In autumn.")
        app.set_clipboard("something else")

        tab_to(app, "push button", "Chat Topics")
        app.key("Return")
        app.find("panel", "Chats")
        tab_to(app, "list item", "Coding")
        app.key("Return")
        app.gone("panel", "Chats")
        wait_for(lambda: app.store.get("current_session_id") == "b", what="the switch to be stored")
        app.find("label", MIXED_SPOKEN)
        # The drawer gave the keys back to the input.
        wait_for(lambda: focused(app).name == "Type a message...", what="the input to have the keyboard")

        # Back from the input into the messages.
        tab_to(app, "push button", "Copy", back=True)
        app.key("Return")
        app.wait_clipboard(CODE)
        app.snack("Text copied to clipboard")

        tab_to(app, "push button", "Settings")
        app.key("Return")
        app.find("dialog", "Connection Settings")
        tab_to(app, "text", "Model Name")
        app.key("ctrl+a")
        app.type("tiny-model")
        tab_to(app, "push button", "Save")
        app.key("Return")
        app.gone("dialog", "Connection Settings")
        wait_for(lambda: app.store.get("model_name") == "tiny-model", what="the model name to be stored")
        # The dialog gave the keys back to the input.
        wait_for(lambda: focused(app).name == "Type a message...", what="the input to have the keyboard")

    def test_enter_works_the_token_fields_buttons(self):
        app = self.start()
        tab_to(app, "push button", "Token User Profile")
        app.key("Return")
        app.find("dialog", "Token User Profile")
        app.type("abc.def.ghi")
        toggle = next(role for role in ("toggle button", "push button", "check box")
                      if app.find_all(role, "Show token"))
        tab_to(app, toggle, "Show token")
        app.key("Return")
        # Shown: the field reads as plain text now, holding the token.
        wait_for(lambda: any(n.text() == "abc.def.ghi" for n in app.find_all("text")),
                 what="the token to show")
        # Tab leaves the shown field without writing into the token.
        tab_to(app, "push button", "Clear")
        self.assertTrue(any(n.text() == "abc.def.ghi" for n in app.find_all("text")))
        app.key("Return")
        wait_for(lambda: not any(n.text() == "abc.def.ghi" for n in app.find_all("text")),
                 what="the token to be cleared")
        app.key("Escape")
        app.gone("dialog", "Token User Profile")

    def test_a_row_menu_from_the_keyboard_renames_the_chat(self):
        chats = [conversation("q", "a", chat_id="a", title="Gardening", created=1_700_000_000_000),
                 conversation("q", "a", chat_id="b", title="Cooking", created=1_700_000_100_000)]
        app = self.start(chats=chats, current="b")
        app.key("ctrl+k")
        app.find("panel", "Chats")
        tab_to(app, "push button", "Options for " + ISOLATE.format("Gardening"))
        app.key("Return")
        app.find("menu item", "Rename")
        # Space and Enter choose an entry; the arrow keys move between them.
        app.key("Down")
        wait_for(lambda: focused(app).name == "Rename", what="the first entry to have the keyboard")
        app.key("Return")
        app.find("dialog", "Rename chat")
        app.key("ctrl+a")
        app.type("Garden plans")
        app.key("Return")
        app.gone("dialog", "Rename chat")
        wait_for(lambda: {c["id"]: c["title"] for c in app.store.chats()}.get("a") == "Garden plans",
                 what="the new title to be stored")
        # The keys are back in the drawer, which Escape closes; then in the input.
        app.find("list item", "Garden plans")
        app.key("Escape")
        app.gone("panel", "Chats")
        wait_for(lambda: focused(app).name == "Type a message...", what="the input to have the keyboard")

    def test_search_clear_and_open_a_found_chat_from_the_keyboard(self):
        chats = [conversation("q", "tulips in autumn", chat_id="a", title="Gardening", created=1_700_000_000_000),
                 conversation("q", "pears in wine", chat_id="b", title="Cooking", created=1_700_000_100_000)]
        app = self.start(chats=chats, current="a")
        app.key("ctrl+k")
        app.find("panel", "Chats")
        wait_for(lambda: focused(app).name == "Search chats...", what="the search field to have the keyboard")
        app.type("zzz")
        app.find("label", 'No chats found for "\u2068zzz\u2069"')
        tab_to(app, "push button", "Clear search")
        app.key("Return")
        wait_for(lambda: app.find("text", "Search chats...").text() == "", what="the search to be cleared")
        # Typing goes on in the field.
        app.type("pears")
        wait_for(lambda: [n.name for n in app.find_all("list item")] == ["Cooking"], what="only Cooking to be listed")
        tab_to(app, "list item", "Cooking")
        app.key("space")
        app.gone("panel", "Chats")
        wait_for(lambda: app.store.get("current_session_id") == "b", what="the switch to be stored")
        app.bubble("pears in wine")

    def test_tab_walks_the_messages_from_the_top_with_their_links_and_pictures(self):
        app = self.start(chats=[conversation("first question", "See https://example.org/a for more",
                                             "a picture?", f"![red box]({data_uri(PICTURE)})")])
        app.find("image", "red box")
        # Once round from the input, back to it.
        walked = []
        for _ in range(60):
            app.key("Tab")
            node = wait_for(lambda: focused(app), what="a control to have the keyboard")
            if node.name == "Type a message...":
                break
            walked.append((node.role, node.name))
        in_messages = [step for step in walked if step[0] in ("label", "link", "image")]
        self.assertEqual(in_messages, [("label", "first question"),
                                       ("label", "See https://example.org/a for more"),
                                       ("link", "https://example.org/a"),
                                       ("label", "a picture?"),
                                       ("label", "red box"),
                                       ("image", "red box")])
        # The walk goes on from the input row to the tool bar, then down the
        # messages: the order they stand in.
        for name in ("New Chat", "Settings", "Chat Topics"):
            self.assertIn(("push button", name), walked)
        self.assertLess(walked.index(("push button", "Chat Topics")), walked.index(("label", "first question")))
        self.assertLess(walked.index(("push button", "Tap to dictate a message")),
                        walked.index(("push button", "New Chat")))

        # Enter on a link opens it, on a picture opens the viewer.
        tab_to(app, "link", "https://example.org/a", back=True)
        app.key("Return")
        wait_for(lambda: app.urls_launched() == ["https://example.org/a"],
                 what=f"the launcher to get the link (got {app.urls_launched()})")
        tab_to(app, "image", "red box")
        app.key("Return")
        app.button("Save image")
        app.key("Escape")
        app.gone("push button", "Save image")
        wait_for(lambda: focused(app).name == "Type a message...", what="the input to have the keyboard")

    def test_page_keys_home_and_end_scroll_the_messages(self):
        contents = []
        for i in range(30):
            contents += [f"question {i}", f"answer {i}\nwith a second line\nand a third"]
        app = self.start(chats=[conversation(*contents)])
        app.bubble("answer 29\nwith a second line\nand a third")
        self.assertEqual(app.find_all("push button", "Scroll to latest message"), [])

        newest = "answer 29\nwith a second line\nand a third"
        oldest = "question 0"
        # From the input: Page Up leaves the newest message, Page Down comes back.
        app.key("Prior")
        app.button("Scroll to latest message")
        wait_for(lambda: not in_view(app, newest), what="the newest message to leave the view")
        app.key("Next")
        app.key("Next")
        app.gone("push button", "Scroll to latest message")
        wait_for(lambda: in_view(app, newest), what="the newest message to be back")

        # From a message: Home shows the oldest, End the newest.
        tab_to(app, "label", newest, back=True)
        app.key("Home")
        wait_for(lambda: in_view(app, oldest), what="the oldest message to come into view")
        self.assertFalse(in_view(app, newest))
        app.key("End")
        wait_for(lambda: in_view(app, newest), what="the newest message to come back into view")
        app.gone("push button", "Scroll to latest message")


class ScreenReader(JourneyTest):
    def test_messages_are_named_by_what_they_show_and_by_who_wrote_them(self):
        plain_picture = f"![]({data_uri(PICTURE)})"
        app = self.start(chats=[conversation("show me code", MIXED, "and a bare picture?", plain_picture)])
        app.find("label", "Picture")
        reply = app.find("label", MIXED_SPOKEN)
        self.assertNotIn("base64", reply.name)
        self.assertNotIn("```", reply.name)
        self.assertEqual(reply.acc.description, "Assistant Velmok")
        self.assertEqual(app.bubble("and a bare picture?").acc.description, "You")
        app.find("image", "red box")
        app.find("image", "Picture")

    def test_names_follow_the_language(self):
        german = texts("de")
        app = self.start(chats=[conversation("zeig ein Bild", "![](" + data_uri(PICTURE) + ")")],
                         settings={"app_language": "de"})
        picture = app.find("label", german["picture"])
        self.assertEqual(picture.acc.description, german["author_assistant"])
        self.assertEqual(app.bubble("zeig ein Bild").acc.description, german["author_you"])
        app.find("image", german["picture"])
        # The drawer and its rows' menus.
        app.click(app.button(german["chat_topics"]))
        app.find("panel", german["chats"])
        row = app.find("list item", "Stored chat")
        self.assertEqual([b.name for b in row.find_all("push button")],
                         [german["chat_options"].replace("{title}", ISOLATE.format("Stored chat"))])
        app.key("Escape")
        app.gone("panel", german["chats"])
        # The token toggle says what it does.
        app.click(app.button(german["token_profile"]))
        app.find("check box", german["show_token"])

    def test_the_drawer_and_its_rows_are_named(self):
        chats = [conversation("q", "a", chat_id="a", title="Gardening", created=1_700_000_000_000),
                 conversation("q", "a", chat_id="b", title="Cooking", created=1_700_000_100_000)]
        app = self.start(chats=chats, current="a")
        app.click(app.button("Chat Topics"))
        app.find("panel", "Chats")
        rows = sorted(app.find_all("list item"), key=lambda n: n.extents()[1])
        self.assertEqual([row.name for row in rows], ["Cooking", "Gardening"])
        for row in rows:
            buttons = [b.name for b in row.find_all("push button")]
            self.assertEqual(buttons, ["Options for " + ISOLATE.format(row.name)])
        app.find("text", "Search chats...")


if __name__ == "__main__":
    main()
