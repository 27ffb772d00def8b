"""A large stored history: right after start the user searches it and
switches between its chats, and nothing of it is lost on the way."""

import hashlib
import json
import random

from velmok_e2e import JourneyTest, chat, main, wait_for

CHATS = 2000
DAY = 86_400_000
START = 1_700_000_000_000
# Words without a "z", so that the planted word is the only one with it.
WORDS = ("river garden window letter coffee morning evening signal paper button screen music "
         "summer winter autumn spring friend family street question answer number moment").split()
PLANTED = "Quetzalcoatl"


def large_history():
    """About 40 MB of chats, newest last; one old chat holds PLANTED."""
    rng = random.Random(35)
    chats = []
    for i in range(CHATS):
        messages = []
        for j in range(10):
            text = " ".join(rng.choice(WORDS) for _ in range(rng.randint(250, 450)))
            messages.append(("user" if j % 2 == 0 else "model", text))
        messages[-1] = ("model", f"The end of topic {i:04d}.")
        chats.append(chat(f"c{i:04d}", f"Topic {i:04d}", messages, created=START + i * DAY))
    old = chats[CHATS // 4]
    old["messages"][5]["content"] = "The feathered serpent " + PLANTED + " of old tales."
    return chats


def digest(chats):
    """Every chat's id, title and messages, in order."""
    kept = [(c["id"], c["title"], c["messages"]) for c in chats]
    return hashlib.sha256(json.dumps(kept, ensure_ascii=False).encode()).hexdigest()


class LargeHistory(JourneyTest):
    def open_search(self):
        app = self.app
        app.click(app.button("Chat Topics"))
        app.find("panel", "Chats")
        app.click(app.find("text", "Search chats..."))

    def listed(self):
        return [n.name for n in self.app.find_all("list item")]

    def test_a_search_right_after_start_finds_an_old_chat_and_opens_it(self):
        chats = large_history()
        app = self.start(chats=chats, current=chats[-1]["id"])
        app.bubble(f"The end of topic {CHATS - 1:04d}.", timeout=60)
        self.open_search()
        app.type(PLANTED.lower()[:6])
        target = chats[CHATS // 4]
        wait_for(lambda: self.listed() == [target["title"]], timeout=60, what="only the old chat to be listed")
        snippets = [n.name for n in app.find("list item", target["title"]).find_all("label")]
        # Twenty characters before the hit, the rest of the short message.
        self.assertIn("\u2026e feathered serpent " + PLANTED + " of old tales.", snippets)

        app.click(app.find("list item", target["title"]))
        app.gone("panel", "Chats")
        app.bubble(target["messages"][-1]["content"], timeout=30)
        # The switch is stored, and the store still holds every chat whole.
        wait_for(lambda: app.store.get("current_session_id") == target["id"], timeout=30,
                 what="the switch to be stored")
        self.assertEqual(digest(app.store.chats()), digest(chats))

    def test_switching_right_after_start_shows_each_chat_and_keeps_the_others(self):
        chats = large_history()
        app = self.start(chats=chats, current=chats[-1]["id"])
        app.bubble(f"The end of topic {CHATS - 1:04d}.", timeout=60)
        # Straight to a chat far down the list, by its title.
        self.open_search()
        wanted = chats[10]
        app.type(wanted["title"])
        wait_for(lambda: self.listed() == [wanted["title"]], timeout=60, what="the chat to be listed")
        app.click(app.find("list item", wanted["title"]))
        app.gone("panel", "Chats")
        app.bubble(wanted["messages"][-1]["content"], timeout=30)
        # Then back to a recent one through the unfiltered list.
        app.click(app.button("Chat Topics"))
        app.find("panel", "Chats")
        recent = chats[-2]
        app.click(app.find("list item", recent["title"], timeout=30))
        app.bubble(recent["messages"][-1]["content"], timeout=30)
        wait_for(lambda: app.store.get("current_session_id") == recent["id"], timeout=30,
                 what="the switch to be stored")
        self.assertEqual(digest(app.store.chats()), digest(chats))


if __name__ == "__main__":
    main()
