"""The three settings dialogs of the tool bar: what Save stores and what the
servers then see; Cancel, Escape and Reset Defaults."""

import base64
import json

from velmok_e2e import JourneyTest, Peer, holds, main, wait_for


def jwt(claims):
    def part(value):
        return base64.urlsafe_b64encode(json.dumps(value).encode()).decode().rstrip("=")
    return part({"alg": "HS256", "typ": "JWT"}) + "." + part(claims) + ".c2lnbmF0dXJl"


class Dialogs(JourneyTest):
    def replace_text(self, field, text):
        self.app.click(field)
        self.app.key("ctrl+a")
        self.app.key("BackSpace")
        if text:
            self.app.type(text)

    def test_connection_settings_save_cancel_escape_and_reset(self):
        other = Peer()
        self.addCleanup(other.close)
        app = self.start()
        original_port = self.peer.chat_port

        # Save: the next message goes to the new port with the new model.
        app.click(app.button("Settings"))
        app.find("dialog", "Connection Settings")
        self.assertEqual(app.find("text", "Host").text(), "127.0.0.1")
        self.assertEqual(app.find("text", "Port").text(), str(original_port))
        self.assertEqual(app.find("text", "Model Name").text(), "default")
        self.replace_text(app.find("text", "Port"), f" {other.chat_port} ")
        self.replace_text(app.find("text", "Model Name"), "  tiny-model ")
        app.click(app.button("Save"))
        app.gone("dialog", "Connection Settings")
        wait_for(lambda: app.store.get("port") == other.chat_port and app.store.get("model_name") == "tiny-model",
                 what="the new settings to be stored")
        app.send("which server?")
        self.assertEqual(other.next_request().json()["model"], "tiny-model")
        self.peer.assert_no_request(within=0.3)

        # Cancel and Escape change nothing.
        for close in ("Cancel", "Escape"):
            app.click(app.button("Settings"))
            app.find("dialog", "Connection Settings")
            self.replace_text(app.find("text", "Host"), "elsewhere.invalid")
            if close == "Cancel":
                app.click(app.button("Cancel"))
            else:
                app.key("Escape")
            app.gone("dialog", "Connection Settings")
            self.assertEqual(app.store.get("host"), "127.0.0.1")

        # Reset Defaults fills the fields; only Save would keep them.
        app.click(app.button("Settings"))
        app.find("dialog", "Connection Settings")
        self.assertEqual(app.find("text", "Host").text(), "127.0.0.1")
        app.click(app.button("Reset Defaults"))
        self.assertEqual(app.find("text", "Host").text(), "velmok.example")
        self.assertEqual(app.find("text", "Port").text(), "7869")
        self.assertEqual(app.find("text", "Model Name").text(), "default")
        app.click(app.button("Cancel"))
        app.gone("dialog", "Connection Settings")
        holds(lambda: (app.store.get("host"), app.store.get("port")) == ("127.0.0.1", other.chat_port),
              what="the stored server to stay")

    def test_upload_settings_switch_host_and_notices(self):
        app = self.start()
        app.click(app.button("RAG Upload Settings"))
        app.find("dialog", "RAG Upload Settings")
        switch = app.find("check box", "Enable file upload")
        app.click(switch)
        app.click(app.button("Save"))
        app.snack("RAG upload disabled — upload button hidden")
        wait_for(lambda: app.store.get("rag_enabled") is False, what="uploads to be stored off")
        # The fields were stored all the same.
        self.assertEqual(app.store.get("rag_port"), self.peer.upload_port)

        # On again, with an empty host: the default host is stored.
        app.click(app.button("RAG Upload Settings"))
        app.click(app.find("check box", "Enable file upload"))
        self.replace_text(app.find("text", "RAG Host"), "")
        self.replace_text(app.find("text", "RAG Model Name"), "indexer")
        app.click(app.button("Save"))
        app.snack(f"RAG upload configured: \u2068velmok.example\u2069:\u2068{self.peer.upload_port}\u2069 (model: \u2068indexer\u2069)")
        wait_for(lambda: (app.store.get("rag_enabled"), app.store.get("rag_host"), app.store.get("rag_model_name"))
                 == (True, "velmok.example", "indexer"), what="the upload settings to be stored")

        # Reset Defaults then Cancel keeps them; Escape too.
        app.click(app.button("RAG Upload Settings"))
        app.click(app.button("Reset Defaults"))
        self.assertEqual(app.find("text", "RAG Port").text(), "7870")
        self.assertEqual(app.find("text", "RAG Model Name").text(), "default")
        app.click(app.button("Cancel"))
        app.gone("dialog", "RAG Upload Settings")
        app.click(app.button("RAG Upload Settings"))
        self.replace_text(app.find("text", "RAG Port"), "1")
        app.key("Escape")
        app.gone("dialog", "RAG Upload Settings")
        holds(lambda: (app.store.get("rag_port"), app.store.get("rag_model_name"))
              == (self.peer.upload_port, "indexer"), what="the stored upload server to stay")

    def test_token_profile_pastes_decodes_and_sends_the_token(self):
        token = jwt({"sub": "user-42", "username": "Ada  Lovelace\nof London", "email": "ada@example.org",
                     "company": "Analytical", "exp": 4102444800})
        app = self.start()
        app.click(app.button("Token User Profile"))
        app.find("dialog", "Token User Profile")
        app.find("label", "No token saved. Add one in Settings.")
        app.set_clipboard(f"  {token}\n")
        app.click(app.button("Paste from clipboard"))
        app.find("label", "Subject (sub): user-42")
        # Claims are shown as written: runs of spaces and line feeds stay.
        app.find("label", "Username: Ada  Lovelace\nof London")
        app.find("label", "Company Name: Analytical")
        app.find("label", "Company: Analytical")
        app.find("label", "Token is valid")
        app.find("label", "No token? Get one at ")
        # Cancel drops it.
        app.click(app.button("Cancel"))
        app.gone("dialog", "Token User Profile")
        app.send("without a token")
        self.assertIsNone(self.peer.next_request().headers.get("Authorization"))

        # Save keeps it: requests carry it, trimmed, and it is there after a restart.
        app.click(app.button("Token User Profile"))
        app.click(app.button("Paste from clipboard"))
        app.find("label", "Subject (sub): user-42")
        app.click(app.button("Save"))
        app.gone("dialog", "Token User Profile")
        app.send("with the token")
        self.assertEqual(self.peer.next_request().headers.get("Authorization"), "Bearer " + token)
        self.assertIsNone(app.store.get("jwt_token"))
        app.restart()
        app.bubble("with the token")
        app.send("after a restart")
        self.assertEqual(self.peer.next_request().headers.get("Authorization"), "Bearer " + token)
        # Clear removes it for good.
        app.click(app.button("Token User Profile"))
        app.click(app.button("Clear"))
        app.find("label", "No token saved. Add one in Settings.")
        app.click(app.button("Save"))
        app.gone("dialog", "Token User Profile")
        app.send("cleared")
        self.assertIsNone(self.peer.next_request().headers.get("Authorization"))


if __name__ == "__main__":
    main()
