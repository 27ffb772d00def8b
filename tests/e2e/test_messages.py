"""What the user does inside the messages: copy code, follow links, look at
and save pictures, select and copy text."""

import os
import threading

from velmok_e2e import JourneyTest, Reply, chat, data_uri, holds, main, png, wait_for

PICTURE = png(120, 80)
CODE = "def greet(name):\n    return f\"Hi {name}\"\n\nprint(greet('you'))"
MIXED = ("Here is the function:\n\n```python\n" + CODE + "\n```\n\nand a red box:\n\n"
         f"![red box]({data_uri(PICTURE)})\n\nThat is all.")


def conversation(*contents):
    """One stored chat whose messages alternate user, model."""
    messages = [("user" if i % 2 == 0 else "model", text) for i, text in enumerate(contents)]
    return [chat("c1", "Stored chat", messages)]


class InsideMessages(JourneyTest):
    def test_copy_on_a_code_box_copies_exactly_the_code(self):
        app = self.start(chats=conversation("show me code", MIXED))
        app.set_clipboard("something else")
        app.click(app.button("Copy"))
        app.wait_clipboard(CODE)
        app.snack("Text copied to clipboard")

    def test_a_link_click_reaches_the_launcher_and_a_long_press_on_it_only_copies(self):
        app = self.start(chats=conversation("a link please", "https://example.org/docs?page=2.",
                                            "and another", "www.example.com/start"))
        link = app.bubble("https://example.org/docs?page=2.").children()[0]
        # A long press on the link copies the message and opens nothing.
        app.press_and_hold(link)
        app.wait_clipboard("https://example.org/docs?page=2.")
        holds(lambda: app.urls_launched() == [], what="nothing to be opened")
        # A click opens it, without the full stop after it.
        x, y, w, h = link.extents()
        app.click((x + 20, y + h // 2))
        wait_for(lambda: app.urls_launched() == ["https://example.org/docs?page=2"],
                 what=f"the launcher to get the link (got {app.urls_launched()})")
        # An address found by its "www." opens over https.
        www = app.bubble("www.example.com/start").children()[0]
        x, y, w, h = www.extents()
        app.click((x + 20, y + h // 2))
        wait_for(lambda: app.urls_launched()[-1:] == ["https://www.example.com/start"],
                 what=f"the launcher to get the www link (got {app.urls_launched()})")

    def test_a_picture_opens_the_viewer_which_saves_and_closes(self):
        # With the viewer's real transitions.
        app = self.start(chats=conversation("a picture", MIXED), animations=True)
        picture = app.find("image", "red box")
        self.assertEqual(picture.extents()[2:], (120, 80))
        app.click(picture)
        viewer = app.find("dialog", "")
        app.click(app.button("Save image"))

        saved = os.path.join(self.profile.path("home"), "red.png")
        proposed = app.save_as("Save image", "velmok_image_", os.path.basename(saved))
        self.assertRegex(proposed, r"^velmok_image_\d{13}\.png$")
        wait_for(lambda: os.path.exists(saved) and open(saved, "rb").read() == PICTURE,
                 what="the picture to be written")
        app.snack(f"Image saved: \u2068{proposed}\u2069")

        # The viewer stayed open; its close button closes it.
        app.button("Close")
        app.click(app.button("Close"))
        app.gone("push button", "Save image")
        # A tap beside the picture closes it too.
        app.click(app.find("image", "red box"))
        app.button("Save image")
        app.click((60, 600))
        app.gone("push button", "Save image")
        del viewer
        # The program ends cleanly with the viewer open (checked as it closes).
        app.click(app.find("image", "red box"))
        app.button("Save image")

    def test_the_viewer_keeps_working_when_its_row_leaves_the_list(self):
        release = threading.Event()
        long_reply = ["line %d\n" % i for i in range(80)]
        self.peer.answer("chat", Reply.stream(long_reply, hold=release))
        app = self.start(chats=conversation("a picture", MIXED))
        app.send("now a long answer")
        self.peer.next_request()
        app.click(app.find("image", "red box"))
        app.button("Save image")
        # The reply pushes the picture's message out of the list.
        release.set()
        wait_for(lambda: not app.find_all("image", "red box"), what="the picture's row to leave the list")
        app.click(app.button("Save image"))
        saved = os.path.join(self.profile.path("home"), "kept.png")
        app.save_as("Save image", "velmok_image_", os.path.basename(saved))
        wait_for(lambda: os.path.exists(saved) and open(saved, "rb").read() == PICTURE,
                 what="the picture to be written")
        app.click(app.button("Close"))
        app.gone("push button", "Save image")

    def test_long_press_on_text_copies_the_whole_message(self):
        app = self.start(chats=conversation("copy me", MIXED))
        # The bubble is named by what it shows, not by its mark-up.
        bubble = app.find("label", lambda name: name.startswith("Here is the function:\npython\n"))
        first_text = bubble.children()[0]
        app.press_and_hold(first_text)
        app.wait_clipboard(MIXED)
        app.snack("Text copied to clipboard")
        # A long press on the code box belongs to the box: nothing is copied.
        app.set_clipboard("unchanged")
        code = [n for n in bubble.find_all("label") if n.text().replace("\u2029", "\n") == CODE][0]
        app.press_and_hold(code)
        holds(lambda: app.clipboard() == "unchanged", what="the clipboard to stay")

    def test_drag_selecting_text_then_ctrl_c_copies_the_selection(self):
        app = self.start(chats=conversation("select me", "alpha beta gamma delta"))
        text = app.bubble("alpha beta gamma delta").children()[0]
        x, y, w, h = text.extents()
        app.set_clipboard("before")
        app.drag((x + 1, y + h // 2), (x + w - 1, y + h // 2))
        app.key("ctrl+c")
        app.wait_clipboard("alpha beta gamma delta")

    def test_the_right_click_menu_selects_all_and_copies(self):
        # With the menu's real transitions.
        app = self.start(chats=conversation("menu", "one two three"), animations=True)
        text = app.bubble("one two three").children()[0]
        app.click(text, button=3)
        app.click(app.find("menu item", "Select All"))
        app.gone("menu item", "Select All")
        app.click(text, button=3)
        app.click(app.find("menu item", "Copy"))
        # Select All in a message's menu selects the whole chat.
        app.wait_clipboard("menu\n\none two three")
        app.gone("menu item", "Copy")
        # The program ends cleanly with the menu open (checked as it closes).
        app.click(text, button=3)
        app.find("menu item", "Copy")

    def test_the_right_click_menu_speaks_the_window_language(self):
        # Arabic and Japanese come from the toolkit's own catalogues (with
        # their mnemonics taken out); Qt has none for Thai.
        expected = {"ar": ("انسخ", "حدّد الكلّ"), "ja": ("コピー", "すべてを選択"),
                    "th": ("คัดลอก", "เลือกทั้งหมด")}
        app = None
        for language, (copy, select_all) in expected.items():
            with self.subTest(language=language):
                if app is None:
                    app = self.start(chats=conversation("menu", "one two three"),
                                     settings={"app_language": language})
                else:
                    app.close()
                    app.store.seed({"app_language": language})
                    app.start()
                app.click(app.bubble("one two three").children()[0], button=3)
                app.find("menu item", copy)
                app.click(app.find("menu item", select_all))
                app.gone("menu item", select_all)


if __name__ == "__main__":
    main()
