"""What end-to-end tests and benchmarks of the built programs share. Import it as tests.support.harness."""
import contextlib
import ctypes
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
BUILD_DIR = pathlib.Path(os.environ.get("ZORV_BUILD_DIR", SOURCE_DIR / "build"))
_KEPT_VARIABLES = ("PATH", "ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS")


def program(name):
    return str(BUILD_DIR / "bin" / name)


# What a test starts ends with it, even when its runner kills it at a time-out: a guard of its own, in a session of
# its own, learns each process group and folder, and once the test is gone ends the groups and removes the folders
# that the test did not end itself.
_GUARD = r"""
import os, shutil, signal, sys, time
groups, folders = set(), set()
for line in sys.stdin:
    kind, _, value = line.rstrip("\n").partition(" ")
    {"+group": groups.add, "-group": groups.discard, "+folder": folders.add, "-folder": folders.discard}[kind](value)
for group in groups:
    try:
        os.killpg(int(group), signal.SIGKILL)
    except OSError:
        pass
# A program that ends by itself once its parent is gone, as the proxy does, may still write its last lines.
for _ in range(10 if folders else 0):
    time.sleep(0.5)
    for folder in folders:
        shutil.rmtree(folder, ignore_errors=True)
"""
_guard = None


def _tell_guard(kind, value):
    global _guard
    if _guard is None:
        _guard = subprocess.Popen([sys.executable, "-B", "-c", _GUARD], stdin=subprocess.PIPE, text=True,
                                  start_new_session=True, env={})
    _guard.stdin.write(f"{kind} {value}\n")
    _guard.stdin.flush()


def guarded_group(process):
    """Ends the process group that `process` leads if the test goes first; `ended_group` when the test ended it."""
    _tell_guard("+group", process.pid)


def ended_group(process):
    _tell_guard("-group", process.pid)


def _reports_under_way(group):
    """The sanitizer reports that processes of `group` are writing (each process writes LOG_PATH.PID)."""
    places = {match.group(1) for name in ("ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS")
              if (match := re.search(r"(?:^|:)log_path=([^:]+)", os.environ.get(name, "")))}
    under_way = []
    for place in map(pathlib.Path, places):
        for report in place.parent.glob(place.name + ".*"):
            try:
                if os.getpgid(int(report.suffix[1:])) == group:
                    under_way.append(report)
            except (ValueError, ProcessLookupError):
                pass
    return under_way


def _end_group(process):
    """Kills what a test left running. A sanitizer's report is let end first: its symbolizer may take minutes on a
    loaded machine, and a report cut before its stack says nothing."""
    if process.returncode is not None or process.poll() is not None:
        return
    if _reports_under_way(process.pid):
        try:
            process.wait(timeout=600)
        except subprocess.TimeoutExpired:
            pass
    with contextlib.suppress(ProcessLookupError):
        os.killpg(process.pid, signal.SIGKILL)


def eventually(condition, what, limit=60):
    """Polls until condition() is true and returns that value. The limit only keeps a broken test from hanging."""
    deadline = time.monotonic() + limit
    while not (value := condition()):
        if time.monotonic() > deadline:
            raise AssertionError(f"gave up waiting for {what}")
        time.sleep(0.02)
    return value


def stored_ticks(work):
    """The tick that each job's record in the work folder holds, by the last part of its address."""
    ticks = {}
    for path in work.glob("*.progress"):
        try:
            stored = json.loads(path.read_text())
        except (OSError, ValueError):
            continue
        ticks[stored["user_url"].rsplit("/", 1)[-1]] = stored["user_wanted"]
    return ticks


