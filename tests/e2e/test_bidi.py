"""Values inside localized texts keep their own direction: an English title
in an Arabic question reads as one piece, and each row's menu button names
its chat."""

from velmok_e2e import JourneyTest, chat, main, texts

FSI = "\u2068"
PDI = "\u2069"
TITLE = "nail polish remover after feeding"


def chats():
    return [
        chat("a", TITLE, [("user", "Is it safe?"), ("model", "Ask a pharmacist first.")],
             created=1_700_000_000_000),
        chat("b", "Gardening", [("user", "When do I plant tulips?"), ("model", "In autumn.")],
             created=1_700_000_086_400),
    ]


class Bidi(JourneyTest):
    def open_drawer(self, words):
        self.app.click(self.app.button(words["chat_topics"]))
        return self.app.find("panel", words["chats"])

    def test_arabic_delete_question_isolates_the_english_title(self):
        ar = texts("ar")
        app = self.start(chats=chats(), current="b", settings={"app_language": "ar"})
        app.bubble("In autumn.")
        self.open_drawer(ar)
        row = app.find("list item", TITLE)
        app.click(row.find_all("push button")[0])
        app.click(app.find("menu item", ar["delete"]))
        app.find("dialog", ar["delete_chat_q"])
        question = ar["delete_chat_body"].replace("{title}", FSI + TITLE + PDI)
        label = app.find("label", question)
        self.assertIn(FSI + TITLE + PDI, label.name)
        # Cancel keeps the chat and its stored title, without any marks.
        app.click(app.button(ar["cancel"]))
        app.gone("dialog", ar["delete_chat_q"])
        self.assertEqual({c["id"]: c["title"] for c in app.store.chats()}["a"], TITLE)

    def check_row_menu_buttons(self, language):
        words = texts(language)
        app = self.start(chats=chats(), current="b", settings={"app_language": language})
        app.bubble("In autumn.")
        self.open_drawer(words)
        for title in (TITLE, "Gardening"):
            button = app.find("list item", title).find_all("push button")[0]
            self.assertEqual(button.name, words["chat_options"].replace("{title}", FSI + title + PDI))
        # The button found by its name opens that chat's menu.
        app.click(app.button(words["chat_options"].replace("{title}", FSI + "Gardening" + PDI)))
        app.find("menu item", words["rename"])

    def test_each_row_menu_button_names_its_chat_in_english(self):
        self.check_row_menu_buttons("en")

    def test_each_row_menu_button_names_its_chat_in_arabic(self):
        self.check_row_menu_buttons("ar")


if __name__ == "__main__":
    main()
