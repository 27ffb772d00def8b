"""The program killed at any moment of sending, renaming, deleting or
starting loses nothing it had stored and leaves no chat half-written; after
a clean quit the chat list's key alone holds every chat.

VELMOK_KILLS sets how many kills the first journey makes (36 by default)."""

import contextlib
import json
import os
import random
import sqlite3
import subprocess
import time

from velmok_e2e import VELMOK, JourneyTest, Reply, chat, main, wait_for

KILLS = int(os.environ.get("VELMOK_KILLS", "36"))
REPLY = ["Stored ", "piece ", "by ", "piece, ", "to ", "the ", "end."]


def seeded_chats(count):
    return [chat(f"k{i}", f"Topic {i}", [("user", f"Question {i} " + "q" * (200 + 37 * i)),
                                          ("model", f"Answer {i} " + "a" * (300 + 53 * i))],
                 created=1_700_000_000_000 + i * 1000)
            for i in range(count)]


def raw_rows(path):
    """The chats' key as stored and the number of journal entries."""
    with contextlib.closing(sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=5)) as db:
        db.execute("BEGIN")
        row = db.execute("SELECT value FROM preferences WHERE key = 'chat_sessions'").fetchone()
        entries = db.execute("SELECT count(*) FROM journal").fetchone()[0]
    return (row[0] if row else None), entries


def launch(app):
    """Starts the program without waiting for its window."""
    app._log = open(app.log_path, "ab")
    app.process = subprocess.Popen([VELMOK], env=app.env, stdout=app._log, stderr=subprocess.STDOUT,
                                   start_new_session=True)


def without_times(chats):
    """The chats with their update times left out: every save stamps the
    current chat with the time."""
    return {c["id"]: {k: v for k, v in c.items() if k != "updatedAt"} for c in chats}


