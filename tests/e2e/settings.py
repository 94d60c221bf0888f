"""Settings seen from outside the program: a value stored in settings.json and an option read from an argument file
each change what the download leaves in the target folder, and the subtitle languages decide which subtitles come
along."""
import json
import shutil
import signal
import subprocess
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

    def setUp(self):
        self.sandbox = self.enterContext(harness.Sandbox())
        self.sandbox.with_only_the_engines()
        self.display = self.enterContext(harness.VirtualDisplay())
        self.a11y = harness.Accessibility()
        self.process = self.sandbox.start(harness.program("ZorvDownloader"), "--disable_anim",
                                          env=self.a11y.env(self.display.env(self.sandbox)),
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        [self.main] = harness.eventually(lambda: self.display.visible_windows(r"^Zorv Downloader 6$"),
                                         "the main window")
        self.focused = self.a11y.watch_focus()

    def open_settings(self):
        self.display.tool("xdotool", "windowfocus", "--sync", self.main, "key", "alt+d")
        self.display.tool("xdotool", "key", "Up", "Up", "Return")
        application = self.a11y.application(self.process)
        [self.dialog] = harness.eventually(lambda: [dialog for dialog in self.a11y.find(application, "dialog",
                                                                                          "Preferences$")
                                                    if self.a11y.has_state(dialog, "SHOWING")], "the preferences")
        [self.rows] = self.a11y.find(self.dialog, "list", "Settings$")
        [self.groups] = self.a11y.find(self.dialog, "list", "Setting groups$")
        [self.search] = self.a11y.find(self.dialog, "text", "search in settings$")

    def shown(self, listing):
        """The names of a list's rows that the window shows, in the list's order."""
        return [item.get_name() for item in self.a11y.find(listing, "list item") if self.a11y.extents(item)[2] > 0]

    def focus(self, control):
        if self.a11y.has_state(control, "FOCUSED"):
            return
        heard = len(self.focused)
        control.grab_focus()
        self.a11y.pump(lambda: len(self.focused) > heard, "the focus to move")

    def key(self, *keys):
        """Presses the keys, then waits until the focus has moved; answers the object that has it."""
        heard = len(self.focused)
        self.display.tool("xdotool", "key", *keys)
        self.a11y.pump(lambda: len(self.focused) > heard, f"the focus to move after {keys}")
        return self.focused[-1]

    def row_of(self, control):
        """The title of the editor row that holds `control`, or None outside the rows."""
        if control.get_role_name() == "list" and control.get_name() == "Settings":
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
            [reset] = self.a11y.find(self.dialog, "push button", "Reset To Defaults$")
            self.focus(reset)
            self.assertEqual(self.walk("shift+Tab"), list(reversed(expected)))

    def choose_level(self, steps_from_basic):
        [reset] = self.a11y.find(self.dialog, "push button", "Reset To Defaults$")
        self.focus(reset)
        self.assertEqual(self.key("Tab").get_role_name(), "combo box")
        before = self.shown(self.rows)
        self.display.tool("xdotool", "key", "Home", *["Down"] * steps_from_basic)
        if steps_from_basic != 1:
            harness.eventually(lambda: self.shown(self.rows) != before, "the rows of the level")

    def test_tab_follows_the_rows_as_they_show(self):
        self.open_settings()
        self.assertTrue(self.a11y.has_state(self.search, "FOCUSED"), "the first opening starts at the search box")
        # Without a search the navigation list shows the groups alone.
        group_names = set(self.shown(self.groups))
        self.check_order("Intermediate", group_names)
        for steps, level in ((3, "Expert"), (0, "Basic"), (2, "Advanced"), (3, "Expert")):
            self.choose_level(steps)
            self.check_order(level, group_names)
        self.focus(self.search)
        self.display.tool("xdotool", "key", "ctrl+a")
        self.display.tool("xdotool", "type", "folder")
        harness.eventually(lambda: len(self.shown(self.rows)) < 10, "the rows that the search finds")
        self.check_order("search", group_names)
        self.focus(self.search)
        self.display.tool("xdotool", "key", "ctrl+a", "BackSpace")
        harness.eventually(lambda: len(self.shown(self.rows)) > 10, "the rows back after the search")
        self.check_order("after the search", group_names)

        # A reopening starts at the top again, from wherever the focus was when the window closed.
        self.focus(self.search)
        for _ in range(6):
            self.key("Tab")
        self.display.tool("xdotool", "key", "Escape")
        harness.eventually(lambda: not self.a11y.has_state(self.dialog, "SHOWING"), "the preferences closed")
        self.open_settings()
        self.a11y.pump(lambda: self.a11y.has_state(self.search, "FOCUSED"), "the search box focused on reopening",
                       limit=5)
        self.check_order("reopened", group_names)
        self.process.send_signal(signal.SIGTERM)
        self.assertEqual(self.process.wait(timeout=60), 0)


if __name__ == "__main__":
    unittest.main()
