"""A store the program cannot use: it says so in a notice that stays until
dismissed and writes nothing over what is stored; a stored chat list that is
not kept as a text is put aside, not written over."""

import contextlib
import hashlib
import json
import os
import sqlite3
import subprocess

from velmok_e2e import JourneyTest, Reply, chat, main, texts, wait_for

EN = texts("en")


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def rows(path, prefix):
    """(key, kind, value) of every stored row whose key starts with `prefix`."""
    with contextlib.closing(sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=5)) as db:
        return db.execute("SELECT key, kind, value FROM preferences WHERE key LIKE ? ORDER BY key",
                          (prefix + "%",)).fetchall()


class StoreFailures(JourneyTest):
    def lock(self, path):
        """Makes `path` (a file or a folder) impossible for the program to
        change. Its owner may give a folder its rights back (the program does
        so to its data folder), so as root the file system's immutable flag
        is used; a plain user's read-only file does."""
        if os.geteuid() != 0:
            if os.path.isdir(path):
                self.skipTest("a folder its owner cannot write needs the immutable flag (run as root)")
            os.chmod(path, 0o444)
            self.addCleanup(os.chmod, path, 0o644)
            return
        if subprocess.run(["chattr", "+i", path], capture_output=True).returncode != 0:
            self.skipTest("this file system has no immutable flag")
        self.addCleanup(subprocess.run, ["chattr", "-i", path], capture_output=True)

    def notice(self, app):
        """The store notice: an alert that names the store's path."""
        path = app.store.path

        def look():
            found = [n for n in app.find_all("alert") if path in n.name]
            return found[0] if found else None
        return wait_for(look, what="the store notice")

    def no_notice(self, app):
        wait_for(lambda: not [n for n in app.find_all("alert") if app.store.path in n.name],
                 what="the store notice to go away")

    def dismiss(self, app, notice_text):
        notice = self.notice(app)
        self.assertEqual(notice.name, notice_text.replace("{p}", "\u2068" + app.store.path + "\u2069"))
        app.click(app.button(EN["dismiss"]))
        self.no_notice(app)

    def used_store(self, chats):
        """A store the program has used: started once on `chats` and closed."""
        app = self.start(chats=chats)
        app.bubble(chats[0]["messages"][-1]["content"])
        app.close()
        return app

    def test_a_store_of_garbage_is_told_and_left_as_it_is(self):
        app = self.start(start=False)
        with open(app.store.path, "wb") as f:
            f.write(b"\x00\x13garbage, not a database\xff" * 4000)
        for leftover in ("-wal", "-shm"):
            with contextlib.suppress(FileNotFoundError):
                os.remove(app.store.path + leftover)
        before = digest(app.store.path)
        app.start()
        self.notice(app)
        # A message still goes out (to the built-in server: the settings are
        # in the store) and its save fails again without a second notice.
        app.send("Kept in memory")
        app.bubble("Kept in memory")
        self.dismiss(app, EN["store_cannot_open"])
        app.close()
        self.assertEqual(digest(app.store.path), before)

    def test_a_read_only_data_folder_is_told_and_the_store_left_as_it_is(self):
        app = self.used_store([chat("a", "Stored chat", [("user", "Hello"), ("model", "Stored answer")])])
        folder = os.path.dirname(app.store.path)
        before = digest(app.store.path)
        self.lock(folder)
        app.start()
        self.dismiss(app, EN["store_cannot_open"])
        app.send("Typed while read-only")
        app.bubble("Typed while read-only")
        # Said once: a failing save does not bring the dismissed notice back.
        self.assertEqual([n for n in app.find_all("alert") if app.store.path in n.name], [])
        app.close()
        self.assertEqual(digest(app.store.path), before)

    def test_a_store_file_that_cannot_be_written_is_told_and_left_as_it_is(self):
        self.peer.answer("chat", Reply.whole("Answer that cannot be stored."))
        app = self.used_store([chat("a", "Stored chat", [("user", "Hello"), ("model", "Stored answer")])])
        before = digest(app.store.path)
        self.lock(app.store.path)
        app.start()
        # The stored chats and settings are read as usual.
        app.bubble("Stored answer")
        self.no_notice(app)
        app.send("Question to keep")
        app.bubble("Answer that cannot be stored.")
        self.dismiss(app, EN["store_cannot_write"])
        app.close()
        self.assertEqual(digest(app.store.path), before)

    def test_a_chat_list_stored_as_another_kind_is_kept_aside(self):
        stored = json.dumps([chat(i, f"Chat {i}", [("user", f"Question {i}")]) for i in ("a", "b", "c")],
                            separators=(",", ":"))
        app = self.start(start=False)
        with contextlib.closing(sqlite3.connect(app.store.path)) as db:
            db.execute("INSERT OR REPLACE INTO preferences(key, kind, value) VALUES ('chat_sessions', 'TEXT', ?)",
                       (stored,))
            db.commit()
        self.peer.answer("chat", Reply.whole("A new answer."))
        app.start()
        app.send("A new question")
        app.bubble("A new answer.")

        def stored_rows():
            found = rows(app.store.path, "chat_sessions")
            answered = any("A new answer." in json.dumps(c) for c in app.store.chats())
            return found if len(found) == 2 and answered else None
        (key, kind, value), (aside_key, aside_kind, aside_value) = wait_for(stored_rows, what="the chats to be stored")
        self.assertEqual((key, kind), ("chat_sessions", "text"))
        self.assertEqual([m["content"] for m in app.store.chats()[0]["messages"]], ["A new question", "A new answer."])
        self.assertRegex(aside_key, r"^chat_sessions_unreadable_\d{8}-\d{6}-\d{3}$")
        self.assertEqual((aside_kind, aside_value), ("TEXT", stored))


if __name__ == "__main__":
    main()
