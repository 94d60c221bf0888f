"""Downloads driven through the program's window: an address on the command line, with automatic start, ends as a
playable file in the target folder without a click, and closing stops every run."""
import json
import os
import pathlib
import shutil
import signal
import subprocess
import time
import unittest

from tests.support import harness


def probe(path):
    output = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type,width,height", "-of",
                             "json", str(path)], capture_output=True, check=True, text=True).stdout
    return json.loads(output)["streams"]


def write_feed(folder, name, title, items):
    """A feed of the media site named `name`, whose items are (title, address) pairs."""
    entries = "".join(f'<item><title>{entry}</title><enclosure url="{address}" type="video/mp4"/></item>'
                      for entry, address in items)
    (pathlib.Path(folder) / name).write_text('<?xml version="1.0" encoding="UTF-8"?><rss version="2.0"><channel>'
                                             f'<title>{title}</title>{entries}</channel></rss>')


class Download(unittest.TestCase):
    def setUp(self):
        self.sandbox = self.enterContext(harness.Sandbox())
        self.sandbox.with_only_the_engines()
        _, self.site = self.sandbox.serve_media_site()
        self.display = self.enterContext(harness.VirtualDisplay())

    def download(self, page, count, *options):
        """Runs the program on one address until `count` whole files are in the target folder, then ends it."""
        out = self.sandbox.root / "OUT"
        work = self.sandbox.root / "WORK"
        shutil.rmtree(out, ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)
        process = self.sandbox.start(harness.program("ZorvDownloader"), "--disable_anim", "-a", "-o", str(out), "-wf",
                                     str(work), *options, self.site + page, env=self.display.env(self.sandbox),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def finished():
            files = [path for path in out.glob("*") if path.is_file() and not path.name.endswith(".part")]
            return files if len(files) >= count else None

        files = harness.eventually(finished, f"{count} file(s) of {page}", limit=240)
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=60), 0)
        return files

    def test_each_page_ends_as_playable_files(self):
        for page, count in (("clip.mp4", 1), ("dash/manifest.mpd", 1), ("feed.xml", 2)):
            with self.subTest(page):
                for path in self.download(page, count):
                    kinds = {stream["codec_type"] for stream in probe(path)}
                    self.assertIn("audio", kinds, path)

    def test_resolution_and_format_options_reach_the_download(self):
        [video] = self.download("dash/manifest.mpd", 1, "-r", "sd")
        sizes = [(stream["width"], stream["height"]) for stream in probe(video) if stream["codec_type"] == "video"]
        self.assertEqual(sizes, [(640, 360)])
        [audio] = self.download("clip.mp4", 1, "-f", "mp3")
        self.assertEqual(audio.suffix, ".mp3")
        self.assertEqual([stream["codec_type"] for stream in probe(audio)], ["audio"])


