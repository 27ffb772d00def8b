"""How the built program copes with a large chat history, measured from
outside: start-up, memory, sending and the chat search, first with an empty
store and then with 2,000 chats (26,000 messages, about 40 MB of compact
JSON) made from a fixed seed and kept in /tmp for the next run.

    cd tests/e2e && VELMOK_BIN=../../build/src/velmok \\
        dbus-run-session -- /usr/bin/python3 ../../bench/large_history.py \\
        [--bin A --bin B ...] [--rounds N] [--shots DIR]

Several builds can be compared in one run: their runs take turns (A, B, A,
B), so a busy machine weighs on each alike, and the table gives each build's
medians and their ratio to the first build's. Not part of the test suite: it
takes minutes and its numbers are for people.

The figures ("empty:" and "large:" runs; times in ms, memory in MiB):
  window shown      start -> the program's window is mapped on the display
  first frame       start -> the window first shows painted content (its
                    pixels, read every 20 ms, hold more than a fill colour)
  message input     start -> the message field is in the accessibility tree
  chats applied     start -> the newest chat's last message is on screen
                    (in the accessibility tree)
  messages painted  start -> the window's middle, where the messages go,
                    first shows painted content
  start stall       the longest the main thread left its events waiting
                    between the window showing and the chats being applied
  RSS/HWM idle      VmRSS and VmHWM of /proc/<pid>/status 3 s after that
  Enter->request    the Enter key press -> the request complete at the server
  Enter->reply      ... -> the server's answer on screen
  send: stall, CPU  from Enter to 2 s after the answer shows (storing the
                    chats belongs to sending): the longest wait of the main
                    thread's events, and the CPU time of the process and of
                    its main thread
  drawer open       the click on the chat list button -> the newest chat listed
  search 1st key    the first key press in the search after start -> the list
                    shows just the chats holding that letter (and the longest
                    stall meanwhile); "later key" is the same after clearing
  search clear      the click on the clear button -> the whole list again

How long the main thread leaves its events waiting is measured with the
window manager's ping: a message to the window that the toolkit answers from
the main thread's event loop, sent every 20 ms.

With --sizes CHATS/MB,... (for example 250/5,1000/20,2000/40,4000/80,16000/319)
it measures instead what one send costs at each history size, beside an
empty store: a history of that many chats and megabytes is made (13
messages a chat, kept in /tmp like the other), the program started on it,
and a few messages sent one after another (static replies), each giving
  Enter->request    as above
  longest stall     the longest the main thread left its events waiting
                    from Enter until the bytes written settled
  bytes written     what the program wrote to disk (write_bytes of
                    /proc/<pid>/io) from Enter until, the answer shown, it
                    has written nothing for a second: storing the message
                    and the answer
  store growth      how much the database and its log grew meanwhile
  quit ms           the program told to quit, after the sends -> ended
"""

import argparse
import ctypes
import ctypes.util
import hashlib
import importlib.util
import json
import os
import queue
import random
import select
import shutil
import statistics
import subprocess
import sys
import threading
import time
import traceback

if importlib.util.find_spec("pyatspi") is None and os.path.exists("/usr/bin/python3") \
        and os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3"):
    # The accessibility bindings come with the system's Python only.
    os.execv("/usr/bin/python3", ["/usr/bin/python3", *sys.argv])

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from velmok_e2e import Desktop, Peer, Profile, Velmok, atspi, wait_for  # noqa: E402

# --------------------------------------------------------------------------
# The history

SEED = 20261215
CHATS = 2000
MESSAGES = 26000
TARGET_BYTES = 40_000_000
# Bump when the generator changes, so an old cached history is not reused.
HISTORY_VERSION = 1
CACHE = f"/tmp/velmok-bench-history-v{HISTORY_VERSION}"

# The history never holds these letters except where planted, so typing one
# of them into the search filters the list down to a known set of chats.
FIRST_QUERY, LATER_QUERY = "x", "j"
_AVOID = str.maketrans({"x": "k", "X": "K", "j": "g", "J": "G"})

ENGLISH = """the a of and to in is that it for on with as was be by this are or from at
have an they which one you were her all she there would their we him been has when who will
more no if out so said what up its about into than them can only other new some could time
these two may then do first any my now such like our over man me even most made after also
did many before must through back years where much your way well down should because each
people state good very make world still own see men work long get here between both life being
under never day same another know while last might us great old year off come since against go
came right used take three small large window list server request answer model token memory
thread layout render cache query search index update garden river mountain coffee music
paper letter button screen signal network storage message history profile language summer
winter autumn spring morning evening friend family city street question problem result
reason example number detail moment""".split()
ENGLISH = [w for w in ENGLISH if not set(w) & set("xjXJ")]

GERMAN = """über Straße schön Mädchen Bäume Öffnung natürlich Brücke fünf Käse müssen Größe
während Äpfel Übung Grüße Frühstück Gemüse Tür Häuser Zürich Schlüssel Füße Bücher hören
Wörter grün Mühe Lösung Prüfung""".split()

GREEK = """καλημέρα θάλασσα ουρανός βιβλίο φίλος νερό ήλιος δρόμος σπίτι γλώσσα Ελλάδα
μουσική ευχαριστώ πόλη χρόνος αγάπη""".split()

CJK = ["今天天气很好", "我们一起学习吧", "这个问题很有意思", "请帮我翻译这句话", "谢谢你的帮助",
       "こんにちは", "ありがとうございます", "東京は大きな都市です", "日本語を勉強しています",
       "安心してください", "안녕하세요", "감사합니다", "한국어를 배우고 있어요"]

ARABIC = ["مرحبا بك", "شكرا جزيلا", "كيف حالك اليوم", "اللغة العربية جميلة",
          "الكتاب على الطاولة", "صباح الخير"]

