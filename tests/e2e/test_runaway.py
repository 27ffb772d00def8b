"""A server that never stops sending: the attempt ends in a notice, memory
stays bounded and the window keeps answering."""

import itertools
import json
import os
import signal
import sys
import threading

from velmok_e2e import JourneyTest, Reply, main


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class RssWatch:
    """Samples a process's resident memory until stopped; keeps the peak."""

    def __init__(self, pid, kill_above=None):
        self.pid = pid
        self.kill_above = kill_above
        self.peak = 0
        self.samples = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            try:
                value = rss_kib(self.pid)
            except OSError:
                return
            self.samples.append(value)
            self.peak = max(self.peak, value)
            if self.kill_above is not None and value > self.kill_above:
                # Past any bound worth measuring: spare the machine.
                os.kill(self.pid, signal.SIGKILL)
                return
            self._stop.wait(0.02)

    def stop(self):
        self._stop.set()
        self._thread.join()
        return self.peak


def events_block(size=1024 * 1024):
    event = ("data: " + json.dumps({"choices": [{"delta": {"content": "flood "}}]}) + "\n\n").encode()
    return event * (size // len(event))


class Runaway(JourneyTest):
    def test_an_endless_stream_of_events_ends_in_a_notice_with_memory_bounded(self):
        # Valid events without end, as fast as loopback carries them, and the
        # static retry answered by a body without end.
        block = events_block()
        self.peer.answer("chat", Reply(content_type="text/event-stream", pieces=itertools.repeat(block)),
                         Reply(pieces=itertools.repeat(b"x" * len(block)), chunked=False))
        app = self.start()
        app.find("push button", "Chat Topics")
        idle = rss_kib(app.process.pid)
        # A guard for the machine, far above the bound checked below.
        watch = RssWatch(app.process.pid, kill_above=idle + 3 * 1024 * 1024)
        app.send("flood me")
        self.peer.next_request()
        # The window answers while the flood comes in.
        app.click(app.button("Chat Topics"))
        app.find("panel", "Chats")
        app.key("Escape")
        app.gone("panel", "Chats")
        app.bubble("Server connection error. Please try again later.", timeout=60)
        peak = watch.stop()
        sys.stderr.write(f"idle {idle >> 10} MiB, peak {peak >> 10} MiB\n")
        self.assertLess(peak - idle, 200 * 1024, f"idle {idle} KiB, peak {peak} KiB")
        log = app.log()
        self.assertIn("First attempt failed: Response waiting to be shown exceeds 16 MiB", log)
        self.assertIn("The second attempt also failed: Response body exceeds 64 MiB", log)
        # The window still works: the next message gets its reply.
        self.peer.answer("chat", Reply.stream(["Back", " to normal."]))
        app.send("and now?")
        self.peer.next_request()
        app.bubble("Back to normal.")


if __name__ == "__main__":
    main()
