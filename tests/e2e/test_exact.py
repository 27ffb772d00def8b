"""Stored texts come back exactly as they were stored, a U+FEFF at their start
included, and a save writes them back unchanged."""

from velmok_e2e import JourneyTest, Reply, chat, main, wait_for

MARK = "\ufeff"


class Exact(JourneyTest):
    def test_a_leading_byte_order_mark_survives_a_send_and_its_save(self):
        stored = chat(MARK + "A", MARK + "Marked title", [("user", MARK + "first question"),
                                                         ("model", MARK + "first answer")])
        self.peer.answer("chat", Reply.whole("second answer"))
        app = self.start(chats=[stored], current=MARK + "A", settings={"streaming_enabled": False})
        # Shown (and named) without the mark, which counts as white space.
        app.bubble("first answer")
        app.send("second question")

        body = self.peer.next_request().json()
        self.assertEqual(body["messages"][-1], {"role": "user", "content": "second question"})
        app.bubble("second answer")

        def saved():
            chats = app.store.chats()
            return chats if chats and len(chats[0]["messages"]) == 4 else None
        chats = wait_for(saved, what="the reply to be stored")
        self.assertEqual(len(chats), 1)
        self.assertEqual(chats[0]["id"], MARK + "A")
        self.assertEqual(chats[0]["title"], MARK + "Marked title")
        self.assertEqual([(m["role"], m["content"]) for m in chats[0]["messages"]],
                         [("user", MARK + "first question"), ("model", MARK + "first answer"),
                          ("user", "second question"), ("model", "second answer")])
        self.assertEqual(app.store.get("current_session_id"), MARK + "A")


if __name__ == "__main__":
    main()
