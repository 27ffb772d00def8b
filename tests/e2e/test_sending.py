"""Sending a message and getting the reply, as the user sees it."""

import threading

from velmok_e2e import JourneyTest, Reply, chat, main, wait_for


class Sending(JourneyTest):
    def test_type_and_enter_gets_a_streamed_reply(self):
        release = threading.Event()
        self.peer.answer("chat", Reply.stream(["Hello", ", ", "world", "!"], piece_delay=0.05, hold=release))
        app = self.start()
        app.send("  What is new?  ")

        request = self.peer.next_request()
        self.assertEqual(request.path, "/v1/chat/completions")
        body = request.json()
        self.assertTrue(body["stream"])
        self.assertEqual(body["messages"][-1], {"role": "user", "content": "What is new?"})
        # The question is on screen and stored before the answer comes.
        app.bubble("What is new?")
        app.find("label", "Velmok is thinking")
        self.assertEqual(app.store.current_messages(), [("user", "What is new?")])
        self.assertEqual(app.input().text(), "")

        release.set()
        app.bubble("Hello, world!")
        app.gone("label", "Velmok is thinking")
        wait_for(lambda: app.store.current_messages() == [("user", "What is new?"), ("model", "Hello, world!")],
                 what="the reply to be stored")

    def test_a_message_sent_while_the_keyring_answers_waits_for_the_stored_chats_and_settings(self):
        # The secure store takes its time (here: never answers, so the
        # program's own time limit ends the wait); meanwhile the window shows
        # and the user sends a message at once.
        chats = [chat(f"c{i}", f"Chat {i}",
                      [("user" if j % 2 == 0 else "model", f"Message {j} of chat {i}: " + " ".join(["words"] * 40))
                       for j in range(12)], created=1_700_000_000_000 + i)
                 for i in range(300)]
        self.peer.answer("chat", Reply.whole("Early answer."))
        app = self.start(chats=chats, current="c7",
                         settings={"model_name": "mine", "streaming_enabled": False},
                         extra_env=self.desktop.stalled_keyring_env())
        app.send("sent at once")
        # Nothing is stored or sent while the stored chats are not in.
        self.peer.assert_no_request(within=1.0)
        self.assertEqual(len(app.store.chats()), 300)

        body = self.peer.next_request(timeout=15).json()
        self.assertEqual(body["model"], "mine")
        self.assertFalse(body["stream"])
        self.assertEqual(body["messages"][-1], {"role": "user", "content": "sent at once"})
        # The question joined the stored chat on screen, after its history.
        self.assertEqual(body["messages"][-2]["content"], "Message 11 of chat 7: " + " ".join(["words"] * 40))
        app.bubble("Early answer.")

        def stored():
            kept = app.store.chats()
            return len(kept), [c for c in kept if c["id"] == "c7"][0]["messages"][-2:]
        wait_for(lambda: stored() == (300, [{"role": "user", "content": "sent at once"},
                                            {"role": "model", "content": "Early answer."}]),
                 what="the message and its answer to be stored with every chat")
        self.assertEqual((app.store.get("host"), app.store.get("port"), app.store.get("model_name"),
                          app.store.get("streaming_enabled")),
                         ("127.0.0.1", self.peer.chat_port, "mine", False))

    def test_a_large_history_is_kept_whole_when_the_window_closes_right_after_a_reply(self):
        # About 10 MB of chats: storing them takes a moment, which must
        # neither hold up the window nor be cut short by quitting.
        chats = [chat(f"c{i}", f"Chat {i}",
                      [("user" if j % 2 == 0 else "model", f"Chat {i}, message {j}: " + "Grüße, 世界! " * 120)
                       for j in range(8)], created=1_700_000_000_000 + i)
                 for i in range(800)]
        self.peer.answer("chat", Reply.whole("Kept."))
        app = self.start(chats=chats, current="c5", settings={"streaming_enabled": False})
        # Named by what it shows: without the space at its end.
        app.bubble(("Chat 5, message 7: " + "Grüße, 世界! " * 120).strip())
        app.send("keep this")
        self.assertEqual(self.peer.next_request().json()["messages"][-1],
                         {"role": "user", "content": "keep this"})
        app.bubble("Kept.")
        app.close()

        kept = app.store.chats()
        self.assertEqual(len(kept), 800)
        current = [c for c in kept if c["id"] == "c5"][0]
        self.assertEqual(current["messages"][-2:], [{"role": "user", "content": "keep this"},
                                                    {"role": "model", "content": "Kept."}])
        self.assertEqual(kept[799]["messages"][7]["content"], "Chat 799, message 7: " + "Grüße, 世界! " * 120)

    def test_the_send_button_sends_and_blank_input_sends_nothing(self):
        app = self.start()
        field = app.input()
        app.click(field)
        app.type("   ")
        # Blank input: the voice-mode button stays, Enter sends nothing.
        app.button("Voice mode: OFF — tap for continuous voice chat")
        app.key("Return")
        self.peer.assert_no_request(within=0.7)

        app.type("via the button")
        app.click(app.button("Send Message"))
        self.assertEqual(self.peer.next_request().json()["messages"][-1]["content"], "via the button")
        app.bubble("Hello from the peer.")
        # The input keeps the focus: the next message can be typed at once.
        app.type("second")
        app.key("Return")
        self.assertEqual(self.peer.next_request().json()["messages"][-1]["content"], "second")

    def test_a_whole_reply_in_static_mode(self):
        self.peer.answer("chat", Reply.whole("One **whole** answer."))
        app = self.start(settings={"streaming_enabled": False})
        app.button("Streaming disabled (static)")
        app.send("static please")
        self.assertFalse(self.peer.next_request().json()["stream"])
        app.bubble("One **whole** answer.")
        wait_for(lambda: app.store.current_messages() == [("user", "static please"), ("model", "One **whole** answer.")],
                 what="the reply to be stored")

    def test_a_refused_stream_falls_back_to_a_whole_reply_and_stays_static(self):
        self.peer.answer("chat", Reply.status_code(400, '{"error": "no streams"}'),
                         Reply.whole("Answered without streaming."))
        app = self.start()
        app.send("try streaming")
        self.assertTrue(self.peer.next_request().json()["stream"])
        self.assertFalse(self.peer.next_request().json()["stream"])
        app.bubble("Answered without streaming.")
        app.button("Streaming disabled (static)")
        wait_for(lambda: app.store.get("streaming_enabled") is False, what="static mode to be stored")
        # The next message goes out in static mode at once.
        self.peer.answer("chat", Reply.whole("Still static."))
        app.send("again")
        self.assertFalse(self.peer.next_request().json()["stream"])
        app.bubble("Still static.")
        self.assertIn("Attempt #2. Auto-switching to STATIC mode...", app.log())

    def test_two_failures_end_in_a_notice_and_streaming_stays_on(self):
        self.peer.answer("chat", Reply.status_code(500), Reply.status_code(500))
        app = self.start()
        app.send("anyone there?")
        self.peer.next_request()
        self.peer.next_request()
        notice = "Server connection error. Please try again later."
        app.bubble(notice)
        app.gone("label", "Velmok is thinking")
        app.button("Streaming enabled (Live)")
        wait_for(lambda: app.store.current_messages() == [("user", "anyone there?"), ("model", notice)],
                 what="the notice to be stored")
        self.assertIs(app.store.get("streaming_enabled"), True)

    def test_a_failure_in_static_mode_shows_the_error(self):
        self.peer.answer("chat", Reply.status_code(503))
        app = self.start(settings={"streaming_enabled": False})
        app.send("hello?")
        self.assertFalse(self.peer.next_request().json()["stream"])
        app.bubble("Network Error: HttpException: Server returned status code 503")
        # No second attempt.
        self.peer.assert_no_request(within=0.5)

    def test_an_endless_reply_ends_in_a_notice_and_the_window_keeps_working(self):
        # 80 MB of one JSON text that never ends: past the whole-body limit the
        # attempt fails with the limit in its text, and the next message works.
        endless = (b"x" * (1024 * 1024) for _ in range(80))
        self.peer.answer("chat", Reply(pieces=endless, chunked=False), Reply.whole("Back to normal."))
        app = self.start(settings={"streaming_enabled": False})
        app.send("flood me")
        self.peer.next_request()
        app.bubble("Network Error: Response body exceeds 64 MiB", timeout=60)
        app.send("and now?")
        self.peer.next_request()
        app.bubble("Back to normal.")

    def test_a_server_that_drops_the_request_gets_it_once(self):
        # Dropped after taking the request, before answering: Qt would send it
        # again on a fresh connection; the user asked once.
        self.peer.answer("chat", Reply(drop=True), Reply.whole("Asked twice."))
        app = self.start(settings={"streaming_enabled": False})
        app.send("only once")
        self.assertEqual(self.peer.next_request().json()["messages"][-1]["content"], "only once")
        wait_for(lambda: any(m.startswith("Network Error: ") for m in app.messages()),
                 what="the failure notice")
        self.peer.assert_no_request(within=1.0)
        self.assertNotIn("Asked twice.", app.messages())


if __name__ == "__main__":
    main()