class Crash(unittest.TestCase):
    """The program killed with its whole process group in the middle of a download, as a crash ends it."""

    def setUp(self):
        self.sandbox = self.enterContext(harness.Sandbox())
        self.sandbox.with_only_the_engines()
        self.site_folder, self.site = self.sandbox.serve_media_site()
        self.display = self.enterContext(harness.VirtualDisplay())
        self.out = self.sandbox.root / "OUT"
        self.work = self.sandbox.root / "WORK"

    def start(self, *addresses):
        return self.sandbox.start(harness.program("ZorvDownloader"), "--disable_anim", "-a", "-o", str(self.out),
                                  "-wf", str(self.work), *addresses, env=self.display.env(self.sandbox),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def runs_in_work(self):
        """The processes that work in the working folder: the program's engine and FFmpeg runs."""
        runs = []
        for entry in pathlib.Path("/proc").iterdir():
            try:
                if entry.name.isdigit() and (entry / "cwd").readlink() == self.work:
                    runs.append(int(entry.name))
            except OSError:
                pass
        return runs

    def test_a_killed_download_goes_on_at_the_next_start_and_its_runs_end_with_the_program(self):
        process = self.start(self.site + "slow/big.mp4")
        harness.eventually(lambda: any(path.name.endswith(".part") and path.stat().st_size > 300_000
                                       for path in self.work.glob("*")), "a partial download", limit=120)
        runs = self.runs_in_work()
        self.assertTrue(runs)
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
        killed = time.monotonic()
        harness.eventually(lambda: not self.runs_in_work(), "the end of the engine's run", limit=5)
        self.assertLess(time.monotonic() - killed, 1.0)

        # Nothing is pressed: with "Start at once" the download goes on where it was.
        process = self.start()
        [saved] = harness.eventually(lambda: [path for path in self.out.glob("*") if path.is_file()],
                                     "the saved file", limit=180)
        time.sleep(2)
        self.assertEqual(sorted(path.name for path in self.out.iterdir()), [saved.name])
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=60), 0)
        source = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                                 str(self.site_folder / "big.mp4")], capture_output=True, text=True).stdout
        result = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                                 str(saved)], capture_output=True, text=True).stdout
        self.assertAlmostEqual(float(result), float(source), delta=0.1)
        self.assertEqual({"video", "audio"}, {stream["codec_type"] for stream in probe(saved)})
        # The download continued what was there rather than starting over.
        requests = (pathlib.Path(self.site_folder) / "requests.log").read_text()
        self.assertIn(" 206 bytes=", requests)
        self.assertEqual([path.name for path in self.work.glob("*") if path.suffix not in
                          (".info", ".progress", ".rawlog")], [])

    def test_the_list_keeps_the_order_in_which_its_rows_were_found_after_a_kill(self):
        # Found in an order that is not that of their work files' names.
        names = [f"v{number}.mp4" for number in (7, 2, 9, 0, 5, 3, 8, 1, 6, 4)]
        for name in names:
            shutil.copyfile(self.site_folder / "clip2.mp4", self.site_folder / name)
        # Opening a row's file shows which row it is.
        opened = self.sandbox.root / "opened.txt"
        opener = pathlib.Path(self.sandbox.env["PATH"]) / "xdg-open"
        opener.write_text(f'#!/bin/sh\necho "${{1##*/}}" >> {opened}\n')
        opener.chmod(0o755)
        process = self.start(*(self.site + name for name in names))
        harness.eventually(lambda: len([path for path in self.out.glob("v*.mp4")]) == len(names), "the files",
                           limit=180)
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()

        process = self.start()
        [window] = harness.eventually(lambda: self.display.visible_windows(r"^Zorv Downloader 6$"), "the main window")
        # The list takes the keyboard below its rows; each row's first command opens its file.
        width, height = self.display.geometry(window)
        self.display.tool("xdotool", "windowfocus", "--sync", window, "mousemove", "--window", window,
                          str(width // 2), str(height - 120), "click", "1")

        def walk():
            """The files that the rows open from the top down; none while a busy program still restores its rows,
            which then miss some of the keys."""
            opened.unlink(missing_ok=True)
            self.display.tool("xdotool", "key", "Home")
            for _ in names:
                self.display.tool("xdotool", "key", "Return", "Down")
            try:
                walked = harness.eventually(lambda: opened.exists() and len(opened.read_text().split()) == len(names)
                                            and opened.read_text().split(), "every row's file", limit=60)
            except AssertionError:
                return None
            # Keys past the last row restored so far open that row again.
            return walked if len(set(walked)) == len(names) else None

        order = harness.eventually(walk, "every row's file in one walk", limit=600)
        self.assertEqual(order, names)
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=60), 0)


    def test_a_finished_playlist_given_again_runs_only_its_entries_whose_files_are_gone(self):
        """A finished playlist given again, on the command line of the next start after a kill or typed into the
        running window: under "-redo never" nothing is asked, the entries whose files are there are left alone, and
        only those whose files were deleted in between run again, as videos given again would."""
        requests = pathlib.Path(self.site_folder) / "requests.log"
        cases = (
            # deleted in between, the first run killed, the pages that the site may be asked for again
            ((), True, set()),
            (("clip",), True, {"/clip.mp4"}),
            (("clip",), False, {"/clip.mp4"}),
        )
        for deleted, killed, pages in cases:
            with self.subTest(deleted=deleted, killed=killed):
                shutil.rmtree(self.out, ignore_errors=True)
                shutil.rmtree(self.work, ignore_errors=True)
                process = self.start("-redo", "never", self.site + "feed.xml")
                first = self.playlist_files(process, killed)
                for title in deleted:
                    (self.out / first[title][0]).unlink()
                asked_before = len(requests.read_text().splitlines())

                if killed:
                    process = self.start("-redo", "never", self.site + "feed.xml")
                try:
                    [main] = harness.eventually(lambda: self.display.visible_windows(r"^Zorv Downloader 6$"),
                                                "the main window", limit=120)
                    if not killed:
                        # Typed into the address field, which has the focus.
                        self.display.tool("xdotool", "windowfocus", "--sync", main, "type", "--delay", "10",
                                          self.site + "feed.xml")
                        self.display.tool("xdotool", "key", "--window", main, "Return")
                    # Long enough for the information run, the downloads and the question that a needless run
                    # would bring; an entry that runs again must be back meanwhile.
                    deadline = time.monotonic() + 20
                    while time.monotonic() < deadline or not self.complete(first):
                        self.assertLess(time.monotonic(), deadline + 120, "the deleted files did not come back")
                        others = [window for window in self.display.visible_windows(r".+")
                                  if window not in self.display.visible_windows(r"^Zorv Downloader 6$")]
                        self.assertEqual([self.display.tool("xdotool", "getwindowname", window).strip()
                                          for window in others], [], "a question was asked")
                        time.sleep(0.25)
                    asked = {line.split()[1] for line in requests.read_text().splitlines()[asked_before:]}
                    self.assertEqual(asked, pages, "the pages that the site was asked for")
                    for title, (name, stamp) in first.items():
                        if title not in deleted:
                            self.assertEqual((self.out / name).stat().st_mtime_ns, stamp, f"{name} was written")
                    self.assertEqual(sorted(path.name for path in self.out.iterdir()),
                                     sorted(name for name, _ in first.values()))
                finally:
                    process.send_signal(signal.SIGTERM)
                    process.wait(timeout=60)

    def playlist_files(self, process, kill):
        """Waits for the feed's two files and, when asked, kills the program once their rows are saved as done.
        Returns each entry's file and its time of change by title."""
        def saved():
            files = [path for path in self.out.glob("*") if path.is_file()] if self.out.exists() else []
            return files if len(files) == 2 and not any(path.name.endswith(".part") for path in files) else None

        files = harness.eventually(saved, "the playlist's files", limit=240)
        # The finished rows are saved with their state soon after the files are in place.
        time.sleep(3)
        if kill:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
        return {path.stem: (path.name, path.stat().st_mtime_ns) for path in files}

    def complete(self, first):
        names = {name for name, _ in first.values()}
        return all((self.out / name).is_file() for name in names) and not any(
            path.name.endswith(".part") for path in self.out.iterdir())


