"""Settings seen from outside the program: a value stored in settings.json and an option read from an argument file
each change what the download leaves in the target folder, and the subtitle languages decide which subtitles come
along."""
import json
import shutil
import signal
import subprocess
import time
import unittest

from tests.support import harness


def streams(path):
    output = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type:stream_tags=language",
                             "-of", "json", str(path)], capture_output=True, check=True, text=True).stdout
    return json.loads(output)["streams"]


class Settings(unittest.TestCase):
    def setUp(self):
        self.sandbox = self.enterContext(harness.Sandbox())
        self.sandbox.with_only_the_engines()
        _, self.site = self.sandbox.serve_media_site()
        self.display = self.enterContext(harness.VirtualDisplay())
        self.out = self.sandbox.root / "OUT"
        self.work = self.sandbox.root / "WORK"

    def store(self, **values):
        """Writes settings.json as another program would: each setting with its kind code and value."""
        folder = self.sandbox.root / "home/.config/Zorv/Zorv Downloader/6"
        folder.mkdir(parents=True, exist_ok=True)
        document = {"zorv_settings": {"revision": 1}}
        document.update({name: {"tk": kind, "v": value} for name, (kind, value) in values.items()})
        (folder / "settings.json").write_text(json.dumps(document))

    def download(self, page, *options):
        """Runs the program on one address until a whole file is in the target folder; all files there then."""
        shutil.rmtree(self.out, ignore_errors=True)
        shutil.rmtree(self.work, ignore_errors=True)
        process = self.sandbox.start(harness.program("ZorvDownloader"), "--disable_anim", "-a", *options,
                                     self.site + page, env=self.display.env(self.sandbox),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def finished():
            files = [path for path in self.out.glob("*") if path.is_file() and not path.name.endswith(".part")]
            return files or None

        files = harness.eventually(finished, f"a file of {page}", limit=240)
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=60), 0)
        return [path for path in self.out.glob("*") if path.is_file()]

    def test_a_stored_profile_and_an_argument_file_change_the_saved_file(self):
        # MP3 (4) from the file, the folders from an argument file: no option names the profile.
        self.store(conversion_profile=(3, 4))
        arguments = self.sandbox.root / "folders.txt"
        arguments.write_text(f"-o\n{self.out}\n-wf\n{self.work}\n")
        [audio] = self.download("clip.mp4", f"@{arguments}")
        self.assertEqual(audio.suffix, ".mp3")
        self.assertEqual([stream["codec_type"] for stream in streams(audio)], ["audio"])

    def test_the_subtitle_languages_choose_the_subtitles(self):
        # A list option takes every value that follows: the folders come after it and close it.
        [video] = self.download("page.html", "-st", "fr", "-o", str(self.out), "-wf", str(self.work))
        languages = [stream.get("tags", {}).get("language") for stream in streams(video)
                     if stream["codec_type"] == "subtitle"]
        # French only, by either of its three-letter codes; the English track stays out.
        self.assertEqual(len(languages), 1, languages)
        self.assertIn(languages[0], ("fra", "fre"))