EMOJI = ["🙂", "🚀", "🎉", "👍", "🔥", "🌍", "💡", "😅", "🤖", "📚", "✅", "❤️", "👨‍👩‍👧", "🇩🇪"]

CODE = {
    "python": '''def summarize(rows, limit=10):
    """Counts how often each word occurs."""
    seen = {}
    for row in rows:
        for word in row.split():
            seen[word] = seen.get(word, 0) + 1
    return sorted(seen.items(), key=lambda kv: -kv[1])[:limit]
''',
    "cpp": '''#include <vector>
#include <string>

std::vector<std::string> splitLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    for (auto at = text.find('\\n'); at != std::string::npos; at = text.find('\\n', start)) {
        lines.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    lines.push_back(text.substr(start));
    return lines;
}
''',
    "sql": '''SELECT c.title, COUNT(m.id) AS messages
FROM chats c LEFT OUTER JOIN messages m ON m.chat = c.id
WHERE c.updated_at > '2025-01-01'
GROUP BY c.title
ORDER BY messages DESC;
''',
    "bash": '''for file in *.log; do
    grep -c "ERROR" "$file" | while read -r count; do
        echo "$file: $count"
    done
done
''',
    "rust": '''fn median(values: &mut Vec<f64>) -> Option<f64> {
    if values.is_empty() {
        return None;
    }
    values.sort_by(|a, b| a.partial_cmp(b).unwrap());
    let mid = values.len() / 2;
    Some(if values.len() % 2 == 0 { (values[mid - 1] + values[mid]) / 2.0 } else { values[mid] })
}
''',
}

# Nominal sizes in bytes per kind of message, and how likely each is for a
# question and for an answer; scaled afterwards so the whole reaches the
# target size.
SIZE_CLASSES = [(15, 150), (150, 1500), (1500, 8000), (8000, 30000), (30000, 80000)]
WEIGHTS = {"user": [60, 33, 6, 1, 0], "model": [10, 47, 34, 7, 2]}


def _sanitize(text):
    return text.translate(_AVOID)


