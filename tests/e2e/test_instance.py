"""One program per profile: a second start hands over to the running window."""

import os
import re
import shutil
import subprocess

from velmok_e2e import VELMOK, JourneyTest, Profile, Reply, Velmok, atspi, chat, main, wait_for

# How long a second start may take to hand over and end: the program's own
# limit for an answer is 5 s, so anything near this is a fault.
SECOND_START_LIMIT = 30


def lock_path(profile):
    return profile.path("data", "velmok", "instance.lock")


class OneProgramPerProfile(JourneyTest):
    def start_again(self, app):
        """Starts the program a second time on `app`'s profile, as a
        double-click on the launcher does, and returns its exit code."""
        with open(self.profile.path("second-start.log"), "ab") as log:
            process = subprocess.Popen([VELMOK], env=app.env, stdout=log, stderr=subprocess.STDOUT,
                                       start_new_session=True)
            try:
                return process.wait(timeout=SECOND_START_LIMIT)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
                raise AssertionError(f"the second start did not end within {SECOND_START_LIMIT} s")

    def frames_of_the_program(self):
        """The program's windows (frames) on the desktop, by process."""
        frames = []
        for application in atspi().Registry.getDesktop(0):
            if application is None or application.name != "Velmok AI":
                continue
            for child in application:
                if child is not None and child.getRoleName() == "frame":
                    frames.append(application.get_process_id())
        return frames

    def cover_the_window(self):
        """Opens another program's window over the whole of the program's
        and returns its X id."""
        cover = subprocess.Popen(["xmessage", "-title", "velmok-cover", "-geometry", "1200x860+0+0", "cover"],
                                 env=self.desktop.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 start_new_session=True)
        self.addCleanup(cover.wait)
        self.addCleanup(cover.kill)
        found = self.desktop.run("xdotool", "search", "--sync", "--name", "^velmok-cover$").stdout.split()
        cover_id = int(found[0])
        wait_for(lambda: self.topmost_of(int(self.app.window_id), cover_id) == cover_id,
                 what="the cover to be over the window")
        return cover_id

    def topmost_of(self, *window_ids):
        """Which of the X windows is highest in the stacking order."""
        listing = self.desktop.run("xwininfo", "-root", "-children").stdout.decode()
        # Children are listed from the top of the stack down.
        for line in listing.splitlines():
            match = re.match(r"\s+(0x[0-9a-f]+) ", line)
            if match and int(match.group(1), 16) in window_ids:
                return int(match.group(1), 16)
        return None

    def test_a_second_start_raises_the_first_window_and_both_users_messages_are_kept(self):
        self.peer.answer("chat", Reply.stream(["Answer", " for A."]), Reply.stream(["Answer", " for B."]))
        app = self.start()
        app.send("First user's message")
        app.bubble("Answer for A.")
        wait_for(lambda: app.store.current_messages() == [("user", "First user's message"), ("model", "Answer for A.")],
                 what="the first exchange to be stored")
        stored_before = open(app.store.path, "rb").read()
        cover = self.cover_the_window()

        # The second user double-clicks the launcher.
        self.assertEqual(self.start_again(app), 0)
        # No second window opened; the first one came to the front, and the
        # second start never wrote the store.
        self.assertEqual(self.frames_of_the_program(), [app.process.pid])
        wait_for(lambda: self.topmost_of(int(app.window_id), cover) == int(app.window_id),
                 what="the first window to come over the cover")
        self.assertTrue(app.alive())
        self.assertEqual(open(app.store.path, "rb").read(), stored_before)

        # The second user types into the one window. Without a window manager
        # the keyboard does not follow a raised window by itself.
        app.focus()
        app.send("Second user's message")
        app.bubble("Answer for B.")
        expected = [("user", "First user's message"), ("model", "Answer for A."),
                    ("user", "Second user's message"), ("model", "Answer for B.")]
        wait_for(lambda: app.store.current_messages() == expected, what="both exchanges to be stored")
        self.assertEqual(app.messages(), [text for _, text in expected])

        # What was stored is what the next start shows.
        app.restart()
        app.bubble("Answer for B.")
        self.assertEqual(app.messages(), [text for _, text in expected])

    def test_a_start_while_the_program_is_ending_runs_the_window_once_it_has_ended(self):
        # About 40 MB of stored chats: at its end the program writes them
        # whole, which takes long enough for the next start to find it still
        # there, no longer answering.
        paragraph = "Stored text that makes the history large enough to take a while to write. " * 1300
        chats = [chat(f"c{i:03d}", f"Old chat {i}", [("user", paragraph), ("model", paragraph)]) for i in range(200)]
        chats.append(chat("now", "Current chat", []))
        self.peer.answer("chat", Reply.stream(["Stored", " before the end."]))
        first = self.start(chats=chats, current="now")
        first.send("Sent before quitting")
        first.bubble("Stored before the end.")
        wait_for(lambda: first.store.current_messages() == [("user", "Sent before quitting"),
                                                            ("model", "Stored before the end.")],
                 what="the exchange to be stored")
        second = Velmok(self.profile, peer=self.peer, start=False)
        self.addCleanup(self._finish, second)

        # The user closes the program and at once starts it again.
        first.process.terminate()
        second.start()
        self.assertEqual(first.process.wait(timeout=SECOND_START_LIMIT), 0)
        self.assertEqual(self.frames_of_the_program(), [second.process.pid])
        second.bubble("Sent before quitting")
        second.bubble("Stored before the end.")
        # It holds the profile now: a later start hands over to it.
        self.assertEqual(self.start_again(second), 0)
        self.assertTrue(second.alive())

    def test_a_program_on_another_profile_runs_beside_the_first(self):
        self.peer.answer("chat", Reply.stream(["Answer on one."]), Reply.stream(["Answer on two."]))
        first = self.start()
        other_profile = Profile(self.desktop)
        self.addCleanup(shutil.rmtree, other_profile.root, True)
        second = Velmok(other_profile, peer=self.peer)
        self.addCleanup(self._finish, second)

        self.assertEqual(sorted(self.frames_of_the_program()), sorted([first.process.pid, second.process.pid]))
        # Side by side on the screen, so that each is clicked where it shows.
        first.resize(620, 720)
        second.resize(620, 720)
        second.xdotool("windowmove", "--sync", second.window_id, 650, 0)
        wait_for(lambda: second.frame.extents()[0] == 650, what="the second window to move")
        # Without a window manager the keyboard goes where it is sent.
        first.focus()
        first.send("On profile one")
        first.bubble("Answer on one.")
        second.focus()
        second.send("On profile two")
        second.bubble("Answer on two.")
        wait_for(lambda: first.store.current_messages() == [("user", "On profile one"), ("model", "Answer on one.")],
                 what="profile one's chat to be stored")
        wait_for(lambda: second.store.current_messages() == [("user", "On profile two"), ("model", "Answer on two.")],
                 what="profile two's chat to be stored")
        self.assertTrue(first.alive() and second.alive())

    def test_a_program_killed_hard_leaves_a_lock_the_next_start_takes_over(self):
        self.peer.answer("chat", Reply.stream(["Kept."]))
        app = self.start()
        app.send("Before the kill")
        app.bubble("Kept.")
        wait_for(lambda: app.store.current_messages() == [("user", "Before the kill"), ("model", "Kept.")],
                 what="the exchange to be stored")
        app.kill()
        # Nothing cleaned up after it.
        self.assertTrue(os.path.exists(lock_path(self.profile)))

        app.start()
        app.bubble("Before the kill")
        app.bubble("Kept.")
        # The new program holds the profile: a later start hands over to it.
        cover = self.cover_the_window()
        self.assertEqual(self.start_again(app), 0)
        wait_for(lambda: self.topmost_of(int(app.window_id), cover) == int(app.window_id),
                 what="the window to come over the cover")
        self.assertEqual(self.frames_of_the_program(), [app.process.pid])


if __name__ == "__main__":
    main()
