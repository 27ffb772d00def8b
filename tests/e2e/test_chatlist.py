"""The chat list drawer: open it, start, switch, search, rename, delete,
clear and export chats."""

import os
import re

from velmok_e2e import JourneyTest, chat, main, wait_for

DAY = 86_400_000


def three_chats():
    return [
        chat("a", "Gardening", [("user", "When do I plant tulips?"),
                                ("model", "Plant tulip bulbs in autumn, about six weeks before the ground freezes.")],
             created=1_700_000_000_000),
        chat("b", "Cooking", [("user", "A quick pear dessert?"),
                              ("model", "Poach the pears in red wine with a cinnamon stick.")],
             created=1_700_000_000_000 + DAY),
        chat("c", "Travel", [("user", "Trains from Lyon to Turin?"), ("model", "Yes, through the Fréjus tunnel.")],
             created=1_700_000_000_000 + 2 * DAY),
    ]


class ChatList(JourneyTest):
    def open_drawer(self):
        self.app.click(self.app.button("Chat Topics"))
        return self.app.find("panel", "Chats")

    def row_menu(self, title, entry):
        row = self.app.find("list item", title)
        self.app.click(row.find_all("push button")[0])
        self.app.click(self.app.find("menu item", entry))

    def test_open_switch_new_and_search(self):
        app = self.start(chats=three_chats(), current="c")
        app.bubble("Yes, through the Fréjus tunnel.")
        self.open_drawer()
        titles = [n.name for n in sorted(app.find_all("list item"), key=lambda n: n.extents()[1])]
        self.assertEqual(titles, ["Travel", "Cooking", "Gardening"])

        # A tap switches and closes the drawer; the chat is stored as current.
        app.click(app.find("list item", "Gardening"))
        app.gone("panel", "Chats")
        app.bubble("When do I plant tulips?")
        wait_for(lambda: app.store.get("current_session_id") == "a", what="the switch to be stored")

        # Search finds a chat by its messages and shows where.
        self.open_drawer()
        app.click(app.find("text", "Search chats..."))
        app.type("pear")
        wait_for(lambda: [n.name for n in app.find_all("list item")] == ["Cooking"], what="only Cooking to be listed")
        row = app.find("list item", "Cooking")
        snippets = [n.name for n in row.find_all("label")]
        self.assertIn("A quick pear dessert?", snippets)
        app.type("s in red")
        wait_for(lambda: "Poach the pears in red wine with a cinnamon stick." in
                 [n.name for n in app.find("list item", "Cooking").find_all("label")],
                 what="the snippet of the reply")
        app.click(app.button("Clear search"))
        wait_for(lambda: len(app.find_all("list item")) == 3, what="every chat to be listed again")
        app.type("no such words")
        app.find("label", 'No chats found for "\u2068no such words\u2069"')
        app.click(app.button("Clear search"))

        # The drawer's New Chat starts an empty chat.
        app.click(app.button("New Chat"))
        app.gone("panel", "Chats")
        app.gone("label", "When do I plant tulips?")
        wait_for(lambda: len(app.store.chats()) == 4, what="the new chat to be stored")

    def test_rename_delete_and_clear(self):
        # With the real transitions of the drawer, its menus and dialogs.
        app = self.start(chats=three_chats(), current="c", animations=True)
        self.open_drawer()
        self.row_menu("Cooking", "Rename")
        app.find("dialog", "Rename chat")
        field = app.find("text", "Chat topic")
        self.assertEqual(field.text(), "Cooking")
        app.key("ctrl+a")
        app.type("  Desserts  ")
        app.key("Return")
        app.find("list item", "Desserts")
        wait_for(lambda: {c["id"]: c["title"] for c in app.store.chats()}["b"] == "Desserts",
                 what="the new title to be stored")

        # Delete asks; Cancel keeps, Delete removes.
        self.row_menu("Gardening", "Delete")
        app.find("dialog", "Delete chat?")
        app.find("label", 'Delete "\u2068Gardening\u2069" permanently?')
        app.click(app.button("Cancel"))
        app.gone("dialog", "Delete chat?")
        app.find("list item", "Gardening")
        self.row_menu("Gardening", "Delete")
        app.click(app.button("Delete"))
        app.gone("list item", "Gardening")
        wait_for(lambda: sorted(c["id"] for c in app.store.chats()) == ["b", "c"], what="the deletion to be stored")

        # Clearing the current chat from the tool bar empties it and renames it.
        app.key("Escape")
        app.gone("panel", "Chats")
        app.click(app.button("Clear Chat"))
        app.click(app.button("Clear"))
        app.gone("label", "Yes, through the Fréjus tunnel.")
        # The dialog takes clicks until it has closed.
        app.gone("dialog", "Clear this chat?")
        self.open_drawer()
        app.find("list item", "New Chat")
        wait_for(lambda: {c["id"]: c for c in app.store.chats()}["c"]["messages"] == [],
                 what="the cleared chat to be stored")

    def test_export_writes_the_chat_to_a_file(self):
        app = self.start(chats=three_chats(), current="c")
        self.open_drawer()
        self.row_menu("Travel", "Save to file")
        proposed = app.save_as("Save chat history", "velmok_chat_", "travel.txt")
        self.assertRegex(proposed, r"^velmok_chat_\d{13}\.txt$")
        path = os.path.join(self.profile.path("home"), "travel.txt")
        wait_for(lambda: os.path.exists(path) and os.path.getsize(path) > 0, what="the export file")
        app.snack(f"Chat saved: \u2068{proposed}\u2069")
        with open(path, "rb") as f:
            text = f.read().decode("utf-8")
        lines = text.split("\n")
        self.assertEqual(lines[0], "Velmok AI — Chat Export")
        self.assertEqual(lines[1], "Topic: Travel")
        self.assertRegex(lines[2], r"^Exported: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d$")
        self.assertEqual(lines[3], "=" * 40)
        self.assertEqual("\n".join(lines[4:]), "\n[You]\nTrains from Lyon to Turin?\n\n[Velmok]\nYes, through the Fréjus tunnel.\n")
        self.assertTrue(re.match(r"^Velmok AI", text))

        # An empty chat has nothing to save.
        app.key("Escape")
        app.gone("panel", "Chats")
        app.click(app.button("New Chat"))
        self.open_drawer()
        self.row_menu("New Chat", "Save to file")
        app.snack("No messages to save.")
        self.assertEqual(app.find_all("dialog", "Save chat history"), [])


if __name__ == "__main__":
    main()