class _Writer:
    def __init__(self, rng):
        self.rng = rng
        self.sentences = [self._sentence() for _ in range(4000)]
        self.fences = [_sanitize(f"```{lang}\n{body}```") for lang, body in CODE.items()]

    def _sentence(self):
        rng = self.rng
        kind = rng.random()
        if kind < 0.70:
            words = [rng.choice(ENGLISH) for _ in range(rng.randint(4, 18))]
            if rng.random() < 0.2:
                words.insert(rng.randrange(len(words)), rng.choice(GERMAN))
            if rng.random() < 0.08:
                words.append(rng.choice(GREEK))
            text = " ".join(words).capitalize() + rng.choice([".", ".", ".", "?", "!", ":"])
            if rng.random() < 0.1:
                text += " " + rng.choice(EMOJI)
            if rng.random() < 0.05:
                text = "**" + text + "**"
        elif kind < 0.80:
            text = " ".join(rng.choice(GERMAN).lower() for _ in range(rng.randint(4, 10))).capitalize() + "."
        elif kind < 0.86:
            text = " ".join(rng.choice(GREEK) for _ in range(rng.randint(3, 9))) + "."
        elif kind < 0.93:
            text = "".join(rng.choice(CJK) for _ in range(rng.randint(1, 4))) + "。"
        elif kind < 0.97:
            text = " ".join(rng.choice(ARABIC) for _ in range(rng.randint(1, 4))) + "."
        else:
            text = " ".join(rng.choice(EMOJI) for _ in range(rng.randint(1, 6)))
        return _sanitize(text)

    def text(self, size, role):
        """About `size` bytes of prose, lists and, in answers, code."""
        rng = self.rng
        parts = []
        left = size
        while left > 0:
            roll = rng.random()
            if role == "model" and left > 600 and roll < 0.08:
                fence = rng.choice(self.fences)
                head, rest = fence.split("\n", 1)
                body = rest.rsplit("```", 1)[0]
                # Now and then a long listing: the block several times over.
                times = rng.randint(3, 20) if rng.random() < 0.3 else 1
                times = max(1, min(times, left // len(body.encode())))
                piece = "\n\n" + head + "\n" + body * times + "```\n\n"
            elif left > 300 and roll < 0.18:
                items = [rng.choice(self.sentences) for _ in range(rng.randint(2, 6))]
                piece = "\n" + "\n".join("- " + s for s in items) + "\n"
            else:
                piece = rng.choice(self.sentences)
                if len(piece.encode()) > left + 20:
                    # The last sentence of a short text: only its first words.
                    words = piece.split(" ")
                    piece = " ".join(words[: max(3, len(words) * left // len(piece.encode()))])
                piece += "\n\n" if rng.random() < 0.1 else " "
            parts.append(piece)
            left -= len(piece.encode())
        return "".join(parts).strip()


def unique_title(rng, first_message, titles):
    """A chat's title from the first words of its first message, made unlike
    every title in `titles` (which it joins)."""
    first = first_message.split()
    title = " ".join(first[: rng.randint(2, 6)])[:40].strip(" *.,:?!-") or "Chat"
    while title in titles:
        title += f" {rng.randint(2, 99)}"
    titles.add(title)
    return title


def generate():
    """The history as compact JSON and what the benchmark needs to know of
    it (the current chat, the chats each search query must find)."""
    rng = random.Random(SEED)
    writer = _Writer(rng)

    counts = [rng.randint(2, 24) for _ in range(CHATS)]
    while sum(counts) != MESSAGES:
        i = rng.randrange(CHATS)
        if sum(counts) > MESSAGES and counts[i] > 2:
            counts[i] -= 1
        elif sum(counts) < MESSAGES and counts[i] < 40:
            counts[i] += 1

    roles = [["user" if j % 2 == 0 else "model" for j in range(n)] for n in counts]
    nominal = [[rng.uniform(*rng.choices(SIZE_CLASSES, WEIGHTS[r])[0]) for r in chat_roles]
               for chat_roles in roles]
    # Keys, quotes and escaping take about this much beside the texts, and a
    # text ends after a whole piece, so a little past its size.
    overhead = MESSAGES * 36 + CHATS * 110
    scale = 0.97 * (TARGET_BYTES - overhead) / sum(map(sum, nominal))

    start_ms = 1_672_531_200_000  # 2023-01-01
    span_ms = 3 * 365 * 86_400_000
    chats = []
    ids = set()
    titles = set()
    for i in range(CHATS):
        while True:
            chat_id = f"{rng.getrandbits(64):016x}"
            if chat_id not in ids:
                ids.add(chat_id)
                break
        messages = [{"role": role, "content": writer.text(int(size * scale), role)}
                    for role, size in zip(roles[i], nominal[i])]
        title = unique_title(rng, messages[0]["content"], titles)
        created = start_ms + rng.randrange(span_ms)
        updated = created + rng.randrange(30 * 86_400_000)
        chats.append({"id": chat_id, "title": title, "messages": messages,
                      "createdAt": created, "updatedAt": updated})

    by_recency = sorted(chats, key=lambda c: -c["updatedAt"])
    current = by_recency[0]
    marker = "Velmok bench marker: the end of the newest chat."
    current["messages"][-1]["content"] = marker

    # Rare letters planted deep in old chats, away from the top of the list.
    planted = {}
    for query, word, shares in ((FIRST_QUERY, "Xylophone", (0.60, 0.75, 0.90)),
                                (LATER_QUERY, "Jasmine", (0.65, 0.80, 0.95))):
        places = [round(CHATS * share) for share in shares]
        planted[query] = []
        for place in places:
            target = by_recency[place]
            message = target["messages"][len(target["messages"]) // 2]
            cut = len(message["content"]) // 2
            message["content"] = message["content"][:cut] + f" {word} " + message["content"][cut:]
            planted[query].append(target["title"])

    text = json.dumps(chats, ensure_ascii=False, separators=(",", ":"))
    meta = {"current": current["id"], "marker": marker, "planted": planted,
            "top_titles": [c["title"] for c in by_recency[:3]],
            "sha256": hashlib.sha256(text.encode()).hexdigest()}
    return text, meta


def cached(cache, make):
    """The history kept under `cache` (a path without its ending), made with
    `make` again when missing or damaged."""
    try:
        with open(cache + ".meta.json", encoding="utf-8") as f:
            meta = json.load(f)
        with open(cache + ".json", encoding="utf-8") as f:
            text = f.read()
        if hashlib.sha256(text.encode()).hexdigest() == meta["sha256"]:
            return text, meta
    except (OSError, ValueError, KeyError):
        pass
    started = time.monotonic()
    text, meta = make()
    for suffix, content in ((".json", text), (".meta.json", json.dumps(meta))):
        with open(cache + suffix + ".part", "w", encoding="utf-8") as f:
            f.write(content)
        os.replace(cache + suffix + ".part", cache + suffix)
    print(f"generated the history in {time.monotonic() - started:.1f} s", flush=True)
    return text, meta


def history():
    """The cached history, made again when missing or damaged."""
    return cached(CACHE, generate)


# --------------------------------------------------------------------------
# The X display, read and written directly (ctypes on libX11 and libXtst):
# whether the window has painted, whether its event loop answers, and key
# presses whose moment is known to the millisecond.

_X11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
_XTST = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
_X11.XInitThreads()

_Window = ctypes.c_ulong
_Atom = ctypes.c_ulong


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class _XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", _Window), ("class_", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", _Window), ("message_type", _Atom),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
# A window may go away or be unmapped between two looks: the error is
# expected, and Xlib's default handler would end this process.
_ignore_errors = _ERROR_HANDLER(lambda display, event: 0)

for _name, _res, _args in (
        ("XOpenDisplay", ctypes.c_void_p, [ctypes.c_char_p]),
        ("XCloseDisplay", ctypes.c_int, [ctypes.c_void_p]),
        ("XDefaultRootWindow", _Window, [ctypes.c_void_p]),
        ("XInternAtom", _Atom, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]),
        ("XQueryTree", ctypes.c_int, [ctypes.c_void_p, _Window, ctypes.POINTER(_Window),
                                      ctypes.POINTER(_Window), ctypes.POINTER(ctypes.POINTER(_Window)),
                                      ctypes.POINTER(ctypes.c_uint)]),
        ("XFree", ctypes.c_int, [ctypes.c_void_p]),
        ("XGetWindowProperty", ctypes.c_int,
         [ctypes.c_void_p, _Window, _Atom, ctypes.c_long, ctypes.c_long, ctypes.c_int, _Atom,
          ctypes.POINTER(_Atom), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
          ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]),
        ("XGetWindowAttributes", ctypes.c_int, [ctypes.c_void_p, _Window,
                                                ctypes.POINTER(_XWindowAttributes)]),
        ("XGetImage", ctypes.POINTER(_XImage), [ctypes.c_void_p, _Window, ctypes.c_int, ctypes.c_int,
                                                ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong,
                                                ctypes.c_int]),
        ("XDestroyImage", ctypes.c_int, [ctypes.POINTER(_XImage)]),
        ("XSync", ctypes.c_int, [ctypes.c_void_p, ctypes.c_int]),
        ("XFlush", ctypes.c_int, [ctypes.c_void_p]),
        ("XSelectInput", ctypes.c_int, [ctypes.c_void_p, _Window, ctypes.c_long]),
        ("XSendEvent", ctypes.c_int, [ctypes.c_void_p, _Window, ctypes.c_int, ctypes.c_long,
                                      ctypes.POINTER(_XEvent)]),
        ("XPending", ctypes.c_int, [ctypes.c_void_p]),
        ("XNextEvent", ctypes.c_int, [ctypes.c_void_p, ctypes.POINTER(_XEvent)]),
        ("XConnectionNumber", ctypes.c_int, [ctypes.c_void_p]),
        ("XStringToKeysym", ctypes.c_ulong, [ctypes.c_char_p]),
        ("XKeysymToKeycode", ctypes.c_ubyte, [ctypes.c_void_p, ctypes.c_ulong]),
        ("XQueryPointer", ctypes.c_int, [ctypes.c_void_p, _Window, ctypes.POINTER(_Window),
                                         ctypes.POINTER(_Window)] + [ctypes.POINTER(ctypes.c_int)] * 4
         + [ctypes.POINTER(ctypes.c_uint)]),
        ("XSetErrorHandler", ctypes.c_void_p, [_ERROR_HANDLER])):
    getattr(_X11, _name).restype = _res
    getattr(_X11, _name).argtypes = _args
_XTST.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
_XTST.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
_X11.XSetErrorHandler(_ignore_errors)

_IS_VIEWABLE = 2
_Z_PIXMAP = 2
_ALL_PLANES = 0xFFFFFFFF
_CLIENT_MESSAGE = 33
_STRUCTURE_NOTIFY_MASK = 1 << 17


class XConnection:
    """One connection to the display, for one thread."""

    def __init__(self):
        self.dpy = _X11.XOpenDisplay(None)
        if not self.dpy:
            raise RuntimeError("cannot open the X display " + os.environ.get("DISPLAY", "?"))
        self.root = _X11.XDefaultRootWindow(self.dpy)

    def atom(self, name):
        return _X11.XInternAtom(self.dpy, name.encode(), False)

    def close(self):
        if self.dpy:
            _X11.XCloseDisplay(self.dpy)
            self.dpy = None

    def _pid_of(self, window):
        kind, fmt, count, after = _Atom(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.c_void_p()
        status = _X11.XGetWindowProperty(self.dpy, window, self.atom("_NET_WM_PID"), 0, 1, False, 6,
                                         ctypes.byref(kind), ctypes.byref(fmt), ctypes.byref(count),
                                         ctypes.byref(after), ctypes.byref(data))
        if status != 0 or not data.value:
            return None
        pid = ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0] if count.value else None
        _X11.XFree(data)
        return pid

    def attributes(self, window):
        attrs = _XWindowAttributes()
        if not _X11.XGetWindowAttributes(self.dpy, window, ctypes.byref(attrs)):
            return None
        return attrs

    def shown_window_of(self, pid):
        """The biggest mapped top-level window of process `pid`, if any."""
        root, parent = _Window(), _Window()
        children = ctypes.POINTER(_Window)()
        count = ctypes.c_uint()
        if not _X11.XQueryTree(self.dpy, self.root, ctypes.byref(root), ctypes.byref(parent),
                               ctypes.byref(children), ctypes.byref(count)):
            return None
        windows = [children[i] for i in range(count.value)]
        if children:
            _X11.XFree(children)
        best, best_area = None, 0
        for window in windows:
            if self._pid_of(window) != pid:
                continue
            attrs = self.attributes(window)
            if attrs is None or attrs.map_state != _IS_VIEWABLE:
                continue
            if attrs.width * attrs.height > best_area:
                best, best_area = window, attrs.width * attrs.height
        return best

    def pixels(self, window):
        """The window's pixels as 32-bit values, or None when it cannot be read."""
        attrs = self.attributes(window)
        if attrs is None or attrs.map_state != _IS_VIEWABLE:
            return None
        image = _X11.XGetImage(self.dpy, window, 0, 0, attrs.width, attrs.height, _ALL_PLANES, _Z_PIXMAP)
        if not image:
            return None
        try:
            img = image.contents
            if img.bits_per_pixel != 32:
                raise RuntimeError(f"a {img.bits_per_pixel}-bit display; this needs 32 bits a pixel")
            raw = ctypes.string_at(img.data, img.bytes_per_line * img.height)
            return img.width, img.height, img.bytes_per_line, raw
        finally:
            _X11.XDestroyImage(image)

    def pointer(self):
        """Where the mouse pointer is, in screen coordinates."""
        root, child = _Window(), _Window()
        x, y, wx, wy, mask = ctypes.c_int(), ctypes.c_int(), ctypes.c_int(), ctypes.c_int(), ctypes.c_uint()
        _X11.XQueryPointer(self.dpy, self.root, ctypes.byref(root), ctypes.byref(child), ctypes.byref(x),
                           ctypes.byref(y), ctypes.byref(wx), ctypes.byref(wy), ctypes.byref(mask))
        return x.value, y.value

    def click(self, button=1):
        """Presses and releases a mouse button where the pointer is;
        returns the moment the press left."""
        at = time.monotonic()
        _XTST.XTestFakeButtonEvent(self.dpy, button, True, 0)
        _XTST.XTestFakeButtonEvent(self.dpy, button, False, 0)
        _X11.XFlush(self.dpy)
        return at

    def key(self, keysym):
        """Presses and releases a key; returns the moment the press left."""
        code = _X11.XKeysymToKeycode(self.dpy, _X11.XStringToKeysym(keysym.encode()))
        if not code:
            raise RuntimeError(f"no key for {keysym!r}")
        at = time.monotonic()
        _XTST.XTestFakeKeyEvent(self.dpy, code, True, 0)
        _XTST.XTestFakeKeyEvent(self.dpy, code, False, 0)
        _X11.XFlush(self.dpy)
        return at


def distinct_colours(pixels, stride=7):
    """How many colours a sample of the pixels holds, alpha left out."""
    raw = pixels[3]
    seen = set(memoryview(raw).cast("I")[::stride])
    return len({value & 0xFFFFFF for value in seen})


# --------------------------------------------------------------------------
# Watching the program from outside


# A painted window shows text and shading: many colours. An unpainted one
# shows one fill colour, or X's black and white root pattern through a
# window that has no background of its own.
PAINTED_COLOURS = 8
POLL = 0.02


class FrameWatch(threading.Thread):
    """Finds the program's window, the first moment it shows painted
    content, and then the first moment its middle (where the messages are,
    between the tool bar and the input row) shows content."""

    # The band of the window's height that holds the messages.
    MIDDLE = (0.12, 0.85)

    def __init__(self, pid, shots=None):
        super().__init__(daemon=True)
        self.pid = pid
        self.shots = shots
        self.window = None
        self.shown = None
        self.painted = None
        self.middle_painted = None
        self.found = threading.Event()
        self.stop = threading.Event()
        self.error = None

    def run(self):
        x = None
        try:
            x = XConnection()
            while not self.stop.is_set():
                if self.window is None:
                    self.window = x.shown_window_of(self.pid)
                    if self.window:
                        self.shown = time.monotonic()
                        self.found.set()
                if self.window is not None:
                    at = time.monotonic()
                    pixels = x.pixels(self.window)
                    if pixels and self.painted is None and distinct_colours(pixels) >= PAINTED_COLOURS:
                        self.painted = at
                        self._shoot("first-frame", pixels)
                    if pixels and self.painted is not None and \
                            distinct_colours(middle(pixels, *self.MIDDLE)) >= PAINTED_COLOURS:
                        self.middle_painted = at
                        self._shoot("messages-painted", pixels)
                        return
                self.stop.wait(POLL)
        except Exception as error:  # reported by whoever waits for the frame
            self.error = error
        finally:
            self.found.set()
            if x:
                x.close()

    def _shoot(self, name, pixels):
        if self.shots:
            save_ppm(f"{self.shots}-{name}.ppm", pixels)


def middle(pixels, top, bottom):
    """The rows of `pixels` between the fractions `top` and `bottom` of the
    height."""
    width, height, bpl, raw = pixels
    first, last = int(height * top), int(height * bottom)
    return width, last - first, bpl, raw[first * bpl: last * bpl]


def save_ppm(path, pixels):
    width, height, bpl, raw = pixels
    rows = []
    for y in range(height):
        row = raw[y * bpl: y * bpl + width * 4]
        rgb = bytearray(width * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = row[2::4], row[1::4], row[0::4]
        rows.append(bytes(rgb))
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height) + b"".join(rows))


class Pinger(threading.Thread):
    """Asks the window's event loop for an answer (the window manager's
    ping) every few milliseconds and records how long each answer took: a
    long one means the program's main thread did not get to its events."""

    def __init__(self, window):
        super().__init__(daemon=True)
        self.window = window
        self.samples = []  # (sent, seconds until answered)
        self.pending = None
        self.stop = threading.Event()
        self.error = None

    def run(self):
        x = None
        try:
            x = XConnection()
            protocols, ping = x.atom("WM_PROTOCOLS"), x.atom("_NET_WM_PING")
            # The answer goes to the root window, to whoever listens there
            # for changes of its structure.
            _X11.XSelectInput(x.dpy, x.root, _STRUCTURE_NOTIFY_MASK)
            fd = _X11.XConnectionNumber(x.dpy)
            serial = 0
            event = _XEvent()
            while not self.stop.is_set():
                serial += 1
                message = _XEvent()
                message.xclient.type = _CLIENT_MESSAGE
                message.xclient.window = self.window
                message.xclient.message_type = protocols
                message.xclient.format = 32
                message.xclient.l[0] = ping
                message.xclient.l[1] = serial
                message.xclient.l[2] = self.window
                sent = time.monotonic()
                self.pending = sent
                _X11.XSendEvent(x.dpy, self.window, False, 0, ctypes.byref(message))
                _X11.XFlush(x.dpy)
                answered = False
                while not answered and not self.stop.is_set():
                    while _X11.XPending(x.dpy):
                        _X11.XNextEvent(x.dpy, ctypes.byref(event))
                        c = event.xclient
                        if (event.type == _CLIENT_MESSAGE and c.message_type == protocols
                                and c.l[0] == ping and c.l[1] == serial):
                            answered = True
                    if not answered:
                        select.select([fd], [], [], 0.05)
                if answered:
                    self.samples.append((sent, time.monotonic() - sent))
                self.pending = None
                self.stop.wait(POLL)
        except Exception as error:
            self.error = error
        finally:
            if x:
                x.close()

    def longest(self, start, end):
        """The longest wait for an answer that overlapped [start, end]."""
        worst = 0.0
        for sent, took in list(self.samples):
            if sent <= end and sent + took >= start:
                worst = max(worst, took)
        pending = self.pending
        if pending is not None and pending <= end:
            worst = max(worst, time.monotonic() - pending)
        return worst


def proc_status(pid, field):
    """A field of /proc/<pid>/status in MiB (VmRSS, VmHWM)."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
    raise KeyError(field)


_TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid, thread=None):
    """User and system time of the process (or of one of its threads)."""
    path = f"/proc/{pid}/task/{thread}/stat" if thread else f"/proc/{pid}/stat"
    with open(path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / _TICK


class StampedQueue(queue.Queue):
    """The peer's record of requests, with the moment each one arrived."""

    def put(self, item, block=True, timeout=None):
        item[1].arrived = time.monotonic()
        super().put(item, block, timeout)


# --------------------------------------------------------------------------
# The program under test


class Program(Velmok):
    """The program from a given file, started with the watchers in place."""

    def __init__(self, profile, binary, shots=None, **kwargs):
        self.binary = binary
        self.shots = shots
        self.watch = None
        self.pinger = None
        super().__init__(profile, start=False, **kwargs)

    def start(self):
        self._app = None
        # The driver's pointer moves wait for the pointer to arrive, and so
        # hang when it is there already (left by the previous run).
        x = XConnection()
        try:
            self._pointer = x.pointer()
        finally:
            x.close()
        self._log = open(self.log_path, "ab")
        self.started = time.monotonic()
        self.process = subprocess.Popen([self.binary], env=self.env, stdout=self._log,
                                        stderr=subprocess.STDOUT, start_new_session=True)
        self.watch = FrameWatch(self.process.pid, self.shots)
        self.watch.start()

    def since_start(self, moment):
        return None if moment is None else (moment - self.started) * 1000

    def wait_window(self, timeout=60):
        """Waits for the window and starts pinging it."""
        if not self.watch.found.wait(timeout) or self.watch.window is None:
            raise AssertionError(f"no window within {timeout} s: {self.watch.error or ''}\n{self.log()[-2000:]}")
        self.window_id = str(self.watch.window)
        self.pinger = Pinger(self.watch.window)
        self.pinger.start()

    def wait_painted(self, timeout=60):
        wait_for(lambda: self.watch.painted or self.watch.error or not self.alive(), timeout,
                 interval=0.01, what="the first painted frame")
        if self.watch.error:
            raise self.watch.error
        if self.watch.painted is None:
            raise AssertionError(f"velmok ended before painting:\n{self.log()[-2000:]}")
        return self.since_start(self.watch.painted)

    def wait_tree(self, targets, timeout=60):
        """Walks the accessibility tree until every (role, name) of
        `targets` is showing; returns when each was first seen."""
        seen = {}

        def look():
            if self._app is None:
                self.frame = self._find_frame()
                if self.frame is None:
                    return False
            found = []
            for node in self.frame.descendants():
                try:
                    key = (node.role, node.name)
                    if key in targets and key not in seen and node.showing:
                        found.append(key)
                except Exception:
                    continue
            # A walk takes a while: what it found was there by its end.
            now = time.monotonic()
            seen.update((key, now) for key in found)
            return len(seen) == len(targets)
        wait_for(look, timeout, interval=0.01, what=f"all of {sorted(targets)} to show")
        return {key: self.since_start(at) for key, at in seen.items()}

    def close(self):
        for worker in (self.pinger, self.watch):
            if worker is not None:
                worker.stop.set()
        super().close()
        for worker in (self.pinger, self.watch):
            if worker is not None:
                worker.join(5)


def show_log(app):
    """The end of what a failed run's program printed."""
    try:
        sys.stderr.write(f"--- the end of velmok's log ---\n{app.log()[-3000:]}\n")
    except OSError:
        pass


def settle_memory(app, seconds=3.0):
    time.sleep(seconds)
    pid = app.process.pid
    return proc_status(pid, "VmRSS"), proc_status(pid, "VmHWM")


def send_and_time(app, x, text, figures, prefix, reply=None):
    """Types `text`, presses Enter and records the way to the peer."""
    field = app.find("text", "Type a message...")
    app.click(field)
    app.type(text)
    wait_for(lambda: field.text() == text, what="the typed message in the field")
    pid = app.process.pid
    cpu, gui = cpu_seconds(pid), cpu_seconds(pid, pid)
    pressed = x.key("Return")
    request = app.peer.next_request(timeout=30)
    figures[prefix + "Enter→request ms"] = (request.arrived - pressed) * 1000
    if reply is not None:
        app.bubble(reply, timeout=30)
        shown = time.monotonic()
        figures[prefix + "Enter→reply shown ms"] = (shown - pressed) * 1000
        # What follows the answer (storing the chats) belongs to the send.
        time.sleep(2.0)
        figures[prefix + "send: longest stall ms"] = app.pinger.longest(pressed, time.monotonic()) * 1000
        figures[prefix + "send: CPU ms"] = (cpu_seconds(pid) - cpu) * 1000
        figures[prefix + "send: main thread CPU ms"] = (cpu_seconds(pid, pid) - gui) * 1000


def listed(panel):
    """The titles of the chats the drawer shows."""
    names = set()
    for node in panel.find_all("list item", showing=False):
        try:
            if node.showing:
                names.add(node.name)
        except Exception:
            continue
    return names


def keystroke(app, x, panel, key, wanted):
    """Presses `key` in the search field and waits for the list to show
    exactly `wanted`; returns milliseconds and the longest stall."""
    pressed = x.key(key)
    wait_for(lambda: listed(panel) == wanted, timeout=60, interval=0.01,
             what=f"the list to show {sorted(wanted)} after {key!r}")
    done = time.monotonic()
    return (done - pressed) * 1000, app.pinger.longest(pressed, done) * 1000


def run_empty(desktop, binary, shots=None):
    figures = {}
    profile = Profile(desktop)
    peer = Peer()
    peer.requests = StampedQueue()
    app = Program(profile, binary, peer=peer, shots=shots and os.path.join(shots, "empty"))
    x = XConnection()
    try:
        app.start()
        app.wait_window()
        figures["empty: window shown ms"] = app.since_start(app.watch.shown)
        figures["empty: first frame ms"] = app.wait_painted()
        seen = app.wait_tree({("text", "Type a message...")})
        figures["empty: message input ms"] = seen[("text", "Type a message...")]
        # An empty chat has nothing in the middle to wait for.
        app.watch.stop.set()
        app.focus()
        figures["empty: RSS idle MiB"], figures["empty: HWM idle MiB"] = settle_memory(app)
        send_and_time(app, x, "Hello there", figures, "empty: ")
    except Exception:
        show_log(app)
        raise
    finally:
        x.close()
        app.close()
        peer.close()
        shutil.rmtree(profile.root, ignore_errors=True)
    return figures


def run_large(desktop, binary, text, meta, shots=None):
    figures = {}
    profile = Profile(desktop)
    peer = Peer()
    peer.requests = StampedQueue()
    app = Program(profile, binary, peer=peer, shots=shots and os.path.join(shots, "large"),
                  settings={"chat_sessions": text, "current_session_id": meta["current"]})
    x = XConnection()
    marker = ("label", meta["marker"])
    try:
        app.start()
        app.wait_window()
        figures["large: window shown ms"] = app.since_start(app.watch.shown)
        figures["large: first frame ms"] = app.wait_painted()
        seen = app.wait_tree({("text", "Type a message..."), marker})
        figures["large: message input ms"] = seen[("text", "Type a message...")]
        figures["large: chats applied ms"] = seen[marker]
        wait_for(lambda: app.watch.middle_painted or app.watch.error, timeout=30, interval=0.01,
                 what="the messages to be painted")
        if app.watch.error:
            raise app.watch.error
        figures["large: messages painted ms"] = app.since_start(app.watch.middle_painted)
        figures["large: start stall ms"] = app.pinger.longest(app.watch.shown, app.started + seen[marker] / 1000) * 1000
        app.focus()
        figures["large: RSS idle MiB"], figures["large: HWM idle MiB"] = settle_memory(app)

        send_and_time(app, x, "One more question", figures, "large: ", reply="Hello from the peer.")
        figures["large: HWM after send MiB"] = proc_status(app.process.pid, "VmHWM")

        # The drawer, then the search: the first keystroke pays for what
        # the search prepares; a later one shows the steady cost.
        button = app.button("Chat Topics")
        app.move(*button.center())
        top = meta["top_titles"][0]
        clicked = x.click()
        panel = app.find("panel", "Chats", timeout=30)
        wait_for(lambda: top in listed(panel), timeout=30, interval=0.01, what="the newest chat in the drawer")
        figures["large: drawer open ms"] = (time.monotonic() - clicked) * 1000
        app.settled(panel)
        field = app.find("text", "Search chats...")
        app.click(field)
        wait_for(lambda: atspi().STATE_FOCUSED in field.states(), what="the search field to take the focus")
        unfiltered = listed(panel)
        figures["large: search 1st key ms"], figures["large: search 1st key stall ms"] = \
            keystroke(app, x, panel, FIRST_QUERY, set(meta["planted"][FIRST_QUERY]))
        clear = app.button("Clear search")
        app.move(*clear.center())
        clicked = x.click()
        wait_for(lambda: listed(panel) == unfiltered, timeout=60, interval=0.01, what="the whole list again")
        figures["large: search clear ms"] = (time.monotonic() - clicked) * 1000
        wait_for(lambda: atspi().STATE_FOCUSED in field.states(), what="the search field to keep the focus")
        figures["large: search later key ms"], figures["large: search later key stall ms"] = \
            keystroke(app, x, panel, LATER_QUERY, set(meta["planted"][LATER_QUERY]))
    except Exception:
        show_log(app)
        raise
    finally:
        x.close()
        app.close()
        peer.close()
        shutil.rmtree(profile.root, ignore_errors=True)
    return figures


# --------------------------------------------------------------------------
# The cost of one send at several history sizes


def sized_history(chats, megabytes):
    """The cached history of `chats` chats and about `megabytes` MB, made with
    the generator above (at 2,000/40 the same as the default one)."""
    global CHATS, MESSAGES, TARGET_BYTES, CACHE
    saved = CHATS, MESSAGES, TARGET_BYTES, CACHE
    CHATS, MESSAGES, TARGET_BYTES = chats, 13 * chats, int(megabytes * 1_000_000)
    CACHE = f"/tmp/velmok-bench-history-v{HISTORY_VERSION}-{chats}-{megabytes:g}"
    try:
        return history()
    finally:
        CHATS, MESSAGES, TARGET_BYTES, CACHE = saved


def written_bytes(pid):
    with open(f"/proc/{pid}/io") as f:
        for line in f:
            if line.startswith("write_bytes:"):
                return int(line.split()[1])
    raise KeyError("write_bytes")


def store_bytes(path):
    return sum(os.path.getsize(p) for p in (path, path + "-wal") if os.path.exists(p))


def run_send_cost(desktop, binary, text, meta, sends=3):
    """Starts `binary` on the history `text` (None: an empty store) and sends
    `sends` messages; the figures of each send."""
    from velmok_e2e import Reply  # noqa: PLC0415

    profile = Profile(desktop)
    peer = Peer()
    peer.requests = StampedQueue()
    settings = {"streaming_enabled": False}
    if text is not None:
        settings.update(chat_sessions=text, current_session_id=meta["current"])
    app = Program(profile, binary, peer=peer, settings=settings)
    x = XConnection()
    rows = []
    try:
        app.start()
        app.wait_window()
        targets = {("text", "Type a message...")}
        if text is not None:
            targets.add(("label", meta["marker"]))
        app.wait_tree(targets, timeout=180)
        app.focus()
        # As in the large run, what the start leaves to do ends first.
        time.sleep(3.0)
        pid = app.process.pid
        for number in range(1, sends + 1):
            answer = f"Answer number {number} from the peer."
            peer.answer("chat", Reply.whole(answer))
            field = app.find("text", "Type a message...")
            app.click(field)
            message = f"Question number {number}, a short one."
            app.type(message)
            wait_for(lambda: field.text() == message, what="the typed message in the field")
            before, grown = written_bytes(pid), store_bytes(app.store.path)
            pressed = x.key("Return")
            request = peer.next_request(timeout=120)
            app.bubble(answer, timeout=120)
            # Storing the answer belongs to the send: wait until nothing has
            # been written for a second.
            last, still = written_bytes(pid), time.monotonic()
            while time.monotonic() - still < 1.0:
                time.sleep(0.1)
                now = written_bytes(pid)
                if now != last:
                    last, still = now, time.monotonic()
            rows.append({"Enter→request ms": (request.arrived - pressed) * 1000,
                         "longest stall ms": app.pinger.longest(pressed, time.monotonic()) * 1000,
                         "bytes written": last - before,
                         "store growth": store_bytes(app.store.path) - grown})
        # Quitting may store what is left (the chats' key rewritten whole).
        quitting = time.monotonic()
        app.process.terminate()
        app.process.wait(timeout=120)
        for row in rows:
            row["quit ms"] = (time.monotonic() - quitting) * 1000
    except Exception:
        show_log(app)
        raise
    finally:
        x.close()
        app.close()
        peer.close()
        shutil.rmtree(profile.root, ignore_errors=True)
    return rows


def _amount(n):
    for unit, size in (("GB", 1e9), ("MB", 1e6), ("kB", 1e3)):
        if abs(n) >= size:
            return f"{n / size:.1f} {unit}"
    return f"{n:.0f} B"


def send_cost_main(binaries, sizes, sends):
    """Runs run_send_cost for every size and build (the empty store first)
    and prints each build's table: medians over the sends after the first,
    and the first send apart."""
    desktop = Desktop.shared()
    table = {}
    try:
        for label, chats, megabytes in [("empty", 0, 0)] + sizes:
            text, meta = (None, None) if not chats else sized_history(chats, megabytes)
            if text is not None:
                print(f"history {label}: {len(text.encode()) / 1e6:.1f} MB of JSON", flush=True)
            for index, binary in enumerate(binaries):
                started = time.monotonic()
                rows = run_send_cost(desktop, binary, text, meta, sends)
                table[(index, label)] = rows
                print(f"[{index + 1}] {label}: done in {time.monotonic() - started:.0f} s: "
                      + "; ".join(f"{r['Enter→request ms']:.0f} ms, {_amount(r['bytes written'])}"
                                  for r in rows), flush=True)
    finally:
        desktop.close()
    labels = ["empty"] + [label for label, _, _ in sizes]
    for index, binary in enumerate(binaries):
        print(f"\n[{index + 1}] {binary}  (median of {sends} sends; chats / MB)")
        print("  " + f"{'':22}" + "".join(f"{label:>14}" for label in labels))
        for name, show in (("Enter→request ms", lambda v: f"{v:.0f} ms"),
                           ("longest stall ms", lambda v: f"{v:.0f} ms"),
                           ("bytes written", _amount), ("store growth", _amount),
                           ("quit ms", lambda v: f"{v:.0f} ms")):
            cells = [show(statistics.median(r[name] for r in table[(index, label)])) for label in labels]
            print("  " + f"{name:22}" + "".join(f"{cell:>14}" for cell in cells))


# --------------------------------------------------------------------------
# The runs and the report


def report(binaries, results):
    """A table per build: each figure's median, its ratio to the first
    build's median, and the value of every round."""
    names = []
    for runs in results:
        for figures in runs:
            names.extend(name for name in figures if name not in names)
    medians = [{name: statistics.median(f[name] for f in runs if name in f)
                for name in names if any(name in f for f in runs)} for runs in results]
    for index, binary in enumerate(binaries):
        print(f"\n[{index + 1}] {binary}  ({len(results[index])} round(s))")
        print(f"  {'figure':34} {'median':>9} {'ratio':>7}  rounds")
        for name in names:
            if name not in medians[index]:
                continue
            value = medians[index][name]
            base = medians[0].get(name)
            ratio = f"{value / base:7.2f}" if base else "      -"
            rounds = " ".join(f"{f[name]:.0f}" for f in results[index] if name in f)
            print(f"  {name:34} {value:9.0f} {ratio}  {rounds}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin", action="append", dest="binaries",
                        help="a velmok program to measure (repeat to compare; default $VELMOK_BIN)")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--shots", help="a folder for each run's first painted frame (PPM)")
    parser.add_argument("--sizes", help="measure one send's cost at these history sizes instead, "
                                        "as CHATS/MB,... (for example 250/5,16000/319)")
    parser.add_argument("--sends", type=int, default=3, help="messages sent at each size (with --sizes)")
    args = parser.parse_args()
    binaries = [os.path.abspath(b) for b in (args.binaries or [os.environ.get("VELMOK_BIN", "")]) if b]
    if not binaries:
        parser.error("no program: give --bin or set VELMOK_BIN")
    for binary in binaries:
        if not os.access(binary, os.X_OK):
            parser.error(f"not a program: {binary}")
    if args.shots:
        os.makedirs(args.shots, exist_ok=True)
    if args.sizes:
        sizes = []
        for size in args.sizes.split(","):
            chats, megabytes = size.split("/")
            sizes.append((size, int(chats), float(megabytes)))
        send_cost_main(binaries, sizes, args.sends)
        return 0

    text, meta = history()
    print(f"history: {CHATS} chats, {MESSAGES} messages, {len(text.encode()) / 1e6:.1f} MB of JSON "
          f"({CACHE}.json)")
    desktop = Desktop.shared()
    results = [[] for _ in binaries]
    failures = 0
    try:
        for round_number in range(1, args.rounds + 1):
            for index, binary in enumerate(binaries):
                figures = {}
                shots = args.shots and os.path.join(args.shots, f"r{round_number}-b{index + 1}")
                if shots:
                    os.makedirs(shots, exist_ok=True)
                for kind, run, extra in (("empty", run_empty, ()), ("large", run_large, (text, meta))):
                    started = time.monotonic()
                    try:
                        figures.update(run(desktop, binary, *extra, shots=shots))
                    except Exception:
                        failures += 1
                        print(f"round {round_number} [{index + 1}] {kind}: FAILED")
                        traceback.print_exc()
                        continue
                    print(f"round {round_number} [{index + 1}] {kind}: done in "
                          f"{time.monotonic() - started:.0f} s", flush=True)
                results[index].append(figures)
    finally:
        desktop.close()
    report(binaries, results)
    if failures:
        print(f"\n{failures} run(s) failed; their figures are missing above")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
