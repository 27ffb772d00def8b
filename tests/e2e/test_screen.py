"""The rest of the chat screen: the language and its direction, the jump to
the newest message, the voice buttons and the upload."""

import base64
import json
import os
import threading

from velmok_e2e import JourneyTest, Reply, chat, main, texts, wait_for


def long_chat(count=60):
    messages = []
    for i in range(count):
        messages.append(("user" if i % 2 == 0 else "model", f"Message number {i}"))
    return [chat("long", "Long chat", messages)]


class Screen(JourneyTest):
    def test_switching_to_arabic_mirrors_the_window_and_dialogs_and_back(self):
        # With the real transitions of the dialog and the language list.
        app = self.start(animations=True)
        title_x = app.find("label", "Velmok AI").extents()[0]
        self.assertLess(title_x, app.button("New Chat").extents()[0])

        app.click(app.button("Token User Profile"))
        app.click(app.find("combo box", "Language"))
        app.click(app.find("menu item", "العربية"))
        app.click(app.button("Save"))
        app.gone("dialog", "Token User Profile")
        wait_for(lambda: app.store.get("app_language") == "ar", what="Arabic to be stored")

        # Right to left: the actions stand left of the title.
        ar = texts("ar")
        # The window is laid out again after the names changed: wait for it.
        wait_for(lambda: app.button(ar["new_chat"]).extents()[0] < app.find("label", "Velmok AI").extents()[0],
                 what="the actions to stand left of the title")
        # A dialog follows: Save comes before Cancel, from the left.
        app.click(app.button(ar["settings"]))
        dialog = app.find("dialog", ar["conn_settings"])
        save = dialog.find_all("push button", ar["save"])[0]
        cancel = dialog.find_all("push button", ar["cancel"])[0]
        self.assertLess(save.extents()[0], cancel.extents()[0])
        app.key("Escape")
        app.gone("dialog", ar["conn_settings"])

        # The chat list comes from the left, its rows mirrored: the row's
        # menu at its left end, the chat's icon well inside its right edge.
        app.click(app.button(ar["chat_topics"]))
        drawer = app.settled(app.find("panel", ar["chats"]))
        row = drawer.find_all("list item")[0]
        row_x, _, row_w, _ = row.extents()
        self.assertLess(row_x, self.app.frame.extents()[2] / 2)
        title = row.find_all("label")[0]
        title_x, _, title_w, _ = title.extents()
        menu_x = row.find_all("push button")[0].extents()[0]
        self.assertLess(menu_x, title_x)
        # Padding, icon and spacing between the title and the row's edge.
        self.assertGreaterEqual(row_x + row_w - (title_x + title_w), 44)
        app.key("Escape")
        app.gone("panel", ar["chats"])

        # And back to English, left to right.
        app.click(app.button(ar["token_profile"]))
        app.click(app.find("combo box", ar["language"]))
        app.click(app.find("menu item", "English"))
        app.click(app.button(ar["save"]))
        wait_for(lambda: app.find("label", "Velmok AI").extents()[0] < app.button("New Chat").extents()[0],
                 what="the title to stand left of the actions again")
        wait_for(lambda: app.store.get("app_language") == "en", what="English to be stored")

    def test_the_jump_button_appears_when_scrolled_away_and_brings_the_newest_back(self):
        app = self.start(chats=long_chat())
        app.bubble("Message number 59")
        self.assertEqual(app.find_all("push button", "Scroll to latest message"), [])
        field_x, field_y, _, _ = app.input().extents()
        app.move(500, 300)
        for _ in range(15):
            app.xdotool("click", 4)
        jump = app.button("Scroll to latest message")
        wait_for(lambda: not app.find_all("label", "Message number 59"), what="the newest message to leave the view")
        app.click(jump)
        app.bubble("Message number 59")
        app.gone("push button", "Scroll to latest message")

    def test_the_voice_buttons_only_say_they_are_not_available(self):
        app = self.start()
        app.click(app.button("Tap to dictate a message"))
        app.snack("Voice input is only available on Android/iOS")
        app.click(app.button("Voice mode: OFF — tap for continuous voice chat"))
        app.snack("Voice input is only available on Android/iOS")
        # A draft stays as it is.
        app.click(app.input())
        app.type("half a thought")
        app.click(app.button("Tap to dictate a message"))
        app.snack("Voice input is only available on Android/iOS")
        self.assertEqual(app.input().text(), "half a thought")
        self.peer.assert_no_request(within=0.3)


