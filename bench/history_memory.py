"""How the built program's start-up, memory and first search keystroke grow
with the size of the chat history, measured from outside, side by side with
an empty store, at several sizes (chats / MB of compact JSON):

    cd tests/e2e && dbus-run-session -- /usr/bin/python3 ../../bench/history_memory.py \\
        --bin A [--bin B] [--sizes 250:5,1000:20,2000:40,4000:80,16000:319] [--rounds N]

Each size's history is made from a fixed seed with the text generator of
bench/large_history.py and kept in /tmp for the next run. The builds take
turns at each size, so a busy machine weighs on each alike. Not part of the
test suite: at the largest size a run takes minutes.

The figures (times in ms, memory in MiB):
  empty on screen   with the empty store: start -> the message field is in
                    the accessibility tree
  on screen         start -> the newest chat's last message is in the
                    accessibility tree (the stored chats are on screen)
  start stall       the longest the main thread left its events waiting
                    between the window showing and that moment
  idle +RSS         VmRSS 3 s after that, less the empty store's
    of it anonymous   the part of it in the program's own memory (RssAnon)
    of it file pages  the part in pages of files it maps (RssFile): fonts
                      and libraries the history's texts made it load
  ... over shown chat  the same against a store holding the history's
                      current chat alone, which shows the same screen and
                      goes through the same search: the cost of holding the
                      rest of the history
  peak +HWM         VmHWM after the search below, less the empty store's
                    (opening the chat list and searching count in it)
  start peak +HWM   VmHWM before the search, less the empty store's
  1st key main CPU  the CPU time of the main thread from the first key press
                    in the search until the list shows just the chats with
                    that letter (the drawer open and the search field focused
                    beforehand; the list is looked at every 50 ms, which costs
                    the main thread a little too)
  1st key stall     the longest wait of the main thread's events meanwhile
  1st key shown     the key press -> the list showing those chats
"""

import argparse
import hashlib
import json
import os
import random
import shutil
import statistics
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import large_history as lh  # noqa: E402  (re-executes under /usr/bin/python3 when needed)
from velmok_e2e import Desktop, Peer, Profile, atspi, wait_for  # noqa: E402

SIZES = "250:5,1000:20,2000:40,4000:80,16000:319"
# Messages per chat on average, as in large_history.py's 26,000 over 2,000.
MESSAGES_PER_CHAT = 13
HISTORY_VERSION = 1
QUERY = "x"


