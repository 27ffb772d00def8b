"""The actions under a message's bubble: copy it, ask again for the newest
reply, edit the newest message of the user."""

from velmok_e2e import JourneyTest, Reply, chat, main, wait_for


def conversation(*contents):
    """One stored chat whose messages alternate user, model."""
    messages = [("user" if i % 2 == 0 else "model", text) for i, text in enumerate(contents)]
    return [chat("c1", "Stored chat", messages)]


def stored_title(app):
    for stored in app.store.chats():
        if stored["id"] == app.store.get("current_session_id"):
            return stored["title"]
    return None


def action(app, bubble_text, name):
    """The action `name` under the bubble that says `bubble_text`, after the
    pointer has come over the bubble (the actions show on hover)."""
    bubble = app.bubble(bubble_text)
    x, y, w, h = app.settled(bubble).extents()
    app.move(x + w // 2, y + h // 2)
    below = [b for b in app.find_all("push button", name) if b.extents()[1] >= y + h]
    wait_for(lambda: below, what=f"the action {name!r} under {bubble_text!r}")
    return min(below, key=lambda b: b.extents()[1] - (y + h))


class MessageActions(JourneyTest):
    def test_copy_message_copies_the_whole_message(self):
        app = self.start(chats=conversation("first question", "An answer\n\nwith **two** parts."))
        app.set_clipboard("something else")
        app.click(action(app, "first question", "Copy message"))
        app.wait_clipboard("first question")
        app.snack("Text copied to clipboard")
        # The action does not cover the bubble's text.
        bubble = app.bubble("first question").extents()
        copy = action(app, "first question", "Copy message").extents()
        self.assertGreaterEqual(copy[1], bubble[1] + bubble[3])

    def test_regenerate_after_a_reply_asks_again_in_its_place(self):
        self.peer.answer("chat", Reply.whole("A better answer."))
        app = self.start(chats=conversation("earlier", "earlier reply", "the question", "a poor answer"),
                         current="c1", settings={"streaming_enabled": False})
        # Only the newest reply offers it.
        self.assertEqual(len(app.find_all("push button", "Regenerate")), 1)
        app.click(action(app, "a poor answer", "Regenerate"))

        body = self.peer.next_request().json()
        self.assertEqual(body["messages"], [{"role": "user", "content": "earlier"},
                                            {"role": "assistant", "content": "earlier reply"},
                                            {"role": "user", "content": "the question"}])
        app.bubble("A better answer.")
        app.gone("label", "a poor answer")
        wait_for(lambda: app.store.current_messages() == [("user", "earlier"), ("model", "earlier reply"),
                                                  ("user", "the question"), ("model", "A better answer.")],
                 what=f"the new answer stored in place of the old (stored: {app.store.current_messages()})")
        self.peer.assert_no_request()

    def test_regenerate_after_a_failure_notice_sends_the_question_again(self):
        self.peer.answer("chat", Reply.status_code(500), Reply.whole("Now it works."))
        app = self.start(settings={"streaming_enabled": False})
        app.send("will it fail?")
        first = self.peer.next_request()
        notice = wait_for(lambda: [m for m in app.messages() if m.startswith("Network Error: ")],
                          what="the failure notice")[0]
        wait_for(lambda: len(app.store.current_messages() or []) == 2, what="the notice to be stored")
        app.click(action(app, notice, "Regenerate"))

        again = self.peer.next_request()
        self.assertEqual(again.body, first.body)
        app.bubble("Now it works.")
        wait_for(lambda: app.store.current_messages() == [("user", "will it fail?"), ("model", "Now it works.")],
                 what=f"the answer stored in place of the notice (stored: {app.store.current_messages()})")
        self.assertEqual(app.messages(), ["will it fail?", "Now it works."])

    def test_edit_through_the_button_replaces_the_message_and_what_follows(self):
        self.peer.answer("chat", Reply.whole("Paris."))
        app = self.start(chats=conversation("capital of Frnace?", "I do not know that country."),
                         current="c1", settings={"streaming_enabled": False})
        app.click(action(app, "capital of Frnace?", "Edit message"))
        app.find("label", "Editing")
        wait_for(lambda: app.input().text() == "capital of Frnace?", what="the message in the input")
        # The cursor is at the end: what is typed goes after the text.
        app.key("BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace")
        app.type("France?")
        app.key("Return")

        body = self.peer.next_request().json()
        self.assertEqual(body["messages"], [{"role": "user", "content": "capital of France?"}])
        app.bubble("Paris.")
        app.gone("label", "Editing")
        wait_for(lambda: app.store.current_messages() == [("user", "capital of France?"), ("model", "Paris.")],
                 what=f"the edited chat to be stored (stored: {app.store.current_messages()})")
        self.assertEqual(app.messages(), ["capital of France?", "Paris."])
        # An edited first message names the chat as a first message does.
        wait_for(lambda: stored_title(app) == "capital of France?", what="the chat to be renamed")

    def test_up_arrow_edits_and_escape_or_cancel_leave_the_chat_as_it_was(self):
        before = [("user", "one"), ("model", "reply one"), ("user", "two"), ("model", "reply two")]
        app = self.start(chats=conversation(*[text for _, text in before]), current="c1")
        app.click(app.input())
        app.key("Up")
        app.find("label", "Editing")
        wait_for(lambda: app.input().text() == "two", what="the newest message in the input")
        app.key("Escape")
        app.gone("label", "Editing")
        wait_for(lambda: app.input().text() == "", what="the input to be empty again")

        app.key("Up")
        app.find("label", "Editing")
        app.click(app.button("Cancel"))
        app.gone("label", "Editing")
        self.assertEqual(app.input().text(), "")
        self.assertEqual(app.messages(), [text for _, text in before])
        self.assertEqual(app.store.current_messages(), before)
        self.peer.assert_no_request()

        # Up with text in the field moves nothing into it.
        app.type("draft")
        app.key("Up")
        self.assertEqual(app.input().text(), "draft")
        self.assertEqual(app.find_all("label", "Editing"), [])

    def test_an_edit_sent_through_up_arrow_drops_the_later_records(self):
        self.peer.answer("chat", Reply.whole("reply 2b"))
        app = self.start(chats=conversation("one", "reply one", "two", "reply two"), current="c1",
                         settings={"streaming_enabled": False})
        app.click(app.input())
        app.key("Up")
        wait_for(lambda: app.input().text() == "two", what="the newest message in the input")
        app.type(" again")
        app.key("Return")
        body = self.peer.next_request().json()
        self.assertEqual(body["messages"][-1], {"role": "user", "content": "two again"})
        self.assertEqual(len(body["messages"]), 3)
        app.bubble("reply 2b")
        wait_for(lambda: app.store.current_messages() == [("user", "one"), ("model", "reply one"),
                                                  ("user", "two again"), ("model", "reply 2b")],
                 what=f"the edited chat to be stored (stored: {app.store.current_messages()})")
        self.assertEqual(stored_title(app), "Stored chat")


if __name__ == "__main__":
    main()
