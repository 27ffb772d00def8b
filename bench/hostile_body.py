"""How much memory the built program holds while a server sends an endless
reply: a 200 MB body with no line break, to a streamed request and then to the
static retry. Prints the resident memory when idle, the peak during the reply,
and the time until the failure notice shows.

    cd tests/e2e && VELMOK_BIN=../../build/src/velmok \\
        dbus-run-session -- python3 ../../bench/hostile_body.py
"""

import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))

from velmok_e2e import Desktop, Peer, Profile, Reply, Velmok, wait_for  # noqa: E402

MIB = 1024 * 1024
BODY_MIB = 200


def rss_mib(pid, field="VmRSS"):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
    return 0.0


def endless():
    block = b"x" * MIB
    for _ in range(BODY_MIB):
        yield block


def main():
    desktop = Desktop.shared()
    profile = Profile(desktop)
    peer = Peer()
    # "stream": the streamed request gets the endless body, the static retry
    # a normal answer; "static": a static request gets it; "both" (default).
    mode = sys.argv[1] if len(sys.argv) > 1 else "both"
    hostile = Reply(content_type="text/event-stream", pieces=endless(), chunked=False)
    if mode == "static":
        peer.answer("chat", hostile)
    else:
        peer.answer("chat", hostile,
                    Reply.whole("fine") if mode == "stream"
                    else Reply(content_type="text/event-stream", pieces=endless(), chunked=False))
    app = Velmok(profile, peer=peer, settings={"streaming_enabled": mode != "static"})
    try:
        time.sleep(2)
        pid = app.process.pid
        idle = rss_mib(pid)
        peak = idle
        stop = threading.Event()

        def sample():
            nonlocal peak
            while not stop.is_set():
                peak = max(peak, rss_mib(pid))
                time.sleep(0.02)

        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        started = time.monotonic()
        app.send("anything")
        wait_for(lambda: any("error" in m.lower() or m == "fine" for m in app.messages()), timeout=120,
                 what="the failure notice")
        elapsed = time.monotonic() - started
        stop.set()
        sampler.join()
        print(f"idle {idle:.0f} MiB, peak {peak:.0f} MiB, peak above idle {peak - idle:.0f} MiB, "
              f"notice after {elapsed:.1f} s")
        print("notice:", app.messages()[-1][:200])
        for line in app.log().splitlines():
            if "attempt" in line:
                print("log:", line[:200])
    finally:
        app.close()
        peer.close()
        desktop.close()


if __name__ == "__main__":
    main()