def generate(chats, megabytes):
    """A history of `chats` chats and about `megabytes` MB, the way
    large_history.py makes its own, with a rare letter planted in three old
    chats."""
    rng = random.Random(lh.SEED + chats)
    writer = lh._Writer(rng)
    messages = chats * MESSAGES_PER_CHAT
    target = megabytes * 1_000_000
    counts = [rng.randint(2, 24) for _ in range(chats)]
    total = sum(counts)
    while total != messages:
        i = rng.randrange(chats)
        if total > messages and counts[i] > 2:
            counts[i] -= 1
            total -= 1
        elif total < messages and counts[i] < 40:
            counts[i] += 1
            total += 1
    roles = [["user" if j % 2 == 0 else "model" for j in range(n)] for n in counts]
    nominal = [[rng.uniform(*rng.choices(lh.SIZE_CLASSES, lh.WEIGHTS[r])[0]) for r in chat_roles]
               for chat_roles in roles]
    overhead = messages * 36 + chats * 110
    scale = 0.97 * (target - overhead) / sum(map(sum, nominal))
    start_ms = 1_672_531_200_000
    span_ms = 3 * 365 * 86_400_000
    out = []
    titles = set()
    for i in range(chats):
        body = [{"role": role, "content": writer.text(int(size * scale), role)}
                for role, size in zip(roles[i], nominal[i])]
        title = lh.unique_title(rng, body[0]["content"], titles)
        created = start_ms + rng.randrange(span_ms)
        out.append({"id": f"{i:08d}{rng.getrandbits(32):08x}", "title": title, "messages": body,
                    "createdAt": created, "updatedAt": created + rng.randrange(30 * 86_400_000)})
    by_recency = sorted(out, key=lambda c: -c["updatedAt"])
    current = by_recency[0]
    marker = "Velmok bench marker: the end of the newest chat."
    current["messages"][-1]["content"] = marker
    planted = []
    for share in (0.6, 0.75, 0.9):
        target_chat = by_recency[int(share * (chats - 1))]
        message = target_chat["messages"][len(target_chat["messages"]) // 2]
        cut = len(message["content"]) // 2
        message["content"] = message["content"][:cut] + " Xylophone " + message["content"][cut:]
        planted.append(target_chat["title"])
    text = json.dumps(out, ensure_ascii=False, separators=(",", ":"))
    meta = {"current": current["id"], "marker": marker, "planted": planted,
            "top_title": by_recency[0]["title"], "sha256": hashlib.sha256(text.encode()).hexdigest()}
    return text, meta


def history(chats, megabytes):
    return lh.cached(f"/tmp/velmok-bench-memory-v{HISTORY_VERSION}-{chats}-{megabytes}",
                     lambda: generate(chats, megabytes))


def run_floor(desktop, binary, stored=None, meta=None):
    """The empty store, or with `stored` a store of the history's current
    chat alone: what showing that chat costs without the rest."""
    profile = Profile(desktop)
    peer = Peer()
    settings = {"chat_sessions": stored, "current_session_id": meta["current"]} if stored else None
    app = lh.Program(profile, binary, peer=peer, settings=settings)
    wanted = ("label", meta["marker"]) if stored else ("text", "Type a message...")
    x = lh.XConnection()
    try:
        app.start()
        app.wait_window()
        seen = app.wait_tree({wanted}, timeout=120)
        app.watch.stop.set()
        app.focus()
        rss, hwm = lh.settle_memory(app)
        figures = {"rss": rss, "hwm": hwm, "on screen": seen[wanted],
                   "anon": lh.proc_status(app.process.pid, "RssAnon"),
                   "file": lh.proc_status(app.process.pid, "RssFile")}
        if stored:
            # The same steps as with the whole history, over the one chat
            # (which has no match).
            figures.update(search_first_key(app, x, meta["top_title"], set()))
        return figures
    except Exception:
        lh.show_log(app)
        raise
    finally:
        x.close()
        app.close()
        peer.close()
        shutil.rmtree(profile.root, ignore_errors=True)


def current_alone(text, meta):
    """The stored text of the history's current chat alone."""
    chats = [c for c in json.loads(text) if c["id"] == meta["current"]]
    return json.dumps(chats, ensure_ascii=False, separators=(",", ":"))


def search_first_key(app, x, top_title, wanted):
    """Opens the chat list, focuses its search and types the first key;
    returns what that cost and the peak memory after it."""
    button = app.button("Chat Topics")
    app.move(*button.center())
    x.click()
    panel = app.find("panel", "Chats", timeout=60)
    wait_for(lambda: top_title in lh.listed(panel), timeout=60, interval=0.05, what="the newest chat in the drawer")
    app.settled(panel)
    field = app.find("text", "Search chats...")
    app.click(field)
    wait_for(lambda: atspi().STATE_FOCUSED in field.states(), what="the search field to take the focus")
    pid = app.process.pid
    main_cpu = lh.cpu_seconds(pid, pid)
    pressed = x.key(QUERY)
    wait_for(lambda: lh.listed(panel) == wanted, timeout=120, interval=0.05, what=f"the list to show {sorted(wanted)}")
    done = time.monotonic()
    return {"1st key main CPU ms": (lh.cpu_seconds(pid, pid) - main_cpu) * 1000,
            "1st key stall ms": app.pinger.longest(pressed, done) * 1000,
            "1st key shown ms": (done - pressed) * 1000,
            "hwm after search": lh.proc_status(pid, "VmHWM")}


def run_sized(desktop, binary, text, meta):
    figures = {}
    profile = Profile(desktop)
    peer = Peer()
    app = lh.Program(profile, binary, peer=peer,
                     settings={"chat_sessions": text, "current_session_id": meta["current"]})
    x = lh.XConnection()
    marker = ("label", meta["marker"])
    try:
        app.start()
        app.wait_window()
        seen = app.wait_tree({marker}, timeout=120)
        figures["on screen ms"] = seen[marker]
        figures["start stall ms"] = app.pinger.longest(app.watch.shown, app.started + seen[marker] / 1000) * 1000
        app.watch.stop.set()
        app.focus()
        figures["rss"], figures["hwm"] = lh.settle_memory(app)
        figures["anon"] = lh.proc_status(app.process.pid, "RssAnon")
        figures["file"] = lh.proc_status(app.process.pid, "RssFile")

        figures.update(search_first_key(app, x, meta["top_title"], set(meta["planted"])))
    except Exception:
        lh.show_log(app)
        raise
    finally:
        x.close()
        app.close()
        peer.close()
        shutil.rmtree(profile.root, ignore_errors=True)
    return figures


def measure(desktop, binary, size, text, meta):
    """One round at one size: the empty store, then the history."""
    empty = run_floor(desktop, binary)
    shown = run_floor(desktop, binary, current_alone(text, meta), meta)
    sized = run_sized(desktop, binary, text, meta)
    return {
        "empty on screen ms": empty["on screen"],
        "on screen ms": sized["on screen ms"],
        "start stall ms": sized["start stall ms"],
        "idle +RSS MiB": sized["rss"] - empty["rss"],
        "  of it anonymous": sized["anon"] - empty["anon"],
        "  of it file pages": sized["file"] - empty["file"],
        "start peak +HWM MiB": sized["hwm"] - empty["hwm"],
        "idle +RSS over shown chat MiB": sized["rss"] - shown["rss"],
        "start peak over shown chat MiB": sized["hwm"] - shown["hwm"],
        "peak +HWM over shown chat MiB": max(sized["hwm"], sized["hwm after search"])
        - max(shown["hwm"], shown["hwm after search"]),
        "peak +HWM MiB": max(sized["hwm"], sized["hwm after search"]) - empty["hwm"],
        "1st key main CPU ms": sized["1st key main CPU ms"],
        "1st key stall ms": sized["1st key stall ms"],
        "1st key shown ms": sized["1st key shown ms"],
        "empty RSS MiB": empty["rss"],
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin", action="append", dest="binaries", required=True)
    parser.add_argument("--sizes", default=SIZES, help="chats:MB,chats:MB,...")
    parser.add_argument("--rounds", type=int, default=1)
    args = parser.parse_args()
    binaries = [os.path.abspath(b) for b in args.binaries]
    sizes = [tuple(int(v) for v in item.split(":")) for item in args.sizes.split(",")]
    desktop = Desktop.shared()
    results = {}
    failures = 0
    try:
        for size in sizes:
            text, meta = history(*size)
            for round_number in range(args.rounds):
                for index, binary in enumerate(binaries):
                    try:
                        figures = measure(desktop, binary, size, text, meta)
                    except Exception:
                        failures += 1
                        print(f"{size} [{index + 1}] round {round_number + 1}: FAILED")
                        traceback.print_exc()
                        continue
                    results.setdefault((size, index), []).append(figures)
                    print(f"{size[0]}/{size[1]} [{index + 1}] " +
                          "  ".join(f"{k} {v:.0f}" for k, v in figures.items()), flush=True)
    finally:
        desktop.close()
    names = ["empty on screen ms", "on screen ms", "start stall ms", "idle +RSS MiB", "  of it anonymous",
             "  of it file pages", "peak +HWM MiB", "start peak +HWM MiB", "idle +RSS over shown chat MiB",
             "start peak over shown chat MiB", "peak +HWM over shown chat MiB",
             "1st key main CPU ms", "1st key stall ms", "1st key shown ms"]
    for index, binary in enumerate(binaries):
        print(f"\n[{index + 1}] {binary}")
        print(f"  {'figure':30}" + "".join(f"{f'{c}/{m}':>12}" for c, m in sizes))
        for name in names:
            cells = []
            for size in sizes:
                runs = results.get((size, index), [])
                cells.append(f"{statistics.median(r[name] for r in runs):12.0f}" if runs else f"{'-':>12}")
            print(f"  {name:30}" + "".join(cells))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