class Keyboard(unittest.TestCase):
    """The preferences from the keyboard alone, read as a screen reader reads them: Tab and Shift+Tab go through the
    rows in the order the window shows them, at every level and after a search, and each opening starts at the top."""

    LEVELS = ("Basic", "Intermediate", "Advanced", "Expert")

    def setUp(self):
        self.sandbox = self.enterContext(harness.Sandbox())
        self.sandbox.with_only_the_engines()
        self.display = self.enterContext(harness.VirtualDisplay())
        self.a11y = harness.Accessibility()
        self.focused = self.a11y.watch_focus()
        self.process = self.sandbox.start(harness.program("ZorvDownloader"), "--disable_anim",
                                          env=self.a11y.env(self.display.env(self.sandbox)),
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        [self.main] = harness.eventually(lambda: self.display.visible_windows(r"^Zorv Downloader 6$"),
                                         "the main window")

    def settled(self, heard, what, wanted=lambda node: True):
        """The object that has the focus, once an event after the first `heard` ones named it and `wanted` takes it.
        The program itself says which of the objects named has it: an event may name one that does not hold it by
        then, as a hidden label of a row that the focus left."""
        def now():
            for node in reversed(self.focused[heard:]):
                if self.a11y.has_state(node, "FOCUSED"):
                    return node if wanted(node) else None
            return None
        return self.a11y.pump(now, what, limit=60)

    def key(self, *keys, wanted=lambda node: True):
        """Presses the keys; answers the object that the focus goes to."""
        heard = len(self.focused)
        self.display.tool("xdotool", "key", *keys)
        return self.settled(heard, f"the focus after {keys}", wanted)

    def in_menu(self, node):
        """Whether `node` is an entry of an open menu, not of the menu bar."""
        return node.get_role_name() == "menu item" and node.get_parent().get_role_name() == "popup menu"

    def choose_from_menu(self, entry):
        """Opens the Downloads menu and goes Up to the entry whose name begins with `entry`. A menu's entries are not
        focused as controls are: the events alone tell where the menu is. False when the menu closed on the way, as
        it may while a busy program still settles after its start."""
        opened = None
        key = "alt+d"
        for _ in range(10):
            heard = len(self.focused)
            self.display.tool("xdotool", "key", key)

            def outcome():
                if opened is not None and not all(self.in_menu(node) for node in self.focused[opened:]):
                    return "closed"
                entries = [node for node in self.focused[heard:] if self.in_menu(node)]
                return entries[-1] if entries else None
            highlighted = self.a11y.pump(outcome, f"the menu after {key}", limit=60)
            if highlighted == "closed":
                return False
            if opened is None:
                opened = next(index for index in range(heard, len(self.focused)) if self.in_menu(self.focused[index]))
            if highlighted.get_name().startswith(entry):
                return True
            # The menu opens at its first entry; Up goes round to the last ones.
            key = "Up"
        self.fail(f"no menu entry {entry!r}")

    def focus(self, control):
        if not self.a11y.has_state(control, "FOCUSED"):
            heard = len(self.focused)
            control.grab_focus()
            self.settled(heard, f"the focus on {control.get_name()!r}", lambda node: node == control)

    def named(self, node):
        return node.get_role_name(), node.get_name(), self.row_of(node)

    def window_of(self, node):
        while (parent := node.get_parent()) is not None and parent.get_role_name() != "application":
            node = parent
        return node

    def open_settings(self):
        """Opens the preferences from the menu; answers the control that has the focus in them."""
        for _ in range(5):
            self.display.tool("xdotool", "windowfocus", "--sync", self.main)
            if self.choose_from_menu("Settings"):
                break
        else:
            self.fail("the menu closed each time it opened")
        first = self.key("Return", wanted=lambda node: node.get_role_name() != "menu item" and
                         self.window_of(node).get_role_name() == "dialog")
        self.dialog = self.window_of(first)
        self.assertEqual(self.dialog.get_name(), "Preferences")
        [self.rows] = self.a11y.find(self.dialog, "list", "Settings$")
        [self.groups] = self.a11y.find(self.dialog, "list", "Setting groups$")
        [self.search] = self.a11y.find(self.dialog, "text", "search in settings$")
        [self.reset] = self.a11y.find(self.dialog, "push button", "Reset To Defaults$")
        [self.level] = [box for box in self.a11y.find(self.dialog, "combo box") if box.get_name() in self.LEVELS]
        self.settle(self.rows)
        return first

    def settle(self, listing):
        """Waits until the rows of `listing` stand still: a list just shown may still scroll back to its top, and a
        place read meanwhile puts a control into the row above its own."""
        last = None

        def still():
            nonlocal last
            time.sleep(0.25)
            now = [(self.a11y.extents(item), item.get_name()) for item in self.a11y.find(listing, "list item")]
            same, last = now == last, now
            return same

        harness.eventually(still, "the rows to stand still")

    def shown(self, listing):
        """The names of the rows that a list shows, from the top of the window down."""
        boxes = [(self.a11y.extents(item), item.get_name()) for item in self.a11y.find(listing, "list item")]
        return [name for (x, y, width, height), name in sorted(boxes, key=lambda box: (box[0][1], box[0][0]))
                if width > 0 and height > 0]

    def row_of(self, control):
        """The title of the editor row that holds `control`, or None outside the rows. A row that the list has not
        scrolled to has its place below the list, where it may overlap the buttons."""
        inside = control.get_parent()
        while inside is not None and inside != self.rows:
            inside = inside.get_parent()
        if inside is None:
            return None
        x, y, width, height = self.a11y.extents(control)
        middle = (x + width // 2, y + height // 2)
        for item in self.a11y.find(self.rows, "list item"):
            left, top, item_width, item_height = self.a11y.extents(item)
            if item_width > 0 and left <= middle[0] < left + item_width and top <= middle[1] < top + item_height:
                return item.get_name()
        return None

    def walk(self, key):
        """The rows that `key` goes through, each once, until the focus has left the rows again."""
        visited = []
        entered = False
        for _ in range(400):
            row = self.row_of(self.key(key))
            if row is None and entered:
                return visited
            if row is not None:
                entered = True
                if not visited or visited[-1] != row:
                    visited.append(row)
        self.fail(f"{key} never left the rows: {visited}")

    def check_order(self, what, group_names):
        expected = [name for name in self.shown(self.rows) if name not in group_names]
        self.assertTrue(expected, what)
        with self.subTest(what, key="Tab"):
            self.focus(self.search)
            self.assertEqual(self.walk("Tab"), expected)
        with self.subTest(what, key="Shift+Tab"):
            self.focus(self.reset)
            self.assertEqual(self.walk("shift+Tab"), list(reversed(expected)))

    def choose_level(self, level):
        # The box takes no focus that is asked for; it follows the button before it.
        self.focus(self.reset)
        self.key("Tab", wanted=lambda node: node == self.level)
        self.display.tool("xdotool", "key", "Home", *["Down"] * self.LEVELS.index(level))
        # The rows follow the level at once, in the same step as the box's own text.
        harness.eventually(lambda: self.a11y.name(self.level) == level, f"the level {level}")

    def type_search(self, text):
        self.focus(self.search)
        self.display.tool("xdotool", "key", "ctrl+a", "BackSpace")
        if text:
            self.display.tool("xdotool", "type", text)
        harness.eventually(lambda: self.a11y.text(self.search) == text, f"the search {text!r}")

    def test_tab_follows_the_rows_as_they_show(self):
        first = self.open_settings()
        self.assertEqual(self.named(first), self.named(self.search), "the first opening starts at the search box")
        # Without a search the navigation list shows the groups alone.
        group_names = set(self.shown(self.groups))
        self.check_order("Intermediate", group_names)
        for level in ("Expert", "Basic", "Advanced", "Expert"):
            self.choose_level(level)
            self.check_order(level, group_names)
        every = self.shown(self.rows)
        self.type_search("folder")
        self.assertLess(len(self.shown(self.rows)), len(every) // 2, "the search leaves the matching rows")
        self.check_order("search", group_names)
        self.type_search("")
        self.check_order("after the search", group_names)

        # A reopening starts at the top again, from wherever the focus was when the window closed.
        self.focus(self.search)
        for _ in range(6):
            self.key("Tab")
        self.display.tool("xdotool", "key", "Escape")
        harness.eventually(lambda: not self.a11y.has_state(self.dialog, "SHOWING"), "the preferences closed")
        first = self.open_settings()
        self.assertEqual(self.named(first), self.named(self.search), "a reopening starts at the search box")
        self.check_order("reopened", group_names)
        self.process.send_signal(signal.SIGTERM)
        self.assertEqual(self.process.wait(timeout=60), 0)


if __name__ == "__main__":
    unittest.main()
