"""The tool bar's actions, one after the other, as a new user tries them."""

import time

from velmok_e2e import JourneyTest, chat, holds, main, wait_for


def two_chats():
    return [chat("a", "Older chat", [("user", "hello"), ("model", "hi there")], created=1_700_000_000_000),
            chat("b", "Newer chat", [("user", "apples"), ("model", "and pears")], created=1_700_000_100_000)]


class ToolBar(JourneyTest):
    def test_every_action_in_order(self):
        app = self.start(chats=two_chats(), current="b")
        app.bubble("and pears")

        # New chat: an empty chat becomes current and is stored.
        app.click(app.button("New Chat"))
        app.gone("label", "and pears")
        wait_for(lambda: len(app.store.chats()) == 3, what="the new chat to be stored")
        self.assertNotIn(app.store.get("current_session_id"), ("a", "b"))
        # On an empty chat it only says so.
        app.click(app.button("New Chat"))
        app.snack("You're already in a new empty chat.")
        holds(lambda: len(app.store.chats()) == 3, what="no chat to be added")

        # Streaming: icon, notice and stored value follow each press.
        app.click(app.button("Streaming enabled (Live)"))
        app.button("Streaming disabled (static)")
        app.snack("Streaming disabled (static)")
        wait_for(lambda: app.store.get("streaming_enabled") is False, what="static mode to be stored")
        app.snack_gone("Streaming disabled (static)")
        # Two quick presses: each notice gets its whole second, in order.
        # The first notice cannot come before the first press, and the second
        # waits out the first's second: however slow the presses are, the
        # second shows a second or more after the first press.
        toggle = app.button("Streaming disabled (static)")
        before_presses = time.monotonic()
        app.click(toggle)
        app.click(toggle)
        app.snack("Streaming enabled (Live)")
        app.snack("Streaming disabled (static)", timeout=3)
        self.assertGreater(time.monotonic() - before_presses, 0.95)
        app.button("Streaming disabled (static)")
        wait_for(lambda: app.store.get("streaming_enabled") is False, what="the last value to be stored")

        # The three dialogs open and close with Escape.
        for action, title in (("Token User Profile", "Token User Profile"),
                              ("Settings", "Connection Settings"),
                              ("RAG Upload Settings", "RAG Upload Settings")):
            app.click(app.button(action))
            app.find("dialog", title)
            app.key("Escape")
            app.gone("dialog", title)

        # Clear on an empty chat does nothing.
        app.click(app.button("Clear Chat"))
        holds(lambda: app.find_all("dialog", "Clear this chat?") == [], what="no question to be asked")

        # The chat list opens with the three chats.
        app.click(app.button("Chat Topics"))
        app.find("list item", "Newer chat")
        app.find("list item", "Older chat")
        app.find("list item", "New Chat")
        app.key("Escape")
        app.gone("panel", "Chats")

        # The program ends cleanly with a dialog open (checked as it closes).
        app.click(app.button("Settings"))
        app.find("dialog", "Connection Settings")

    def test_clear_asks_first_from_a_fresh_start(self):
        app = self.start(chats=two_chats(), current="b")
        app.bubble("and pears")
        # Cancel keeps the chat.
        app.click(app.button("Clear Chat"))
        app.find("dialog", "Clear this chat?")
        app.find("label", "This will delete all messages in the current chat.")
        app.click(app.button("Cancel"))
        app.gone("dialog", "Clear this chat?")
        app.bubble("and pears")
        # Escape keeps it too.
        app.click(app.button("Clear Chat"))
        app.find("dialog", "Clear this chat?")
        app.key("Escape")
        app.gone("dialog", "Clear this chat?")
        app.bubble("and pears")
        # Clear empties it, renames it and stores that.
        app.click(app.button("Clear Chat"))
        app.find("dialog", "Clear this chat?")
        app.click(app.button("Clear"))
        app.gone("label", "and pears")
        def cleared():
            chats = {c["id"]: c for c in app.store.chats()}
            return chats["b"]["messages"] == [] and chats["b"]["title"] == "New Chat" and len(chats["a"]["messages"]) == 2
        wait_for(cleared, what="the cleared chat to be stored")
        self.assertNotIn("binding loop", app.log())


if __name__ == "__main__":
    main()
