"""Drives the built velmok program the way a user does.

Each test gets a desktop of its own: a private D-Bus session with an
unlocked keyring and the accessibility bus, an Xvfb display, a throw-away
home folder with the program's store, and a loopback peer that plays the
chat and upload servers. Controls are found through the accessibility tree
(role and accessible name), pressed and typed on with real X events
(xdotool), and results are read where the user gets them: the clipboard,
the stored rows, files, and the requests that reached the peer.

Run with Debian's /usr/bin/python3, which has pyatspi.
"""

import atexit
import base64
import contextlib
import email.parser
import email.policy
import http.server
import json
import os
import queue
import shutil
import signal
import sqlite3
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

# Set by CTest (see tests/e2e/CMakeLists.txt); defaults for a run by hand
# from the build folder.
VELMOK = os.environ.get("VELMOK_BIN", os.path.abspath("src/velmok"))
ARTIFACTS = os.environ.get("VELMOK_E2E_ARTIFACTS", "")

HERE = os.path.dirname(os.path.abspath(__file__))
LANG_DIR = os.path.join(HERE, "..", "..", "src", "localization", "lang")
LANGUAGES = ["en", "zh", "ja", "ko", "fr", "es", "pt", "de", "it", "ru", "ar", "vi", "th"]


def texts(language):
    """The program's texts in `language`, by key."""
    with open(os.path.join(LANG_DIR, language + ".json"), encoding="utf-8") as f:
        return json.load(f)


# How long a user-visible effect may take before a check gives up.
DEFAULT_WAIT = 10.0
# Two looks this far apart that find the same place mean a control has
# stopped moving (a popup scaling in, a drawer sliding).
STILL_INTERVAL = 0.05

_pyatspi = None


def atspi():
    """pyatspi, imported once the private session's bus is in the
    environment (it connects to the bus named there when imported)."""
    global _pyatspi
    if _pyatspi is None:
        import pyatspi  # noqa: PLC0415

        _pyatspi = pyatspi
    return _pyatspi


def holds(predicate, within=0.5, what="condition"):
    """Checks that `predicate` stays true for `within` seconds: for what must
    not happen (nothing stored, nothing opened), where no event can be
    waited for."""
    deadline = time.monotonic() + within
    while True:
        if not predicate():
            raise AssertionError(f"{what} did not hold")
        if time.monotonic() >= deadline:
            return
        time.sleep(0.05)


def wait_for(predicate, timeout=DEFAULT_WAIT, interval=0.05, what="condition"):
    """Polls until `predicate` returns something true and returns it."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = predicate()
            if value:
                return value
        except Exception as error:  # a node may vanish while we look
            last_error = error
        if time.monotonic() >= deadline:
            detail = f" (last error: {last_error!r})" if last_error else ""
            raise AssertionError(f"timed out after {timeout:.1f} s waiting for {what}{detail}")
        time.sleep(interval)


# --------------------------------------------------------------------------
# The loopback peer


class Request:
    def __init__(self, method, path, headers, body):
        self.method = method
        self.path = path
        self.headers = headers
        self.body = body

    def json(self):
        return json.loads(self.body.decode("utf-8"))

    def multipart(self):
        """The form's parts as (name, filename, content type, bytes)."""
        head = f"Content-Type: {self.headers.get('Content-Type')}\r\n\r\n".encode()
        message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(head + self.body)
        parts = []
        for part in message.iter_parts():
            parts.append((part.get_param("name", header="content-disposition"),
                          part.get_filename(), part.get_content_type(),
                          part.get_payload(decode=True)))
        return parts


