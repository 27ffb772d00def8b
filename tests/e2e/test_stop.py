"""Stopping a reply that is awaited or streaming, as the user does it."""

import json
import queue
import socket
import threading
import time

from velmok_e2e import JourneyTest, main, wait_for

# How soon the server must see its connection close once the user stopped.
CLOSE_WITHIN = 0.2


class WatchingPeer:
    """A chat server on 127.0.0.1 that answers each request with a few
    streamed pieces (or nothing at all), then keeps the connection open and
    notes the moment the program closes it."""

    def __init__(self):
        self.server = socket.create_server(("127.0.0.1", 0))
        self.requests = queue.Queue()
        self.closed = queue.Queue()
        self._replies = queue.Queue()
        threading.Thread(target=self._accept, daemon=True).start()

    @property
    def chat_port(self):
        return self.server.getsockname()[1]

    upload_port = chat_port

    def answer(self, pieces):
        """The next request gets these pieces, or no answer when None."""
        self._replies.put(pieces)

    def _accept(self):
        while True:
            try:
                conn, _ = self.server.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        with conn:
            data = b""
            while b"\r\n\r\n" not in data:
                got = conn.recv(65536)
                if not got:
                    return
                data += got
            head, _, body = data.partition(b"\r\n\r\n")
            length = 0
            for line in head.split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value)
            while len(body) < length:
                body += conn.recv(65536)
            self.requests.put(json.loads(body))
            try:
                pieces = self._replies.get_nowait()
            except queue.Empty:
                pieces = None
            if pieces is not None:
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                             b"Transfer-Encoding: chunked\r\n\r\n")
                for piece in pieces:
                    event = ("data: " + json.dumps({"choices": [{"delta": {"content": piece}}]})
                             + "\n\n").encode()
                    conn.sendall(b"%x\r\n%s\r\n" % (len(event), event))
            # Neither the end of the reply nor a close: only the program ends it.
            while True:
                try:
                    if not conn.recv(65536):
                        break
                except OSError:
                    break
            self.closed.put(time.monotonic())

    def next_request(self, timeout=10):
        return self.requests.get(timeout=timeout)

    def assert_no_request(self, within=1.0):
        try:
            request = self.requests.get(timeout=within)
        except queue.Empty:
            return
        raise AssertionError(f"unexpected request {request}")

    def close(self):
        self.server.close()


def stored_messages(app):
    current = app.store.get("current_session_id")
    for chat in app.store.chats():
        if chat["id"] == current:
            return [(m["role"], m["content"]) for m in chat["messages"]]
    return None


class Stop(JourneyTest):
    def setUp(self):
        super().setUp()
        self.watching = WatchingPeer()
        self.addCleanup(self.watching.close)

    def start_app(self):
        return self.start(peer=self.watching, settings={"streaming_enabled": True})

    def assert_closed_soon(self, since):
        try:
            closed_at = self.watching.closed.get(timeout=5)
        except queue.Empty:
            raise AssertionError("the server never saw its connection close") from None
        self.assertLess(closed_at - since, CLOSE_WITHIN, "the connection closed too late")

    def assert_stopped_well(self, app, expected):
        app.gone("push button", "Stop")
        app.gone("label", "Velmok is thinking")
        wait_for(lambda: stored_messages(app) == expected, what="the chat to be stored as it was stopped")
        # Not a failure: no retry, no notice, and streaming stays on.
        self.watching.assert_no_request(within=1.0)
        self.assertEqual(stored_messages(app), expected)
        self.assertEqual(app.messages(), [content for _, content in expected])
        app.button("Streaming enabled (Live)")
        self.assertNotEqual(app.store.get("streaming_enabled"), False)

    def test_stop_while_the_reply_is_awaited(self):
        self.watching.answer(None)
        app = self.start_app()
        app.send("Are you there?")
        self.watching.next_request()
        thinking = app.find("label", "Velmok is thinking")
        stop = app.settled(app.button("Stop"))
        # Beside the indicator: on its row, after it.
        tx, ty, tw, th = thinking.extents()
        sx, sy, sw, sh = stop.extents()
        self.assertGreaterEqual(sx, tx + tw)
        self.assertLess(sy, ty + th)
        self.assertGreater(sy + sh, ty)
        point = stop.center()
        since = time.monotonic()
        app.click(point, settle=False)
        self.assert_closed_soon(since)
        self.assert_stopped_well(app, [("user", "Are you there?")])

    def test_stop_while_the_reply_streams(self):
        # One piece: a bubble's accessible name follows its text only once the
        # reply ends, so the piece on screen is all that arrived.
        self.watching.answer(["Once upon a time there"])
        app = self.start_app()
        app.send("Tell me a story")
        self.watching.next_request()
        bubble = app.bubble("Once upon a time there")
        app.gone("label", "Velmok is thinking")
        stop = app.settled(app.button("Stop"))
        # Under the growing reply.
        _, by, _, bh = bubble.extents()
        self.assertGreaterEqual(stop.extents()[1], by + bh)
        # And above the input row, where it can be seen.
        self.assertLessEqual(stop.extents()[1] + stop.extents()[3], app.input().extents()[1])
        point = stop.center()
        since = time.monotonic()
        app.click(point, settle=False)
        self.assert_closed_soon(since)
        self.assert_stopped_well(app, [("user", "Tell me a story"), ("model", "Once upon a time there")])

    def test_escape_in_the_input_field_stops_the_reply(self):
        self.watching.answer(["Half an answer"])
        app = self.start_app()
        app.send("Question")
        self.watching.next_request()
        app.bubble("Half an answer")
        app.button("Stop")
        app.settled()
        since = time.monotonic()
        app.key("Escape", settle=False)
        self.assert_closed_soon(since)
        self.assert_stopped_well(app, [("user", "Question"), ("model", "Half an answer")])
        # The field still takes the next message, which goes out as usual.
        self.watching.answer(["Next one"])
        app.send("Again")
        body = self.watching.next_request()
        self.assertTrue(body["stream"])
        self.assertEqual(body["messages"][-1], {"role": "user", "content": "Again"})
        app.bubble("Next one")


if __name__ == "__main__":
    main()
