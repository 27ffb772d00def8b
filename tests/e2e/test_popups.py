"""A popup that starts to close takes no more input: a click made the moment
it is told to close (Escape, a choice) reaches what lies under the fading
popup, and a key pressed then reaches the popup below it. Each journey keeps
the real transitions and acts without waiting for anything after the key."""

from velmok_e2e import JourneyTest, Node, chat, main, wait_for


def two_chats():
    return [chat("a", "Older chat", [("user", "First question"), ("model", "First answer")]),
            chat("b", "Newer chat", [("user", "Second question"), ("model", "Second answer")],
                 created=1_700_000_100_000)]


class Popups(JourneyTest):
    def setUp(self):
        super().setUp()
        self.app = self.start(chats=two_chats(), current="b", animations=True)

    def test_a_click_right_after_a_dialog_closes_reaches_the_tool_bar(self):
        app = self.app
        app.click(app.button("Clear Chat"))
        app.find("dialog", "Clear this chat?")
        topics = app.settled(app.button("Chat Topics"))
        app.key("Escape")
        app.click(topics, settle=False)
        app.find("panel", "Chats")
        app.bubble("Second answer")

    def test_a_click_right_after_the_drawer_closes_reaches_what_it_covered(self):
        app = self.app
        # The drawer covers the tool bar's end, the Clear Chat button with it.
        clear = app.settled(app.button("Clear Chat"))
        app.click(app.button("Chat Topics"))
        drawer = app.settled(app.find("panel", "Chats"))
        x, _, w, _ = drawer.extents()
        self.assertTrue(x <= clear.center()[0] <= x + w, "the drawer covers Clear Chat")
        app.key("Escape")
        app.click(clear, settle=False)
        app.find("dialog", "Clear this chat?")

    def test_a_click_right_after_a_menu_closes_reaches_the_row_under_it(self):
        app = self.app
        app.click(app.button("Chat Topics"))
        app.settled(app.find("panel", "Chats"))
        newer = app.find("list item", "Newer chat")
        app.click(newer.find_all("push button")[0])
        menu = app.settled(app.find("menu item", "Rename"))
        older = app.settled(app.find("list item", "Older chat"))
        # A point of the older chat's row that the open menu covers.
        mx, my, mw, mh = menu.extents()
        ox, oy, ow, oh = older.extents()
        point = (max(mx, ox) + 4, max(my, oy) + 4)
        self.assertTrue(mx <= point[0] < mx + mw and oy <= point[1] < oy + oh, "the menu covers the row")
        app.key("Escape")
        app.click(point, settle=False)
        app.gone("panel", "Chats")
        app.bubble("First answer")
        wait_for(lambda: app.store.get("current_session_id") == "a", what="the switch to be stored")

    def test_a_key_right_after_a_dialog_closes_reaches_the_drawer_under_it(self):
        app = self.app
        app.click(app.button("Chat Topics"))
        app.settled(app.find("panel", "Chats"))
        self.open_row_menu("Older chat", "Delete")
        app.settled(app.find("dialog", "Delete chat?"))
        # Escape twice at once: the first closes the question, the second the drawer.
        app.key("Escape", settle=False)
        app.key("Escape", settle=False)
        app.gone("panel", "Chats")
        self.assertEqual(sorted(c["id"] for c in app.store.chats()), ["a", "b"])

    def open_row_menu(self, title, entry):
        row = self.app.find("list item", title)
        self.app.click(row.find_all("push button")[0])
        self.app.click(self.app.find("menu item", entry))

    def test_a_click_right_after_the_language_list_closes_reaches_save(self):
        app = self.app
        app.click(app.button("Token User Profile"))
        app.click(app.find("combo box", "Language"))
        german = app.settled(app.find("menu item", "Deutsch"))
        save = app.find("push button", "Save")
        lx, ly, lw, lh = Node(german.acc.parent).extents()
        sx, sy = save.center()
        self.assertTrue(lx <= sx < lx + lw and ly <= sy < ly + lh, "the open list covers Save")
        app.click(german)
        app.click(save, settle=False)
        app.gone("dialog", "Token User Profile")
        wait_for(lambda: app.store.get("app_language") == "de", what="German to be stored")


if __name__ == "__main__":
    main()
