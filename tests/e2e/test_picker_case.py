"""The upload's file dialog lists files whose extensions are written in
capitals, and such a file goes to the upload server with its media type."""

import json
import os

from velmok_e2e import JourneyTest, Reply, main


class PickerCase(JourneyTest):
    TOKEN = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1cGxvYWRlciJ9.c2ln"
    # The host stands isolated from the sentence around it.
    UPLOAD = "Upload file to RAG (\u2068127.0.0.1\u2069)"

    def set_token(self, app):
        app.click(app.button("Token User Profile"))
        app.set_clipboard(self.TOKEN)
        app.click(app.button("Paste from clipboard"))
        app.click(app.button("Save"))
        app.gone("dialog", "Token User Profile")

    def pick(self, app, name):
        """Picks a file of the home folder in the open dialog."""
        app.click(app.find("label", name))
        app.click(app.button("Open"))

    def test_upper_case_pdf_and_jpg_are_listed_and_uploaded(self):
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
            app.click(app.button(self.UPLOAD))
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


if __name__ == "__main__":
    main()
