"""The server's models offered in the connection settings, and the desktop's
usual keys for the tool bar's actions."""

from velmok_e2e import JourneyTest, chat, holds, main, wait_for


def two_chats():
    return [chat("a", "Older chat", [("user", "hello"), ("model", "hi there")], created=1_700_000_000_000),
            chat("b", "Newer chat", [("user", "apples"), ("model", "and pears")], created=1_700_000_100_000)]


class Shortcuts(JourneyTest):
    def tooltip(self, action, expected):
        """Hovering `action` shows its tooltip with the key after the text."""
        self.app.move(*self.app.settled(self.app.button(action)).center())
        self.app.find(None, expected)

    def test_new_chat_and_settings_keys(self):
        app = self.start(chats=two_chats(), current="b")
        app.bubble("and pears")
        self.tooltip("New Chat", "New Chat (Ctrl+N)")
        self.tooltip("Settings", "Settings (Ctrl+,)")

        app.key("ctrl+n")
        app.gone("label", "and pears")
        wait_for(lambda: len(app.store.chats()) == 3, what="the new chat to be stored")
        self.assertNotIn(app.store.get("current_session_id"), ("a", "b"))

        app.key("ctrl+comma")
        app.find("dialog", "Connection Settings")
        # A modal dialog keeps the keys behind it from firing.
        app.key("ctrl+n")
        holds(lambda: len(app.store.chats()) == 3, what="no chat to be added behind the dialog")
        app.key("Escape")
        app.gone("dialog", "Connection Settings")

    def test_search_keys_open_the_chat_list_with_its_search_taking_the_keys(self):
        app = self.start(chats=two_chats(), current="b")
        app.bubble("and pears")
        self.tooltip("Chat Topics", "Chat Topics (Ctrl+K)")
        for keys in ("ctrl+k", "ctrl+f"):
            # Typing had gone to the message input before.
            app.click(app.input())
            app.key(keys)
            search = app.find("text", "Search chats...")
            app.type("older")
            wait_for(lambda: search.text() == "older", what="the typed text in the search field")
            self.assertEqual(app.input().text(), "")
            app.find("label", "Older chat")
            holds(lambda: not app.find_all("label", "Newer chat"), what="the other chat to stay filtered out")
            app.key("Escape")
            app.gone("text", "Search chats...")
            app.click(app.button("Chat Topics"))
            app.click(app.find("push button", "Clear search"))
            app.key("Escape")
            app.gone("text", "Search chats...")

    def test_quit_key_ends_the_program(self):
        app = self.start(chats=two_chats(), current="b")
        app.bubble("and pears")
        app.key("ctrl+q")
        wait_for(lambda: not app.alive(), what="the program to end")
        self.assertEqual(app.process.returncode, 0)


if __name__ == "__main__":
    main()