class Ticks(unittest.TestCase):
    """Every row keeps its tick across a restart, whether the program was quit through its menu or killed."""

    def setUp(self):
        self.sandbox = self.enterContext(harness.Sandbox())
        self.sandbox.with_only_the_engines()
        _, self.site = self.sandbox.serve_media_site()
        self.display = self.enterContext(harness.VirtualDisplay())
        self.a11y = harness.Accessibility()
        self.out = self.sandbox.root / "OUT"
        self.work = self.sandbox.root / "WORK"

    def start(self, *addresses):
        return self.sandbox.start(harness.program("ZorvDownloader"), "--disable_anim", "-o", str(self.out), "-wf",
                                  str(self.work), *addresses, env=self.a11y.env(self.display.env(self.sandbox)),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def rows(self, process):
        """The list's rows as a screen reader reads them, once the playlist and its two entries are there."""
        application = self.a11y.application(process)
        return harness.eventually(lambda: (cells := self.a11y.find(application, "table cell")) and len(cells) == 3
                                  and cells, "the playlist's rows", limit=120)

    def stored_ticks(self):
        return harness.stored_ticks(self.work)

    def test_rows_and_entries_keep_their_ticks_after_a_quit_and_after_a_kill(self):
        for ending in ("quit", "kill"):
            with self.subTest(ending):
                shutil.rmtree(self.out, ignore_errors=True)
                shutil.rmtree(self.work, ignore_errors=True)
                process = self.start(self.site + "feed.xml")
                # One instance at a time: a failure leaves none behind for the next case.
                try:
                    [main] = harness.eventually(lambda: self.display.visible_windows(r"^Zorv Downloader 6$"),
                                                "the main window")
                    playlist, first, second = self.rows(process)
                    # Named as the feed names them, before they are analysed.
                    self.assertEqual([row.get_name() for row in (first, second)],
                                     ["First, Ready to download", "Second, Ready to download"])
                    harness.eventually(lambda: all(self.a11y.has_state(row, "CHECKED")
                                                   for row in (playlist, first, second)), "new rows ticked")
                    # The second entry's tick is taken off with the mouse, as the user does.
                    x, y, _, height = self.a11y.extents(second)
                    self.display.tool("xdotool", "mousemove", "--sync", str(x + 26), str(y + height // 2), "click",
                                      "1")
                    harness.eventually(lambda: not self.a11y.has_state(second, "CHECKED"), "the entry unticked",
                                       limit=10)
                    # Kept at once: a crash right after the click loses nothing.
                    expected = {"feed.xml": True, "clip.mp4": True, "clip2.mp4": False}
                    harness.eventually(lambda: self.stored_ticks() == expected, "the ticks kept", limit=10)
                    if ending == "quit":
                        self.display.tool("xdotool", "windowfocus", "--sync", main, "key", "alt+d")
                        self.display.tool("xdotool", "key", "Up", "Return")
                        self.assertEqual(process.wait(timeout=60), 0)
                    else:
                        os.killpg(process.pid, signal.SIGKILL)
                        process.wait()
                finally:
                    if process.returncode is None:
                        os.killpg(process.pid, signal.SIGKILL)
                        process.wait()

                process = self.start()
                try:
                    rows = self.rows(process)
                    self.assertEqual([self.a11y.has_state(row, "CHECKED") for row in rows], [True, True, False])
                    self.assertEqual([row.get_name().split(",")[0] for row in rows[1:]], ["First", "Second"])
                    # Start takes the ticked entry alone.
                    [start] = self.a11y.find(self.a11y.application(process), "push button", "Start$")
                    self.a11y.press(start)
                    [saved] = harness.eventually(lambda: [path for path in self.out.glob("*") if path.is_file()
                                                          and not path.name.endswith(".part")],
                                                 "the ticked entry's file", limit=180)
                    self.assertEqual(saved.stem, "clip")
                    self.assertNotIn("Analysing", self.a11y.find(self.a11y.application(process), "table cell")[2]
                                     .get_name())
                finally:
                    process.send_signal(signal.SIGTERM)
                    process.wait(timeout=60)


class WindowOnSite(unittest.TestCase):
    """The program under a virtual display, read as a screen reader reads it, with the media site to download from."""

    def setUp(self):
        self.sandbox = self.enterContext(harness.Sandbox())
        self.sandbox.with_only_the_engines()
        self.site_folder, self.site = self.sandbox.serve_media_site()
        self.display = self.enterContext(harness.VirtualDisplay())
        self.a11y = harness.Accessibility()


class FeedTitles(WindowOnSite):
    """A feed names its entries: those names stay once the entries are downloaded, also after a restart, where the
    engine calls each page by its file's name."""

    def setUp(self):
        super().setUp()
        write_feed(self.site_folder, "named.xml", "Named feed",
                   [("Morning news", self.site + "clip.mp4"), ("Second", self.site + "clip2.mp4")])

    def start(self, *addresses):
        return self.sandbox.start(harness.program("ZorvDownloader"), "--disable_anim", "-a", "-o",
                                  str(self.sandbox.root / "OUT"), "-wf", str(self.sandbox.root / "WORK"), *addresses,
                                  env=self.a11y.env(self.display.env(self.sandbox)), stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)

    def analysed_titles(self, process):
        """The entries' titles once each is saved: its status then names its file and size."""
        application = self.a11y.application(process)
        cells = harness.eventually(lambda: (found := self.a11y.find(application, "table cell")) and len(found) == 3
                                   and all(" · " in self.a11y.name(cell) for cell in found[1:]) and found,
                                   "the saved entries", limit=180)
        return [self.a11y.name(cell).split(",")[0] for cell in cells[1:]]

    def test_the_feeds_titles_stay_after_the_download_and_a_restart(self):
        process = self.start(self.site + "named.xml")
        try:
            self.assertEqual(self.analysed_titles(process), ["Morning news", "Second"])
            # Killed, as a quit would purge the finished rows: the next start reads them back as they were saved,
            # which happens soon after the files are in place.
            time.sleep(3)
        finally:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
        process = self.start()
        try:
            self.assertEqual(self.analysed_titles(process), ["Morning news", "Second"])
        finally:
            process.send_signal(signal.SIGTERM)
            process.wait(timeout=60)


class Keyboard(WindowOnSite):
    """The download list driven by the keyboard alone: Space ticks, Tab reaches the row's buttons, Return presses them,
    Delete removes the row."""

    def test_tick_untick_start_stop_information_and_delete_from_the_keyboard(self):
        process = self.sandbox.start(harness.program("ZorvDownloader"), "--disable_anim", "-o",
                                     str(self.sandbox.root / "OUT"), "-wf", str(self.sandbox.root / "WORK"),
                                     self.site + "slow/big.mp4", env=self.a11y.env(self.display.env(self.sandbox)),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            [main] = harness.eventually(lambda: self.display.visible_windows(r"^Zorv Downloader 6$"), "the main window")
            application = self.a11y.application(process)
            [row] = harness.eventually(lambda: (cells := self.a11y.find(application, "table cell")) and
                                       "Ready" in self.a11y.name(cells[0]) and cells, "the analysed row", limit=120)
            [downloads] = self.a11y.find(application, "tree", "Downloads$") or self.a11y.find(application, "tree")
            self.display.tool("xdotool", "windowfocus", "--sync", main)

            def keys(*names):
                self.display.tool("xdotool", "key", "--delay", "100", *names)

            # Tab goes from control to control until the list has the focus.
            for _ in range(20):
                if self.a11y.has_state(downloads, "FOCUSED"):
                    break
                keys("Tab")
                time.sleep(0.2)
            self.assertTrue(self.a11y.has_state(downloads, "FOCUSED"), "Tab never reached the list")

            keys("Home")
            self.assertTrue(self.a11y.has_state(row, "CHECKED"))
            keys("space")
            harness.eventually(lambda: not self.a11y.has_state(row, "CHECKED"), "the row unticked", limit=10)
            keys("space")
            harness.eventually(lambda: self.a11y.has_state(row, "CHECKED"), "the row ticked again", limit=10)

            # Tab reaches the row's first button, Start; it becomes Stop in the same place.
            keys("Tab", "Return")
            harness.eventually(lambda: "Ready" not in self.a11y.name(row) and "Stopped" not in self.a11y.name(row),
                               "the download started", limit=60)
            keys("Return")
            harness.eventually(lambda: "Stopped" in self.a11y.name(row), "the download stopped", limit=60)

            # The next button shows the information.
            keys("Tab", "Return")
            [information] = harness.eventually(lambda: self.display.visible_windows(r"^Media information$"),
                                               "the information window", limit=30)
            self.display.tool("xdotool", "windowfocus", "--sync", information, "key", "Escape")
            harness.eventually(lambda: not self.display.visible_windows(r"^Media information$"),
                               "the information window closed", limit=30)

            # Delete does what the row's bin does.
            self.display.tool("xdotool", "windowfocus", "--sync", main)
            harness.eventually(lambda: self.a11y.has_state(downloads, "FOCUSED"), "the list's focus back", limit=10)
            keys("Delete")
            harness.eventually(lambda: not self.a11y.find(application, "table cell"), "the row removed", limit=30)
        finally:
            process.send_signal(signal.SIGTERM)
            process.wait(timeout=60)


class PlaylistStop(WindowOnSite):
    """A playlist whose entries run offers Stop in its row, and its Stop stops them."""

    def setUp(self):
        super().setUp()
        # Two entries that download slowly, so that they still run when the button is pressed.
        write_feed(self.site_folder, "slowfeed.xml", "Slow feed",
                   [("One", self.site + "slow/big.mp4?one"), ("Two", self.site + "slow/big.mp4?two")])

    def test_the_playlists_stop_button_stops_its_running_entries(self):
        process = self.sandbox.start(harness.program("ZorvDownloader"), "--disable_anim", "-a", "-o",
                                     str(self.sandbox.root / "OUT"), "-wf", str(self.sandbox.root / "WORK"),
                                     self.site + "slowfeed.xml", env=self.a11y.env(self.display.env(self.sandbox)),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            application = self.a11y.application(process)
            cells = harness.eventually(lambda: (found := self.a11y.find(application, "table cell")) and
                                       len(found) == 3 and " of " in found[1].get_name() and found, "a running entry",
                                       limit=120)
            # The row's buttons lie at its right end, Stop first of Stop, information and remove.
            x, y, width, height = self.a11y.extents(cells[0])
            self.display.tool("xdotool", "mousemove", "--sync", str(x + width - 104), str(y + height // 2), "click",
                              "1")
            entries = harness.eventually(lambda: all("Stopped" in cell.get_name() for cell in cells[1:]) and cells[1:],
                                         "both entries stopped", limit=30)
            self.assertEqual(len(entries), 2)
        finally:
            process.send_signal(signal.SIGTERM)
            process.wait(timeout=60)


if __name__ == "__main__":
    unittest.main()