class Sandbox(contextlib.ExitStack):
    """A fresh home folder, and the processes that run in it. All of it goes when the sandbox is closed."""

    def __init__(self):
        super().__init__()
        self.root = pathlib.Path(self.enter_context(tempfile.TemporaryDirectory(prefix="zorv-test-")))
        _tell_guard("+folder", self.root)
        self.callback(_tell_guard, "-folder", self.root)
        self.home = self.root / "home"
        self.env = {name: os.environ[name] for name in _KEPT_VARIABLES if name in os.environ}
        self.env.update(LANG="C.UTF-8", GSETTINGS_BACKEND="keyfile", QT_QPA_PLATFORM="offscreen")
        for name, folder in (("HOME", self.home), ("TMPDIR", self.root / "tmp"), ("XDG_RUNTIME_DIR", self.root / "run")):
            folder.mkdir(mode=0o700)
            self.env[name] = str(folder)

    def run(self, *arguments, timeout=120, **options):
        """Runs a program to its end and returns the CompletedProcess, with both outputs as bytes."""
        return subprocess.run(arguments, capture_output=True, timeout=timeout, **{"env": self.env, **options})

    def start(self, *arguments, **options):
        """Starts a program that is killed, with its process group, when the sandbox is closed."""
        process = subprocess.Popen(arguments, start_new_session=True, **{"env": self.env, **options})
        guarded_group(process)
        self.callback(ended_group, process)
        self.enter_context(process)
        self.callback(_end_group, process)
        return process

    def with_only_the_engines(self):
        """Gives the programs a PATH that holds the download engine and FFmpeg alone. Returns that folder."""
        tools = self.root / "tools"
        tools.mkdir(exist_ok=True)
        for tool in ("yt-dlp", "ffmpeg"):
            (tools / tool).symlink_to(shutil.which(tool, path="/usr/bin:/bin"))
        self.env["PATH"] = str(tools)
        return tools

    def serve_media_site(self):
        """Serves a private copy of the media site. Returns its folder and its address, which ends in "/"."""
        folder = shutil.copytree(BUILD_DIR / "tests/site", self.root / "site")
        server = self.start(sys.executable, SOURCE_DIR / "tests/support/site/serve.py", folder, stdout=subprocess.PIPE)
        return folder, f"http://127.0.0.1:{int(server.stdout.readline())}/"


class _ClientMessage(ctypes.Structure):
    """Xlib's XClientMessageEvent, padded to the size of an XEvent."""
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


class VirtualDisplay(contextlib.ExitStack):
    """An X server of its own on a free display, with the tools that look at its windows from outside."""

    def __init__(self, width=1600, height=1000):
        super().__init__()
        read_end, write_end = os.pipe()
        # Without -noreset the server starts afresh whenever its last client leaves, as each look from outside does
        # before the program connects: a program that connects during such a reset fails to open the display.
        self.server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
                                        "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
                                       stderr=subprocess.DEVNULL, start_new_session=True)
        guarded_group(self.server)
        os.close(write_end)
        with os.fdopen(read_end) as answer:
            self.display = ":" + answer.readline().strip()
        self.callback(ended_group, self.server)
        self.callback(self.server.wait)
        self.callback(self.server.terminate)

    def env(self, sandbox):
        """The sandbox's environment with this display in place of the off-screen one."""
        env = {name: value for name, value in sandbox.env.items() if name != "QT_QPA_PLATFORM"}
        env["DISPLAY"] = self.display
        return env

    def tool(self, *arguments):
        result = subprocess.run(arguments, capture_output=True, text=True, env=dict(os.environ, DISPLAY=self.display))
        return result.stdout

    def visible_windows(self, name):
        """The ids of the mapped windows whose title matches the regular expression `name`."""
        return self.tool("xdotool", "search", "--onlyvisible", "--name", name).split()

    def stacking(self):
        """The ids of the top-level windows, from the bottom to the top, as the X server stacks them."""
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                   ctypes.POINTER(ctypes.c_uint)]
        x11.XFree.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        display = x11.XOpenDisplay(self.display.encode())
        if not display:
            raise OSError(f"cannot open the display {self.display}")
        try:
            root, parent, count = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_uint()
            children = ctypes.POINTER(ctypes.c_ulong)()
            if not x11.XQueryTree(display, x11.XDefaultRootWindow(display), ctypes.byref(root), ctypes.byref(parent),
                                  ctypes.byref(children), ctypes.byref(count)):
                raise OSError("the window tree could not be read")
            order = [str(children[i]) for i in range(count.value)]
            if children:
                x11.XFree(children)
            return order
        finally:
            x11.XCloseDisplay(display)

    def geometry(self, window):
        """(width, height) of a window."""
        values = dict(line.split("=", 1) for line in self.tool("xdotool", "getwindowgeometry", "--shell",
                                                                window).split())
        return int(values["WIDTH"]), int(values["HEIGHT"])

    def close_window(self, window):
        """Asks a window to close, as a window manager's close button does (WM_DELETE_WINDOW)."""
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x11.XFlush.argtypes = x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        display = x11.XOpenDisplay(self.display.encode())
        if not display:
            raise OSError(f"cannot open the display {self.display}")
        try:
            event = _ClientMessage(type=33, display=display, window=int(window), format=32,
                                   message_type=x11.XInternAtom(display, b"WM_PROTOCOLS", 0))
            event.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
            if not x11.XSendEvent(display, int(window), 0, 0, ctypes.byref(event)):
                raise OSError("the close request was not sent")
            x11.XFlush(display)
        finally:
            x11.XCloseDisplay(display)

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", "-display", self.display, str(path)], check=True)