class Reply:
    """What the peer answers to one request."""

    def __init__(self, status=200, content_type="application/json", body=b"", pieces=None,
                 piece_delay=0.0, chunked=True, hold=None, drop=False):
        self.status = status
        self.content_type = content_type
        self.body = body
        self.pieces = pieces
        self.piece_delay = piece_delay
        self.chunked = chunked
        self.hold = hold
        self.drop = drop

    @staticmethod
    def whole(text):
        body = json.dumps({"choices": [{"message": {"role": "assistant", "content": text}}]})
        return Reply(body=body.encode())

    @staticmethod
    def stream(pieces, piece_delay=0.0, hold=None):
        events = [("data: " + json.dumps({"choices": [{"delta": {"content": p}}]}) + "\n\n").encode()
                  for p in pieces]
        events.append(b"data: [DONE]\n\n")
        return Reply(content_type="text/event-stream", pieces=events, piece_delay=piece_delay,
                     hold=hold)

    @staticmethod
    def status_code(code, body=b"", content_type="application/json"):
        if isinstance(body, str):
            body = body.encode()
        return Reply(status=code, body=body, content_type=content_type)


class Peer:
    """A chat server and an upload server on 127.0.0.1 that answer from a
    script and record every request."""

    def __init__(self):
        self.requests = queue.Queue()
        self._script = {"chat": [], "upload": []}
        self._default = {"chat": lambda req: Reply.stream(["Hello", " from", " the peer."]),
                         "upload": lambda req: Reply(body=b'{"message": "Indexed."}')}
        self._lock = threading.Lock()
        # Standing answers to GET requests, by server and path (404 without).
        self._get_answers = {}
        self.get_requests = queue.Queue()
        self.chat = self._serve("chat")
        self.upload = self._serve("upload")

    def _serve(self, kind):
        peer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length)
                request = Request("POST", self.path, self.headers, body)
                peer.requests.put((kind, request))
                reply = peer._next(kind, request)
                if reply.hold is not None:
                    reply.hold.wait(60)
                if reply.drop:
                    self.close_connection = True
                    with contextlib.suppress(OSError):
                        self.connection.shutdown(2)
                    return
                self.send_response(reply.status)
                self.send_header("Content-Type", reply.content_type)
                if reply.pieces is None:
                    self.send_header("Content-Length", str(len(reply.body)))
                    self.end_headers()
                    self.wfile.write(reply.body)
                    return
                if reply.chunked:
                    self.send_header("Transfer-Encoding", "chunked")
                else:
                    self.send_header("Connection", "close")
                    self.close_connection = True
                self.end_headers()
                try:
                    for piece in reply.pieces:
                        if reply.chunked:
                            self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                        else:
                            self.wfile.write(piece)
                        self.wfile.flush()
                        if reply.piece_delay:
                            time.sleep(reply.piece_delay)
                    if reply.chunked:
                        self.wfile.write(b"0\r\n\r\n")
                except OSError:
                    pass

            def do_GET(self):
                request = Request("GET", self.path, self.headers, b"")
                # Kept apart from the posts: the program asks for the model
                # list by itself whenever the connection settings open.
                peer.get_requests.put((kind, request))
                reply = peer._get_answers.get((kind, self.path.split("?")[0]))
                if reply is None:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                reply = reply(request) if callable(reply) else reply
                self.send_response(reply.status)
                self.send_header("Content-Type", reply.content_type)
                self.send_header("Content-Length", str(len(reply.body)))
                self.end_headers()
                self.wfile.write(reply.body)

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True

            def handle_error(self, request, client_address):
                # The program going away mid-reply is no fault of the peer's.
                if not isinstance(sys.exc_info()[1], (ConnectionError, TimeoutError)):
                    super().handle_error(request, client_address)

        server = Server(("127.0.0.1", 0), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        return server

    @property
    def chat_port(self):
        return self.chat.server_address[1]

    @property
    def upload_port(self):
        return self.upload.server_address[1]

    def answer(self, kind, *replies):
        """Queues replies for the next requests of `kind` ("chat" or
        "upload"); each is a Reply or a function of the Request."""
        with self._lock:
            self._script[kind].extend(replies)

    def answer_get(self, path, reply, kind="chat"):
        """Answers every GET of `path` on the `kind` server with `reply` (a
        Reply or a function of the Request) from now on."""
        self._get_answers[(kind, path)] = reply

    def _next(self, kind, request):
        with self._lock:
            reply = self._script[kind].pop(0) if self._script[kind] else self._default[kind]
        return reply(request) if callable(reply) else reply

    def next_request(self, kind="chat", timeout=DEFAULT_WAIT):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"no {kind} request reached the peer within {timeout} s")
            try:
                got_kind, request = self.requests.get(timeout=left)
            except queue.Empty:
                continue
            if got_kind == kind:
                return request

    def next_get(self, kind="chat", timeout=DEFAULT_WAIT):
        """The next GET request that reached the `kind` server."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                got_kind, request = self.get_requests.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise AssertionError(f"no GET on the {kind} server within {timeout} s") from None
            if got_kind == kind:
                return request

    def assert_no_request(self, within=0.5):
        with contextlib.suppress(queue.Empty):
            kind, request = self.requests.get(timeout=within)
            raise AssertionError(f"unexpected {kind} request {request.path}")

    def close(self):
        for server in (self.chat, self.upload):
            server.shutdown()
            server.server_close()


# --------------------------------------------------------------------------
# The store


def _kind_of(value):
    if isinstance(value, bool):
        return "bool", int(value)
    if isinstance(value, int):
        return "int", value
    return "text", value


def apply_journal(chats, entries):
    """The chats after the journal's (kind, key, number, value) entries: a
    chat's new state keeping `number` of its stored messages, a chat gone,
    the order of the chats."""
    for kind, key, number, value in entries:
        if kind == "chat":
            tail = json.loads(bytes(value).decode("utf-8"))[0]
            stored = next((c for c in chats if c.get("id") == key), None)
            if stored is None:
                chats.append(tail)
            else:
                tail["messages"] = stored["messages"][:number] + tail["messages"]
                chats[chats.index(stored)] = tail
        elif kind == "drop":
            chats = [c for c in chats if c.get("id") != key]
        elif kind == "order":
            ids = json.loads(bytes(value).decode("utf-8"))
            named = [next(c for c in chats if c.get("id") == i) for i in ids if any(c.get("id") == i for c in chats)]
            chats = named + [c for c in chats if c not in named]
    return chats


class Store:
    """The program's preference store (a SQLite table of keys, and the
    program's journal of changes to the chats)."""

    def __init__(self, data_home):
        self.path = os.path.join(data_home, "velmok", "preferences.db")

    def seed(self, values):
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        with contextlib.closing(sqlite3.connect(self.path)) as db:
            db.execute("CREATE TABLE IF NOT EXISTS preferences("
                       "key TEXT PRIMARY KEY NOT NULL, kind TEXT NOT NULL, value)")
            for key, value in values.items():
                kind, stored = _kind_of(value)
                db.execute("INSERT OR REPLACE INTO preferences(key, kind, value) VALUES (?, ?, ?)",
                           (key, kind, stored))
            db.commit()

    def get(self, key):
        if not os.path.exists(self.path):
            return None
        with contextlib.closing(sqlite3.connect(f"file:{self.path}?mode=ro", uri=True, timeout=5)) as db:
            row = db.execute("SELECT kind, value FROM preferences WHERE key = ?", (key,)).fetchone()
        if row is None:
            return None
        kind, value = row
        return bool(value) if kind == "bool" else value

    def chats(self):
        """The stored chats: the chats' key with the program's journal of
        later changes applied, both read at one moment."""
        if not os.path.exists(self.path):
            return []
        with contextlib.closing(sqlite3.connect(f"file:{self.path}?mode=ro", uri=True, timeout=5)) as db:
            db.execute("BEGIN")
            row = db.execute("SELECT value FROM preferences WHERE key = 'chat_sessions'").fetchone()
            try:
                entries = db.execute("SELECT kind, key, number, value FROM journal ORDER BY entry").fetchall()
            except sqlite3.OperationalError:  # a store the program has not opened yet
                entries = []
        chats = json.loads(row[0]) if row and row[0] else []
        return apply_journal(chats, entries)

    def current_messages(self):
        """The stored (role, content) pairs of the current chat; None when no
        stored chat is current."""
        current = self.get("current_session_id")
        for chat in self.chats():
            if chat["id"] == current:
                return [(m["role"], m["content"]) for m in chat["messages"]]
        return None