class StoreKills(JourneyTest):
    def open_drawer(self, app):
        app.click(app.button("Chat Topics"))
        return app.find("panel", "Chats")

    def close_drawer(self, app):
        app.key("Escape")
        app.gone("panel", "Chats")

    def row_menu(self, app, title, entry):
        row = app.find("list item", title)
        app.click(row.find_all("push button")[0])
        app.click(app.find("menu item", entry))

    def kill_soon(self, app, rng, longest):
        # The moment of the kill is what is tested, so it is drawn at random
        # rather than waited for.
        time.sleep(rng.uniform(0, longest))
        app.kill()

    def send(self, app, rng, round_):
        text = f"kill round {round_}"
        self.peer.answer("chat", Reply.stream(REPLY, piece_delay=rng.uniform(0.0, 0.06)))
        app.send(text)
        # The message is stored before the request goes out.
        request = self.peer.next_request()
        self.assertEqual(request.json()["messages"][-1]["content"], text)
        self.kill_soon(app, rng, 0.6)
        return text

    def visible_titles(self, app):
        return [n.name for n in app.find_all("list item")]

    def rename(self, app, rng, round_, chats):
        self.open_drawer(app)
        titles = {c["title"]: c["id"] for c in chats}
        target = rng.choice([t for t in self.visible_titles(app) if t in titles])
        new_title = f"Renamed {round_}"
        self.row_menu(app, target, "Rename")
        app.find("dialog", "Rename chat")
        app.key("ctrl+a")
        app.type(new_title)
        app.key("Return")
        app.find("list item", new_title)
        self.kill_soon(app, rng, 0.3)
        return titles[target], new_title

    def delete(self, app, rng, chats):
        self.open_drawer(app)
        titles = {c["title"]: c["id"] for c in chats}
        target = rng.choice([t for t in self.visible_titles(app) if t in titles])
        self.row_menu(app, target, "Delete")
        app.find("dialog", "Delete chat?")
        app.click(app.button("Delete"))
        app.gone("list item", target)
        self.kill_soon(app, rng, 0.3)
        return titles[target]

    def check_whole(self, before, after, allowed):
        """Every chat after the kill is as it was before, but for the chat
        the action changed, which `allowed` judges."""
        old, new = without_times(before), without_times(after)
        for chat_id, stored in new.items():
            if chat_id in old and stored == old[chat_id]:
                continue
            self.assertTrue(allowed(chat_id, old.get(chat_id), stored), f"chat {chat_id} is torn or foreign: {stored}")
        for chat_id in old.keys() - new.keys():
            self.assertTrue(allowed(chat_id, old[chat_id], None), f"chat {chat_id} was lost")

    def test_kills_during_sends_renames_deletes_and_starts_lose_nothing_stored(self):
        rng = random.Random(int(os.environ.get("VELMOK_KILL_SEED", "35")))
        chats = seeded_chats(40 + KILLS // 3)
        app = self.start(chats=chats, current="k0", start=False)
        figures = {"send": 0, "rename": 0, "delete": 0, "start": 0, "reply stored": 0, "journal left": 0}
        for round_ in range(KILLS):
            before = app.store.chats()
            action = ["send", "rename", "delete", "start"][round_ % 4]
            if action == "delete" and len(before) <= 3:
                action = "send"
            figures[action] += 1
            if action == "start":
                # Killed while starting: a journal left by the last kill is
                # being applied then.
                launch(app)
                self.kill_soon(app, rng, 0.8)
                self.assertEqual(without_times(app.store.chats()), without_times(before),
                                 "a kill during the start changed the stored chats")
                continue
            app.start()
            # Whatever the last kill left in the journal was folded before the
            # chats showed: the key alone holds them.
            text, entries = raw_rows(app.store.path)
            self.assertEqual(json.loads(text), before, "the start did not fold what the journal held")
            current = app.store.get("current_session_id")
            if action == "send":
                sent = self.send(app, rng, round_)

                def allowed(chat_id, old, new, sent=sent, current=current):
                    if chat_id != current or new is None or old is None:
                        return False
                    added = new["messages"][len(old["messages"]):]
                    if new["messages"][:len(old["messages"])] != old["messages"] or not added:
                        return False
                    if added[0] != {"role": "user", "content": sent}:
                        return False
                    reply = "".join(m["content"] for m in added[1:])
                    return len(added) <= 2 and "".join(REPLY).startswith(reply)
                after = app.store.chats()
                self.check_whole(before, after, allowed)
                # The message reported sent is stored, whatever else the kill cut.
                self.assertNotEqual(without_times(after)[current], without_times(before)[current])
                if len({c["id"]: c for c in after}[current]["messages"]) == \
                        len({c["id"]: c for c in before}[current]["messages"]) + 2:
                    figures["reply stored"] += 1
            elif action == "rename":
                chat_id, title = self.rename(app, rng, round_, before)

                def allowed(cid, old, new, chat_id=chat_id, title=title):
                    return cid == chat_id and old and new and dict(old, title=title) == new
                self.check_whole(before, app.store.chats(), allowed)
            else:
                chat_id = self.delete(app, rng, before)

                def allowed(cid, old, new, chat_id=chat_id):
                    return cid == chat_id and new is None
                self.check_whole(before, app.store.chats(), allowed)
            if raw_rows(app.store.path)[1]:
                figures["journal left"] += 1
        print(f"\nkills: {KILLS}, {figures}", flush=True)
        app.start()
        self.assertEqual(json.loads(raw_rows(app.store.path)[0]), app.store.chats())

    def test_a_clean_quit_leaves_every_chat_in_the_key_alone(self):
        chats = seeded_chats(6)
        self.peer.answer("chat", Reply.stream(REPLY))
        app = self.start(chats=chats, current="k2")
        app.send("Kept after quitting")
        app.bubble("".join(REPLY))
        wait_for(lambda: "".join(REPLY) in json.dumps(app.store.chats()), what="the reply to be stored")

        self.open_drawer(app)
        self.row_menu(app, "Topic 4", "Rename")
        app.find("dialog", "Rename chat")
        app.key("ctrl+a")
        app.type("Renamed before quitting")
        app.key("Return")
        app.find("list item", "Renamed before quitting")
        self.row_menu(app, "Topic 1", "Delete")
        app.click(app.button("Delete"))
        app.gone("list item", "Topic 1")
        wait_for(lambda: len(app.store.chats()) == 5, what="the deletion to be stored")
        # While the program runs, the changes sit in the journal.
        self.assertGreater(raw_rows(app.store.path)[1], 0)
        expected = app.store.chats()
        app.close()
        self.assertEqual(app.process.returncode, 0)

        text, entries = raw_rows(app.store.path)
        self.assertEqual(entries, 0)
        stored = json.loads(text)
        self.assertEqual(stored, expected)
        # In the compact form the key always had: what an older version reads.
        self.assertEqual(text, json.dumps(stored, ensure_ascii=False, separators=(",", ":")))
        by_id = {c["id"]: c for c in stored}
        self.assertNotIn("k1", by_id)
        self.assertEqual(by_id["k4"]["title"], "Renamed before quitting")
        self.assertEqual([m["content"] for m in by_id["k2"]["messages"]][-2:],
                         ["Kept after quitting", "".join(REPLY)])


if __name__ == "__main__":
    main()