class Accessibility:
    """The programs' windows as a screen reader reads them: a private session bus, with the desktop's accessibility
    bus that it starts on demand, shared by the tests of one process (the reading library keeps its first bus).
    Give a program `env(...)`; then `application(process)` is its tree of accessible objects."""

    _bus = None

    def __init__(self):
        if Accessibility._bus is None:
            folder = pathlib.Path(tempfile.mkdtemp(prefix="zorv-a11y-"))
            _tell_guard("+folder", folder)
            (folder / "run").mkdir(mode=0o700)
            env = {"PATH": "/usr/bin:/bin", "HOME": str(folder), "XDG_RUNTIME_DIR": str(folder / "run")}
            server = subprocess.Popen(["dbus-daemon", "--session", "--print-address", "--nofork"], env=env,
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                      start_new_session=True)
            guarded_group(server)
            Accessibility._bus = server.stdout.readline().strip()
            # The reader asks the session bus for the accessibility bus; a display's own address would win.
            os.environ.pop("DISPLAY", None)
            os.environ["DBUS_SESSION_BUS_ADDRESS"] = Accessibility._bus
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi, GLib
        self.atspi, self.glib = Atspi, GLib

    def env(self, env):
        return dict(env, DBUS_SESSION_BUS_ADDRESS=Accessibility._bus, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")

    def application(self, process, limit=60):
        def found():
            desktop = self.atspi.get_desktop(0)
            for index in range(desktop.get_child_count()):
                application = desktop.get_child_at_index(index)
                try:
                    if application is not None and application.get_process_id() == process.pid:
                        return application
                except self.glib.Error:
                    pass
            return None
        return eventually(found, "the program's accessible objects", limit)

    def find(self, node, role, name=None):
        """The objects under `node` of that role name ("push button", "table cell", ...) and, when given, that name
        (a regular expression that must match from the start)."""
        import re
        found = []
        try:
            count = node.get_child_count()
        except self.glib.Error:
            return found
        for index in range(count):
            child = node.get_child_at_index(index)
            if child is None:
                continue
            try:
                if child.get_role_name() == role and (name is None or re.match(name, child.get_name())):
                    found.append(child)
            except self.glib.Error:
                continue
            found.extend(self.find(child, role, name))
        return found

    def has_state(self, node, state):
        """Asks the program itself: the reading library's copy of the states follows its events, which may lag."""
        node.clear_cache()
        return node.get_state_set().contains(getattr(self.atspi.StateType, state))

    def name(self, node):
        node.clear_cache()
        return node.get_name()

    def text(self, node):
        """The whole text of an editable object."""
        node.clear_cache()
        return self.atspi.Text.get_text(node, 0, -1)

    def extents(self, node):
        box = node.get_extents(self.atspi.CoordType.SCREEN)
        return box.x, box.y, box.width, box.height

    def press(self, node):
        """The object's first action, as a screen reader's user triggers it."""
        node.do_action(0)

    def watch_focus(self):
        """A list that the objects that get the keyboard's focus are appended to while `pump` runs. Call it before the
        program starts: a program asks for the listeners when it joins the accessibility bus and hears of later ones
        only once it has subscribed to their news, so a listener that comes while it joins goes unheard for good."""
        focused = []

        def heard(event):
            if event.detail1 == 1 and event.source is not None:
                focused.append(event.source)
        listener = self.atspi.EventListener.new(heard)
        listener.register("object:state-changed:focused")
        self._listener = listener
        return focused

    def pump(self, condition, what, limit=20):
        """Lets the events in until condition() is true; returns its value."""
        context = self.glib.MainContext.default()

        def step():
            while context.iteration(False):
                pass
            return condition()
        return eventually(step, what, limit)