def png(width, height, rgb=(200, 40, 40)):
    """A PNG picture of one colour."""
    raw = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def data_uri(data, kind="image/png"):
    return f"data:{kind};base64," + base64.b64encode(data).decode()


def chat(chat_id, title, messages, created=1_700_000_000_000, updated=None):
    """A stored chat; messages are (role, content) pairs."""
    return {"id": chat_id, "title": title,
            "messages": [{"role": role, "content": content} for role, content in messages],
            "createdAt": created, "updatedAt": updated if updated is not None else created}


# --------------------------------------------------------------------------
# The desktop: bus, keyring, accessibility bus, display


class Desktop:
    """What every program of a test run shares: the session bus with an
    unlocked keyring and the accessibility bus, and the X display. One per
    process (pyatspi stays on the bus it first met)."""

    _shared = None

    @classmethod
    def shared(cls):
        if cls._shared is None:
            cls._shared = Desktop()
            atexit.register(cls._shared.close)
        return cls._shared

    def __init__(self, width=1280, height=900):
        self.root = tempfile.mkdtemp(prefix="velmok-e2e-")
        # Nothing of the caller's desktop: in particular not its data folder,
        # where a keyring made by the caller's own daemon (with another
        # password) would stay locked for ours.
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                                 "AT_SPI_BUS_ADDRESS", "SESSION_MANAGER", "XDG_DATA_HOME",
                                 "XDG_CONFIG_HOME", "XDG_CACHE_HOME")}
        os.makedirs(self.path("runtime"), mode=0o700)
        os.makedirs(self.path("home"))
        self.env.update(HOME=self.path("home"), XDG_RUNTIME_DIR=self.path("runtime"),
                        LANG="C.UTF-8", LC_ALL="C.UTF-8")
        self._processes = []
        try:
            self._start_bus()
            self._start_display(width, height)
        except BaseException:
            self.close()
            raise

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def _spawn(self, argv, **kwargs):
        kwargs.setdefault("stdout", subprocess.DEVNULL)
        kwargs.setdefault("stderr", subprocess.DEVNULL)
        kwargs.setdefault("env", self.env)
        process = subprocess.Popen(argv, start_new_session=True, **kwargs)
        self._processes.append(process)
        return process

    def _start_bus(self):
        bus = self._spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                          stdout=subprocess.PIPE)
        address = bus.stdout.readline().decode().strip()
        if not address:
            raise RuntimeError("dbus-daemon did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        # An unlocked keyring answers at once; a locked one would prompt.
        subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"],
                       input=b"velmok-e2e", env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True, start_new_session=True)
        # The daemon answers before it has made and unlocked the default
        # collection; on a busy machine a program started at once would find
        # it locked.
        wait_for(self._keyring_unlocked, timeout=30, what="the keyring to be unlocked")
        self._spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])

    def _keyring_unlocked(self):
        result = subprocess.run(
            ["gdbus", "call", "--session", "--dest", "org.freedesktop.secrets",
             "--object-path", "/org/freedesktop/secrets/aliases/default",
             "--method", "org.freedesktop.DBus.Properties.Get",
             "org.freedesktop.Secret.Collection", "Locked"],
            env=self.env, capture_output=True, timeout=10, start_new_session=True)
        return result.returncode == 0 and b"false" in result.stdout

    def stalled_keyring_env(self):
        """What a program needs to run on a session bus of its own whose
        secure store takes every call and never answers (a keyring slow to
        answer), while it stays on the shared accessibility bus."""
        bus = self._spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                          stdout=subprocess.PIPE)
        address = bus.stdout.readline().decode().strip()
        if not address:
            raise RuntimeError("dbus-daemon did not start")
        answer = self.run("gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                          "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress").stdout.decode()
        a11y = answer.strip().removeprefix("('").removesuffix("',)")
        staller = self._spawn([sys.executable, os.path.join(HERE, "stalled_keyring.py"), a11y],
                              env=dict(self.env, DBUS_SESSION_BUS_ADDRESS=address),
                              stdout=subprocess.PIPE)
        if staller.stdout.readline().strip() != b"ready":
            raise RuntimeError("the stalled keyring did not start")
        return {"DBUS_SESSION_BUS_ADDRESS": address}

    def _start_display(self, width, height):
        read_end, write_end = os.pipe()
        self._spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
                     "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,))
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    raise RuntimeError("Xvfb did not start")
                number += chunk
        self.env["DISPLAY"] = ":" + number.decode().strip()
        # This process talks to the same bus and display.
        for key in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY"):
            os.environ[key] = self.env[key]

    def run(self, *argv, input=None, check=True, env=None):
        return subprocess.run(list(argv), env=env or self.env, input=input, capture_output=True,
                              check=check, timeout=30)

    def close(self):
        for process in reversed(self._processes):
            with contextlib.suppress(ProcessLookupError, PermissionError):
                os.killpg(process.pid, signal.SIGTERM)
        for process in reversed(self._processes):
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                with contextlib.suppress(ProcessLookupError, PermissionError):
                    os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        self._processes = []
        shutil.rmtree(self.root, ignore_errors=True)


class Profile:
    """A user's folders: home, data (the store), config and cache, and a
    folder of programs placed first on PATH."""

    def __init__(self, desktop):
        self.root = tempfile.mkdtemp(prefix="profile-", dir=desktop.root)
        for name in ("home", "data", "config", "cache", "bin"):
            os.makedirs(self.path(name))
        self.env = dict(desktop.env)
        self.env.update(HOME=self.path("home"), XDG_DATA_HOME=self.path("data"),
                        XDG_CONFIG_HOME=self.path("config"), XDG_CACHE_HOME=self.path("cache"),
                        PATH=self.path("bin") + os.pathsep + os.environ.get("PATH", ""))
        self.store = Store(self.path("data"))

    def path(self, *parts):
        return os.path.join(self.root, *parts)


# --------------------------------------------------------------------------
# The accessibility tree


class Gone(AssertionError):
    """A control that was found is no longer in the window."""


class Node:
    """One accessible object of the program. A node that was looked up
    remembers how (`refind`), so an action can look it up once more when the
    control it stood for was made again meanwhile."""

    def __init__(self, accessible, refind=None, what=None):
        self.acc = accessible
        self.refind = refind
        self.what = what

    @property
    def role(self):
        return self.acc.getRoleName()

    @property
    def name(self):
        return self.acc.name or ""

    def extents(self):
        ext = self.acc.queryComponent().getExtents(atspi().DESKTOP_COORDS)
        return ext.x, ext.y, ext.width, ext.height

    def center(self):
        x, y, w, h = self.extents()
        return x + w // 2, y + h // 2

    def states(self):
        return set(self.acc.getState().getStates())

    @property
    def showing(self):
        return atspi().STATE_SHOWING in self.states()

    @property
    def enabled(self):
        return atspi().STATE_ENABLED in self.states()

    def on_screen(self):
        """Showing, with a size: a control the pointer can reach."""
        if not self.showing:
            return False
        _, _, w, h = self.extents()
        return w > 0 and h > 0

    def text(self):
        iface = self.acc.queryText()
        return iface.getText(0, iface.characterCount)

    def children(self):
        return [Node(c) for c in self.acc if c is not None]

    def descendants(self):
        stack = [self.acc]
        while stack:
            node = stack.pop()
            for child in node:
                if child is not None:
                    yield Node(child)
                    stack.append(child)

    def find_all(self, role=None, name=None, showing=True):
        """The descendants with this role and name; with `showing`, only
        those on screen with a size (a popup's control that has no place
        yet is not there for the user)."""
        found = []
        for node in self.descendants():
            try:
                if role is not None and node.role != role:
                    continue
                if name is not None and (node.name != name if isinstance(name, str) else not name(node.name)):
                    continue
                if showing and not node.on_screen():
                    continue
            except Exception:
                continue
            found.append(node)
        for index, node in enumerate(found):
            node.what = f"the {role or 'node'} named {name!r}"
            node.refind = self._refinder(role, name, showing, index)
        return found

    def _refinder(self, role, name, showing, index):
        def refind():
            found = self.find_all(role, name, showing)
            return found[index] if index < len(found) else None
        return refind

    def __repr__(self):
        try:
            return f"<{self.role} {self.name!r}>"
        except Exception:
            return "<gone>"


# --------------------------------------------------------------------------
# The program


class Velmok:
    """The built program, started on a profile of its own. A profile may be
    started again (`restart`) to see what the program kept."""

    def __init__(self, profile, peer=None, settings=None, chats=None, current=None,
                 extra_env=None, start=True, animations=False):
        self.profile = profile
        self.desktop = Desktop.shared()
        self.peer = peer
        self.store = profile.store
        self.launched_urls = profile.path("launched-urls")
        self._install_url_recorder()
        values = {}
        if peer is not None:
            values.update(host="127.0.0.1", port=peer.chat_port, rag_host="127.0.0.1",
                          rag_port=peer.upload_port)
        values.setdefault("app_language", "en")
        values.update(settings or {})
        if chats is not None:
            values["chat_sessions"] = json.dumps(chats, ensure_ascii=False, separators=(",", ":"))
            values["current_session_id"] = current or (chats[0]["id"] if chats else "")
        self.store.seed(values)
        self.env = dict(profile.env)
        self.env.update(QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb",
                        QT_QUICK_BACKEND="rhi")
        # Popups open and close at once unless a journey keeps the real
        # transitions (one journey per animated popup does).
        if not animations:
            self.env["VELMOK_NO_ANIMATIONS"] = "1"
        self.env.update(extra_env or {})
        self.process = None
        self._pointer = None
        self.log_path = profile.path("velmok.log")
        self._app = None
        if start:
            self.start()

    def _install_url_recorder(self):
        # The desktop's URL opener, replaced by one that writes the address down.
        for name in ("xdg-open", "gio", "kde-open", "kde-open5", "gnome-open"):
            script = self.profile.path("bin", name)
            with open(script, "w") as f:
                f.write("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + self.launched_urls + "'\n")
            os.chmod(script, 0o755)

    def start(self):
        self._app = None
        self._log = open(self.log_path, "ab")
        self.process = subprocess.Popen([VELMOK], env=self.env, stdout=self._log,
                                        stderr=subprocess.STDOUT, start_new_session=True)
        self.frame = wait_for(self._find_frame, timeout=30, what="the Velmok window")
        wait_for(lambda: self.frame.extents()[2] > 0, what="the window to be laid out")
        self.window_id = wait_for(self._window_id, what="the X window")
        self.focus()

    def _find_frame(self):
        if self.process.poll() is not None:
            raise AssertionError(f"velmok exited with {self.process.returncode}:\n{self.log()}")
        desktop = atspi().Registry.getDesktop(0)
        for app in desktop:
            if app is None or app.name != "Velmok AI":
                continue
            with contextlib.suppress(Exception):
                if app.get_process_id() != self.process.pid:
                    continue
            for child in app:
                if child is not None and child.getRoleName() == "frame":
                    self._app = app
                    return Node(child)
        return None

    def _window_id(self):
        result = self.desktop.run("xdotool", "search", "--pid", str(self.process.pid), check=False)
        ids = result.stdout.split()
        # The main window is the biggest one of the process.
        best = None
        for wid in ids:
            geometry = self.desktop.run("xdotool", "getwindowgeometry", wid, check=False).stdout.decode()
            if "1000x720" in geometry or best is None:
                best = wid.decode()
        return best

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def alive(self):
        return self.process is not None and self.process.poll() is None

    def close(self):
        if self.process is None:
            return
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._log.close()

    def kill(self):
        self.process.kill()
        self.process.wait()
        self._log.close()

    def restart(self):
        self.close()
        self.start()

    # --- finding things ----------------------------------------------------

    def windows(self):
        """The frame and every other window of the program (dialogs and
        menus live in the same frame in Qt Quick, but tool tips and file
        dialogs may not)."""
        return [Node(c) for c in self._app if c is not None]

    def find_all(self, role=None, name=None, showing=True):
        found = []
        for window in self.windows():
            found.extend(window.find_all(role, name, showing))
        return found

    def find(self, role=None, name=None, timeout=DEFAULT_WAIT, showing=True):
        what = f"a {role or 'node'} named {name!r}"

        def look():
            found = self.find_all(role, name, showing)
            return found[0] if found else None
        node = wait_for(look, timeout, what=what)
        node.what, node.refind = what, look
        return node

    def _popup_places(self):
        """Where each popup of the window is: dialogs, menus, the drawer and
        lists stand beside the page as children of the frame."""
        places = []
        for child in self.frame.children():
            with contextlib.suppress(Exception):
                if child.role != "page tab":
                    places.append((child.role, child.extents()))
        return places

    def settled(self, node=None, timeout=DEFAULT_WAIT):
        """Waits until no popup of the window is moving (opening or closing
        with a transition) and, given a `node`, until it is on screen, enabled
        and still; returns the node. A node whose control was made again
        meanwhile is looked up once more."""
        refound = False
        deadline = time.monotonic() + timeout
        last = None
        while True:
            try:
                if node is not None and not (node.on_screen() and node.enabled):
                    place = None
                else:
                    place = (node.extents() if node is not None else None, self._popup_places())
            except Exception as error:
                if node is None or refound or node.refind is None:
                    raise Gone(f"{node!r} went away before it could be used ({error!r})") from None
                refound = True
                try:
                    fresh = wait_for(node.refind, max(0.1, deadline - time.monotonic()),
                                     what=f"{node.what or 'the node'} to be back")
                except AssertionError as lost:
                    raise Gone(f"{node.what or 'a node'} went away and did not come back: {lost}") from None
                fresh.what, fresh.refind = node.what, node.refind
                node, last = fresh, None
                continue
            if place is not None and place == last:
                return node
            last = place
            if time.monotonic() >= deadline:
                raise AssertionError(f"timed out after {timeout:.1f} s waiting for "
                                     f"{node.what if node is not None else 'the window'} to settle")
            time.sleep(STILL_INTERVAL)

    def gone(self, role=None, name=None, timeout=DEFAULT_WAIT):
        wait_for(lambda: not self.find_all(role, name), timeout,
                 what=f"the {role or 'node'} named {name!r} to go away")

    def button(self, name, timeout=DEFAULT_WAIT):
        return self.find("push button", name, timeout)

    def input(self):
        return self.find("text", "Type a message...")

    def messages(self):
        """The texts of the message bubbles on screen, oldest first."""
        bubbles = [b for b in self.find_all("label") if b.children()]
        rows = []
        for bubble in bubbles:
            with contextlib.suppress(Exception):
                rows.append((bubble.extents()[1], bubble.name))
        return [name for _, name in sorted(rows)]

    def bubble(self, content, timeout=DEFAULT_WAIT):
        return self.find("label", content, timeout)

    # --- acting ------------------------------------------------------------

    def xdotool(self, *args):
        return self.desktop.run("xdotool", *[str(a) for a in args])

    def focus(self):
        self.xdotool("windowfocus", "--sync", self.window_id)

    def move(self, x, y):
        # xdotool's --sync waits for the pointer to move, and so waits for
        # good when it is already there.
        if self._pointer == (x, y):
            return
        self.xdotool("mousemove", "--sync", x, y)
        self._pointer = (x, y)

    def _point(self, target, settle):
        """Where to act on `target` (a node or a point), once the window and
        the target have settled."""
        if isinstance(target, Node):
            return (self.settled(target) if settle else target).center()
        if settle:
            self.settled()
        return target

    def click(self, target, button=1, settle=True):
        """A click on a node or at a point. Unless `settle` is off it waits
        until the window is still and the target can be used."""
        x, y = self._point(target, settle)
        self.move(x, y)
        self.xdotool("click", button)

    def press_and_hold(self, target, seconds=1.2):
        x, y = self._point(target, True)
        self.move(x, y)
        self.xdotool("mousedown", 1)
        time.sleep(seconds)
        self.xdotool("mouseup", 1)

    def drag(self, start, end, steps=12):
        (x0, y0), (x1, y1) = self._point(start, True), end
        self.move(x0, y0)
        self.xdotool("mousedown", 1)
        for i in range(1, steps + 1):
            self.move(x0 + (x1 - x0) * i // steps, y0 + (y1 - y0) * i // steps)
            time.sleep(0.02)
        self.xdotool("mouseup", 1)

    def type(self, text):
        self.settled()
        self.xdotool("type", "--delay", 8, "--", text)

    def key(self, *keys, settle=True):
        if settle:
            self.settled()
        self.xdotool("key", "--clearmodifiers", *keys)

    def resize(self, width, height):
        self.xdotool("windowsize", "--sync", self.window_id, width, height)
        wait_for(lambda: self.frame.extents()[2:] == (width, height),
                 what=f"the window to be {width}x{height}")

    def send(self, text):
        field = self.input()
        self.click(field)
        self.type(text)
        self.key("Return")

    def save_as(self, title, proposed_prefix, name):
        """In the open save dialog `title`, types `name` over the proposed
        file name (which starts with `proposed_prefix`) and saves. The dialog
        starts in the home folder, so a name alone saves there. Returns the
        proposed name."""
        dialog = self.find("dialog", title)
        field = [n for n in dialog.find_all("text") if n.text().startswith(proposed_prefix)][0]
        proposed = field.text()
        self.click(field)
        self.key("ctrl+a")
        self.type(name)
        self.click(dialog.find_all("push button", "Save")[0])
        return proposed

    # --- what the user gets ------------------------------------------------

    def clipboard(self):
        result = self.desktop.run("xclip", "-o", "-selection", "clipboard", check=False)
        return result.stdout.decode("utf-8") if result.returncode == 0 else None

    def set_clipboard(self, text):
        # xclip keeps serving the selection from the background until
        # someone else owns it.
        process = subprocess.Popen(["xclip", "-i", "-selection", "clipboard"], env=self.desktop.env,
                                   stdin=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        process.communicate(text.encode())

    def wait_clipboard(self, expected, timeout=DEFAULT_WAIT):
        wait_for(lambda: self.clipboard() == expected, timeout,
                 what=f"the clipboard to hold {expected!r} (it holds {self.clipboard()!r})")

    def urls_launched(self):
        if not os.path.exists(self.launched_urls):
            return []
        with open(self.launched_urls) as f:
            return f.read().split()

    def snack(self, text, timeout=DEFAULT_WAIT):
        """The notice at the bottom of the window that says `text`."""
        return self.find("label", text, timeout)

    def snack_gone(self, text, timeout=DEFAULT_WAIT):
        self.gone("label", text, timeout)

    def screenshot(self, name):
        if not ARTIFACTS:
            return None
        os.makedirs(ARTIFACTS, exist_ok=True)
        path = os.path.join(ARTIFACTS, name + ".png")
        self.desktop.run("import", "-window", "root", path, check=False)
        return path


class JourneyTest(unittest.TestCase):
    """A test with its own profile and loopback peer; `start` launches the
    program on them."""

    def setUp(self):
        self.desktop = Desktop.shared()
        self.profile = Profile(self.desktop)
        self.addCleanup(shutil.rmtree, self.profile.root, True)
        self.peer = Peer()
        self.addCleanup(self.peer.close)
        self.app = None

    def start(self, **kwargs):
        """Starts the program; `animations=True` keeps its transitions."""
        kwargs.setdefault("peer", self.peer)
        app = Velmok(self.profile, **kwargs)
        self.addCleanup(self._finish, app)
        self.app = app
        return app

    # What the toolkit prints when a view is broken; no journey may cause it.
    VIEW_FAULTS = ("Binding loop detected", "TypeError", "ReferenceError", "cannot find any window",
                   "Cannot assign", "is not a type", "Unable to assign")

    def _finish(self, app):
        result = self._outcome.result
        failed = any(test is self for test, _ in result.failures + result.errors)
        if failed:
            app.screenshot(self.id())
        app.close()
        log = app.log()
        if failed:
            sys.stderr.write(f"--- velmok log of {self.id()} ---\n{log}\n")
        faults = [line for line in log.splitlines() if any(f in line for f in self.VIEW_FAULTS)]
        self.assertEqual(faults, [], "the program reported faults in its views")
        self.assertEqual(app.process.returncode, 0, "the program did not end cleanly")


def main():
    unittest.main(verbosity=2)