class Upload(JourneyTest):
    TOKEN = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1cGxvYWRlciJ9.c2ln"

    def set_token(self, app):
        app.click(app.button("Token User Profile"))
        app.set_clipboard(self.TOKEN)
        app.click(app.button("Paste from clipboard"))
        app.click(app.button("Save"))
        app.gone("dialog", "Token User Profile")

    def pick(self, app, name):
        """Picks a file of the home folder in the open dialog."""
        entry = app.find("label", name)
        app.click(entry)
        app.click(app.button("Open"))

    def test_a_picked_file_goes_to_the_upload_server_and_its_answer_to_the_chat(self):
        document = "Quarterly notes\nÜberall gültig.\n".encode("utf-8")
        with open(os.path.join(self.profile.path("home"), "notes.txt"), "wb") as f:
            f.write(document)
        answer = threading.Event()
        self.peer.answer("upload", Reply(body=json.dumps({"message": "Indexed 3 words.",
                                                           "extracted_words": 3}).encode(),
                                         hold=answer))
        app = self.start(settings={"rag_model_name": "indexer"})
        # No token, no upload button.
        self.assertEqual(app.find_all("push button", "Upload file to RAG (\u2068127.0.0.1\u2069)"), [])
        self.set_token(app)
        app.click(app.button("Upload file to RAG (\u2068127.0.0.1\u2069)"))
        self.pick(app, "notes.txt")

        request = self.peer.next_request("upload")
        self.assertEqual(request.path, "/upload-document/")
        self.assertEqual(request.headers.get("Authorization"), "Bearer " + self.TOKEN)
        parts = request.multipart()
        self.assertEqual([p[0] for p in parts], ["model", "file"])
        self.assertEqual(parts[0][3], b"indexer")
        self.assertEqual(parts[1][1:], ("notes.txt", "text/plain", document))
        # While the server thinks, the progress bar shows (the toolkit's
        # bridge does not read out its value).
        app.find("progress bar", "Upload file to RAG (\u2068127.0.0.1\u2069)")
        answer.set()
        app.gone("progress bar", "Upload file to RAG (\u2068127.0.0.1\u2069)")
        app.bubble("📎 Uploaded file: notes.txt")
        app.bubble("Indexed 3 words.")
        wait_for(lambda: [m["content"] for c in app.store.chats() for m in c["messages"]]
                 == ["📎 Uploaded file: notes.txt", "Indexed 3 words."], what="the upload's records to be stored")

    def test_upper_case_pdf_and_jpg_are_listed_and_uploaded(self):
        # The dialog's extensions match in any letter case.
        files = {"Report.PDF": b"%PDF-1.4 quarterly report", "IMG_0001.JPG": b"\xff\xd8\xff\xe0 not a real photo"}
        for name, data in files.items():
            with open(os.path.join(self.profile.path("home"), name), "wb") as f:
                f.write(data)
        for words in (2, 5):
            self.peer.answer("upload", Reply(body=json.dumps({"message": f"Indexed {words} words.",
                                                               "extracted_words": words}).encode()))
        app = self.start()
        self.set_token(app)

        expected = [("Report.PDF", "application/pdf"), ("IMG_0001.JPG", "image/jpeg")]
        for name, media_type in expected:
            app.click(app.button("Upload file to RAG (\u2068127.0.0.1\u2069)"))
            # Both files stand in the dialog's list, whichever is picked.
            for listed in files:
                app.find("label", listed)
            self.pick(app, name)
            request = self.peer.next_request("upload")
            parts = request.multipart()
            self.assertEqual([p[0] for p in parts], ["model", "file"])
            self.assertEqual(parts[1][1:], (name, media_type, files[name]))
            app.bubble(f"📎 Uploaded file: {name}")

        app.bubble("Indexed 2 words.")
        app.bubble("Indexed 5 words.")

    def test_a_refused_upload_shows_its_notice_and_changes_nothing(self):
        with open(os.path.join(self.profile.path("home"), "scan.pdf"), "wb") as f:
            f.write(b"%PDF-1.4 not really")
        self.peer.answer("upload", Reply.status_code(500, json.dumps({"detail": "No text layer"})))
        app = self.start()
        self.set_token(app)
        app.click(app.button("Upload file to RAG (\u2068127.0.0.1\u2069)"))
        self.pick(app, "scan.pdf")
        self.peer.next_request("upload")
        app.snack("Upload failed: \u2068HttpException: HTTP 500: No text layer\u2069")
        self.assertEqual(app.messages(), [])
        self.assertEqual(app.store.chats(), [])


if __name__ == "__main__":
    main()
