"""What the scripts under tools/ that drive the real program share: a local page server
with a request log, the window's test-hook reader, and the processes a window started.
Only for tools/: tests use tests/support."""

import http.server
import json
import os
import subprocess
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BINARY = os.path.join(ROOT, "build", "app", "sailing-fireflies")


def page(title, colour="#ffffff", body=""):
    return (f"<!doctype html><html><head><title>{title}</title></head>"
            f"<body style='margin:0;background:{colour}'>{title}{body}</body></html>").encode()


class PageServer:
    """Serves registered paths (any other path gets a page titled after it) on 127.0.0.1 and
    keeps the paths it was asked for, with the monotonic time of each request."""

    def __init__(self):
        self.pages = {}
        self.requests = []
        self.lock = threading.Lock()
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                with owner.lock:
                    owner.requests.append((time.monotonic(), self.path))
                    body, kind = owner.pages.get(self.path, (None, None))
                if body is None:
                    body, kind = page(self.path.strip("/").replace("/", " ") or "Home"), "text/html; charset=utf-8"
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                try:
                    self.wfile.write(body)
                except (BrokenPipeError, ConnectionResetError):
                    pass  # the window was killed while it loaded

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}"

    def url(self, path):
        return self.base + path

    def serve(self, path, body, kind="text/html; charset=utf-8"):
        with self.lock:
            self.pages[path] = (body if isinstance(body, bytes) else body.encode(), kind)

    def requested(self, path):
        """The times `path` was asked for."""
        with self.lock:
            return [t for t, p in self.requests if p == path]

    def close(self):
        self.server.shutdown()


class Hook:
    """Reads the window's test-hook file (SF_TEST_HOOK) as it grows: the events, and what
    the window reported last (its X window, tabs, focused text field)."""

    def __init__(self, path):
        self.path = path
        open(path, "w").close()
        self.offset = 0
        self.partial = ""
        self.events = []
        self.reset()

    def reset(self):
        self.xid = 0
        self.tabs = []
        self.focus = ""
        self.widgets = {}

    def read(self):
        with open(self.path) as f:
            f.seek(self.offset)
            chunk = f.read()
            self.offset = f.tell()
        lines = (self.partial + chunk).split("\n")
        self.partial = lines.pop()
        for line in lines:
            if not line.strip():
                continue
            try:
                event = json.loads(line)
            except ValueError:
                continue
            self.events.append(event)
            name = event.get("event")
            if name == "window":
                self.xid = event.get("xid", 0)
            elif name == "tabs":
                self.tabs = event.get("tabs", [])
            elif name == "widgets":
                self.widgets.update(event.get("widgets", {}))
                self.focus = event.get("focus", "")

    def wait(self, done, timeout, poll=0.02):
        deadline = time.monotonic() + timeout
        while True:
            self.read()
            if done(self):
                return True
            if time.monotonic() >= deadline:
                return False
            time.sleep(poll)

    def first(self, name, match=lambda e: True, since=0):
        for event in self.events[since:]:
            if event.get("event") == name and match(event):
                return event
        return None


def descendants(pid):
    out = subprocess.run(["ps", "-e", "-o", "pid=,ppid=,comm="], capture_output=True, text=True).stdout
    rows = []
    for line in out.strip().splitlines():
        parts = line.split(None, 2)
        if len(parts) == 3:
            rows.append((int(parts[0]), int(parts[1]), parts[2]))
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        for child, parent, name in rows:
            if parent == p:
                found.append((child, name))
                todo.append(child)
    return found


def web_processes(pid):
    return sum(1 for _, name in descendants(pid) if name.startswith("WebKitWebProces"))


def rerun_in_test_env(script):
    """Runs `script` again inside tools/test-env (its own home, profile and Xvfb display)
    unless it already runs there."""
    if "SF_TEST_ROOT" in os.environ:
        return
    import sys
    env = dict(os.environ, SF_TEST_DISPLAY="1")
    sys.exit(subprocess.call([os.path.join(ROOT, "tools", "test-env"), sys.executable, script] + sys.argv[1:],
                             env=env))


class Screen:
    """Reads single pixels of the root window (the window is placed at 0,0)."""

    def __init__(self):
        import ctypes
        import ctypes.util
        self.ctypes = ctypes
        self.x = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.c_void_p
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XGetPixel.restype = ctypes.c_ulong
        self.x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        self.display = self.x.XOpenDisplay(None)
        self.root = self.x.XDefaultRootWindow(self.display)

    def pixel(self, px, py):
        ctypes = self.ctypes
        image = self.x.XGetImage(self.display, self.root, px, py, 1, 1, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            return None
        value = self.x.XGetPixel(image, 0, 0)
        # XImage's first member is width, then height, xoffset, format, data (char*).
        data = ctypes.cast(image + 16, ctypes.POINTER(ctypes.c_void_p)).contents.value
        self.x.XFree(ctypes.c_void_p(data))
        self.x.XFree(ctypes.c_void_p(image))
        return ((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF)


def first_frame_ms(log_text):
    """The runner's "first frame drawn N ms after exec" (with its logger at debug)."""
    import re
    match = re.search(r"first frame drawn (\d+) ms after exec", log_text)
    return int(match.group(1)) if match else None


def median(values):
    values = sorted(v for v in values if v is not None)
    return values[len(values) // 2] if values else float("nan")
