"""The server's models offered in the connection settings, and the desktop's
usual keys for the tool bar's actions."""

import json
import socket

from velmok_e2e import JourneyTest, Peer, Reply, chat, holds, main, wait_for


def two_chats():
    return [chat("a", "Older chat", [("user", "hello"), ("model", "hi there")], created=1_700_000_000_000),
            chat("b", "Newer chat", [("user", "apples"), ("model", "and pears")], created=1_700_000_100_000)]


def model_list(*ids):
    """A /v1/models answer as OpenAI's server writes it."""
    return Reply(body=json.dumps({"object": "list", "data": [
        {"id": name, "object": "model", "created": 1_715_367_049, "owned_by": "system"} for name in ids]}).encode())


def refusing_port():
    """A loopback port on which nothing listens."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class ServerModels(JourneyTest):
    MODELS = "Models on this server"

    def replace_text(self, field, text):
        self.app.click(field)
        self.app.key("ctrl+a")
        self.app.key("BackSpace")
        if text:
            self.app.type(text)

    def models_request(self, peer):
        request = peer.next_get()
        self.assertEqual(request.path, "/v1/models")
        return request

    def test_a_model_the_server_lists_is_picked_and_saved(self):
        self.peer.answer_get("/v1/models", model_list("gpt-4o", "llama 3 8B", "tiny"))
        other = Peer()
        self.addCleanup(other.close)
        other.answer_get("/v1/models", model_list("other-model"))
        app = self.start()

        app.click(app.button("Settings"))
        app.find("dialog", "Connection Settings")
        self.models_request(self.peer)
        # A port typed in: once the typing has paused, that server is asked.
        self.replace_text(app.find("text", "Port"), str(other.chat_port))
        self.models_request(other)
        app.click(app.button(self.MODELS))
        app.find(None, "other-model")
        self.assertEqual(app.find_all(None, "gpt-4o"), [])
        app.key("Escape")
        app.gone(None, "other-model")
        app.find("dialog", "Connection Settings")

        # Back to the first server, whose three names are offered in its order.
        self.replace_text(app.find("text", "Port"), str(self.peer.chat_port))
        self.models_request(self.peer)
        app.click(app.button(self.MODELS))
        offered = [app.find(None, name) for name in ("gpt-4o", "llama 3 8B", "tiny")]
        ys = [node.extents()[1] for node in offered]
        self.assertEqual(ys, sorted(ys))
        app.click(offered[1])
        app.gone(None, "tiny")
        wait_for(lambda: app.find("text", "Model Name").text() == "llama 3 8B", what="the picked name in the field")
        self.assertNotEqual(app.store.get("model_name"), "llama 3 8B")
        app.click(app.button("Save"))
        app.gone("dialog", "Connection Settings")
        wait_for(lambda: app.store.get("model_name") == "llama 3 8B", what="the picked model to be stored")
        self.assertEqual(app.store.get("port"), self.peer.chat_port)

        app.send("which model?")
        request = self.peer.next_request()
        self.assertEqual((request.method, request.path), ("POST", "/v1/chat/completions"))
        self.assertEqual(request.json()["model"], "llama 3 8B")

    def test_the_dialog_stays_usable_when_the_server_refuses(self):
        app = self.start(settings={"port": refusing_port()})
        app.click(app.button("Settings"))
        app.find("dialog", "Connection Settings")
        wait_for(lambda: "No model list from the server" in app.log(), what="the failed question in the log")
        self.assertEqual(app.find_all("push button", self.MODELS), [])
        # Typing a name and saving work as ever; no error is shown.
        self.replace_text(app.find("text", "Model Name"), "typed-model")
        app.click(app.button("Save"))
        app.gone("dialog", "Connection Settings")
        wait_for(lambda: app.store.get("model_name") == "typed-model", what="the typed model to be stored")

        # A server that answers without a list (404 here) is no different.
        app.click(app.button("Settings"))
        app.find("dialog", "Connection Settings")
        self.replace_text(app.find("text", "Port"), str(self.peer.chat_port))
        self.models_request(self.peer)
        holds(lambda: app.find_all("push button", self.MODELS) == [], what="no list to be offered")
        self.assertEqual(app.find("text", "Model Name").text(), "typed-model")
        app.click(app.button("Cancel"))
        app.gone("dialog", "Connection Settings")


class Shortcuts(JourneyTest):
    def tooltip(self, action, expected):
        """Hovering `action` shows its tooltip with the key after the text."""
        self.app.move(*self.app.settled(self.app.button(action)).center())
        self.app.find(None, expected)

    def test_new_chat_and_settings_keys(self):
        app = self.start(chats=two_chats(), current="b")
        app.bubble("and pears")
        self.tooltip("New Chat", "New Chat (Ctrl+N)")
        self.tooltip("Settings", "Settings (Ctrl+,)")

        app.key("ctrl+n")
        app.gone("label", "and pears")
        wait_for(lambda: len(app.store.chats()) == 3, what="the new chat to be stored")
        self.assertNotIn(app.store.get("current_session_id"), ("a", "b"))

        app.key("ctrl+comma")
        app.find("dialog", "Connection Settings")
        # A modal dialog keeps the keys behind it from firing.
        app.key("ctrl+n")
        holds(lambda: len(app.store.chats()) == 3, what="no chat to be added behind the dialog")
        app.key("Escape")
        app.gone("dialog", "Connection Settings")

    def test_search_keys_open_the_chat_list_with_its_search_taking_the_keys(self):
        app = self.start(chats=two_chats(), current="b")
        app.bubble("and pears")
        self.tooltip("Chat Topics", "Chat Topics (Ctrl+K)")
        for keys in ("ctrl+k", "ctrl+f"):
            # Typing had gone to the message input before.
            app.click(app.input())
            app.key(keys)
            search = app.find("text", "Search chats...")
            app.type("older")
            wait_for(lambda: search.text() == "older", what="the typed text in the search field")
            self.assertEqual(app.input().text(), "")
            app.find("label", "Older chat")
            holds(lambda: not app.find_all("label", "Newer chat"), what="the other chat to stay filtered out")
            app.key("Escape")
            app.gone("text", "Search chats...")
            app.click(app.button("Chat Topics"))
            app.click(app.find("push button", "Clear search"))
            app.key("Escape")
            app.gone("text", "Search chats...")

    def test_quit_key_ends_the_program(self):
        app = self.start(chats=two_chats(), current="b")
        app.bubble("and pears")
        app.key("ctrl+q")
        wait_for(lambda: not app.alive(), what="the program to end")
        self.assertEqual(app.process.returncode, 0)


if __name__ == "__main__":
    main()
