"""Values inside localized texts keep their own direction: an English title
in an Arabic question reads as one piece."""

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


if __name__ == "__main__":
    main()
