"""A full disk and a folder that can't be written, as a user meets them: the program on a virtual display, with the real
engine and FFmpeg, and its download, work, settings and proxy folders on small tmpfs volumes of this module's own
mount namespace. Each time the user is told what is wrong, nothing of the download is lost whatever is answered, and the
download finishes once there is room."""
import hashlib
import json
import os
import pathlib
import random
import re
import shutil
import signal
import subprocess
import time
import unittest

from tests.e2e import lumoproxy
from tests.support import harness

MAIN = r"^Zorv Downloader 6$"
FULL = "The disk is full"
LOCKED = "The folder can't be written"
# The start of a record of the log: its time and its kind.
LOG_RECORD = re.compile(r"\d\d:\d\d:\d\d\.\d{3} [A-Z][a-z]+ ")
# Every title of the question about the target: a wrong one is seen at once rather than waited for.
FOLDER = "A folder has this name"
ANY_TARGET_QUESTION = rf"^({FULL}|{LOCKED}|The file is already there|{FOLDER}|The file can't be saved)"


def setUpModule():
    """A mount namespace of this module's own, for its small volumes, with its own /dev/shm for the radar's proxy."""
    if os.geteuid() != 0:
        raise RuntimeError("This test cannot run here: it needs root to mount small volumes of its own")
    lumoproxy.setUpModule()


def hashes(folder):
    """The download's own bytes in a folder: every file but the job's records, which change with its state."""
    return {path.name: hashlib.sha256(path.read_bytes()).hexdigest() for path in folder.iterdir()
            if path.is_file() and path.suffix not in (".progress", ".rawlog")}


class FullDisk(unittest.TestCase):
    def setUp(self):
        self.sandbox = self.enterContext(harness.Sandbox())
        self.sandbox.with_only_the_engines()
        self.site_folder, self.site = self.sandbox.serve_media_site()
        self.display = self.enterContext(harness.VirtualDisplay())
        self.out = self.sandbox.root / "OUT"
        self.work = self.sandbox.root / "WORK"
        self.shots = pathlib.Path(os.environ.get("ZORV_SCREENSHOTS", self.sandbox.root))
        self.program = None

    def volume(self, folder, options):
        """A tmpfs at `folder`, gone with the test."""
        folder.mkdir(parents=True, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", str(folder)], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", str(folder)], check=False, stderr=subprocess.DEVNULL)

    @staticmethod
    def make_room(folder, options="size=64m"):
        subprocess.run(["mount", "-o", f"remount,{options}", str(folder)], check=True)

    def start(self, *arguments, theme="light", a11y=None):
        env = self.display.env(self.sandbox)
        self.program = self.sandbox.start(harness.program("ZorvDownloader"), "--disable_anim", "--theme", theme, "-a",
                                          "-o", str(self.out), "-wf", str(self.work), *arguments,
                                          env=a11y.env(env) if a11y else env, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL)
        return harness.eventually(lambda: self.display.visible_windows(MAIN), "the main window", limit=120)[0]

    def end(self):
        self.program.terminate()
        self.assertEqual(self.program.wait(timeout=60), 0)

    def question(self, limit=180):
        """The question about the target, once it shows: its window and its title."""
        window = harness.eventually(lambda: self.display.visible_windows(ANY_TARGET_QUESTION), "the question",
                                    limit=limit)[0]
        # The program's name follows the question's own title.
        return window, self.display.tool("xdotool", "getwindowname", window).split(" — ")[0].strip()

    def keys(self, window, *keys):
        self.display.tool("xdotool", "windowfocus", "--sync", window, "key", "--clearmodifiers", *keys)

    def type(self, window, text):
        self.display.tool("xdotool", "windowfocus", "--sync", window, "type", "--delay", "5", text)

    def gone(self, window):
        harness.eventually(lambda: window not in self.display.visible_windows("."), "the end of the question")

    def press(self, main, tabs):
        """Presses the control `tabs` steps after the focused one: the address field at the start, and where it was
        before each question, which gives it back."""
        self.display.tool("xdotool", "windowactivate", "--sync", main)
        self.keys(main, *["Tab"] * tabs, "space")

    def press_start(self, main):
        """Start: after Add, Paste and the modes, which take one step together."""
        self.press(main, 4)

    def job(self):
        [progress] = self.work.glob("*.progress")
        return json.loads(progress.read_text())

    def log(self):
        """The program's logs, oldest first: each start writes a file named by its time."""
        return "\n".join(path.read_text(errors="replace") for path in sorted(self.sandbox.home.rglob("zdl6*.log")))

    def saved(self, folder):
        return harness.eventually(lambda: [path for path in folder.glob("*.mp4") if path.is_file()], "the saved file",
                                  limit=120)

    def test_a_full_download_folder_keeps_the_download_until_there_is_room(self):
        self.volume(self.out, "size=1m")
        main = self.start(self.site + "big.mp4")
        window, title = self.question()
        self.assertEqual(title, FULL)
        work = hashes(self.work)
        [converted] = [name for name in work if name.endswith(".out")]
        self.display.screenshot(self.shots / "full-target-light.png")
        # "Save" at the same path while the disk is still full: the same question again, and nothing lost.
        self.keys(window, "Return")
        self.gone(window)
        window, title = self.question(limit=30)
        self.assertEqual(title, FULL)
        self.assertEqual(hashes(self.work), work)
        # "Cancel": the download waits, downloaded and not saved, and the folder holds no piece of it.
        self.keys(window, "Escape")
        self.gone(window)
        harness.eventually(lambda: self.job()["state"] == "yst_postprocess_stopped", "the stopped download")
        self.assertEqual(hashes(self.work), work)
        self.assertEqual(list(self.out.iterdir()), [])
        self.assertIn("The file could not be moved to its target: No space left on device", self.log())
        # Once there is room, Start saves it, as it was made.
        self.make_room(self.out)
        self.press_start(main)
        [saved] = self.saved(self.out)
        self.assertEqual(hashlib.sha256(saved.read_bytes()).hexdigest(), work[converted])
        harness.eventually(lambda: self.job()["state"] == "yst_done", "the finished download")
        self.assertFalse(self.display.visible_windows(ANY_TARGET_QUESTION))
        self.end()

    def test_a_name_taken_in_a_full_folder_is_asked_about_and_then_the_room(self):
        self.volume(self.out, "size=1m")
        own = self.out / "big.mp4"
        own.write_bytes(b"the user's own file")
        main = self.start(self.site + "big.mp4")
        window, title = self.question()
        self.assertEqual(title, "The file is already there")
        work = hashes(self.work)
        [converted] = [name for name in work if name.endswith(".out")]
        # Rename, the default, to a free name: the folder's disk has no room for it, which is asked next.
        self.keys(window, "Return")
        self.gone(window)
        window, title = self.question(limit=30)
        self.assertEqual(title, FULL)
        self.keys(window, "Escape")
        self.gone(window)
        harness.eventually(lambda: self.job()["state"] == "yst_postprocess_stopped", "the stopped download")
        self.assertEqual(hashes(self.work), work)
        self.assertEqual(sorted(path.name for path in self.out.iterdir()), ["big.mp4"])
        self.assertEqual(own.read_bytes(), b"the user's own file")
        # Start asks about the name again. Replace, after the path, its folder button and Rename: there is no room
        # for the new file either, and the user's file stays as it was.
        self.press_start(main)
        window, title = self.question(limit=60)
        self.assertEqual(title, "The file is already there")
        self.keys(window, "Tab", "Tab", "Tab", "space")
        self.gone(window)
        window, title = self.question(limit=30)
        self.assertEqual(title, FULL)
        moves = [line for line in self.log().splitlines() if "could not be moved to its target" in line]
        self.assertTrue(moves[-1].endswith(f"({own})"), moves[-1])
        self.keys(window, "Escape")
        self.gone(window)
        harness.eventually(lambda: self.job()["state"] == "yst_postprocess_stopped", "the stopped download")
        self.assertEqual(hashes(self.work), work)
        self.assertEqual(sorted(path.name for path in self.out.iterdir()), ["big.mp4"])
        self.assertEqual(own.read_bytes(), b"the user's own file")
        # With room, Start (which kept the focus) asks about the name again, and the renamed file is the download.
        self.make_room(self.out)
        self.press(main, 0)
        window, title = self.question(limit=60)
        self.assertEqual(title, "The file is already there")
        self.keys(window, "Return")
        renamed = self.out / "big(1).mp4"
        harness.eventually(renamed.exists, "the renamed file")
        harness.eventually(lambda: self.job()["state"] == "yst_done", "the finished download")
        self.assertEqual(hashlib.sha256(renamed.read_bytes()).hexdigest(), work[converted])
        self.assertEqual(own.read_bytes(), b"the user's own file")
        self.end()

    def test_another_folder_chosen_for_a_full_or_read_only_one_takes_the_download(self):
        # A read-only folder at the start is refused by the start's own check: this one turns read-only later, as a
        # drive that the system found faulty does.
        for options, expected, theme in (("size=1m", FULL, "dark"), ("ro", LOCKED, "light")):
            with self.subTest(options):
                self.volume(self.out, "size=1m" if options == "size=1m" else "size=64m")
                other = self.sandbox.root / f"OTHER-{options}"
                # The slow address leaves time to turn the folder read-only before the download is whole.
                self.start(self.site + ("slow/big.mp4" if options == "ro" else "big.mp4"), theme=theme)
                if options == "ro":
                    self.make_room(self.out, "ro")
                window, title = self.question()
                self.assertEqual(title, expected)
                work = hashes(self.work)
                [converted] = [name for name in work if name.endswith(".out")]
                self.display.screenshot(self.shots / f"target-{options}-{theme}.png")
                if options == "ro":
                    # A folder that can't be written is never offered again: the user's download folder is.
                    self.keys(window, "Return")
                    [saved] = self.saved(self.sandbox.home / "Downloads")
                else:
                    # The path field has the focus and its text selected: typing replaces it.
                    self.type(window, f"{other}/chosen.mp4")
                    self.keys(window, "Return")
                    [saved] = self.saved(other)
                    self.assertEqual(saved.name, "chosen.mp4")
                self.assertEqual(hashlib.sha256(saved.read_bytes()).hexdigest(), work[converted])
                harness.eventually(lambda: self.job()["state"] == "yst_done", "the finished download")
                self.assertFalse(self.display.visible_windows(ANY_TARGET_QUESTION))
                self.end()
                subprocess.run(["umount", "-l", str(self.out)], check=True)
                for path in self.work.iterdir():
                    path.unlink()

    def test_an_end_asked_while_the_start_shows_the_settings_for_a_read_only_folder_ends_the_program(self):
        # The start's own check opens the settings; the address given on the command line is taken meanwhile, and
        # reads the settings that the window edits.
        self.volume(self.out, "size=64m,ro")
        self.program = self.sandbox.start(harness.program("ZorvDownloader"), "--disable_anim", "-a", "-o",
                                          str(self.out), "-wf", str(self.work), self.site + "big.mp4",
                                          env=self.display.env(self.sandbox), stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL)
        harness.eventually(lambda: self.display.visible_windows(r"^Preferences"), "the settings", limit=120)
        self.end()

    def test_a_full_work_folder_stops_the_download_or_the_conversion_and_both_go_on_once_there_is_room(self):
        # big.mp4 is 2.3 MB: one megabyte stops its download, three its conversion.
        for size, theme in (("1m", "light"), ("3m", "dark")):
            with self.subTest(size):
                self.volume(self.work, f"size={size}")
                earlier = len(self.log())
                main = self.start(self.site + "big.mp4", theme=theme)
                harness.eventually(lambda: "The disk of the work folder is full" in self.log()[earlier:], "the failure")
                time.sleep(1)
                self.display.screenshot(self.shots / f"full-work-{size}-{theme}.png")
                kept = {name: digest for name, digest in hashes(self.work).items()
                        if name.endswith((".part", ".mp4"))}
                self.assertTrue(kept, "the downloaded bytes were not kept")
                if size == "3m":
                    # FFmpeg's own words stand under the reason, not its last line, which tells nothing.
                    failure = self.log()[earlier:].split("The disk of the work folder is full")[1]
                    self.assertIn("No space left on device", failure.splitlines()[1])
                    self.assertNotIn("Conversion failed!", failure.splitlines()[1])
                self.make_room(self.work)
                self.press_start(main)
                [saved] = self.saved(self.out)
                self.assertGreater(saved.stat().st_size, 2_000_000)
                self.end()
                for path in self.out.iterdir():
                    path.unlink()
                subprocess.run(["umount", "-l", str(self.work)], check=True)

    def assert_whole(self, path, frames):
        """Every frame of the source, and nothing that FFmpeg finds wrong in it."""
        counted = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v",
                                  "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", str(path)],
                                 capture_output=True, text=True, check=True).stdout.strip()
        self.assertEqual(counted, str(frames))
        errors = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", str(path), "-f", "null", "-"],
                                capture_output=True, text=True, check=False).stderr
        self.assertEqual(errors, "")

    def filled_mid_segment(self, kill, theme, address="hls20/index.m3u8", size="1m", frames=500):
        """Twenty segments of about 90 kB: a megabyte fills while a segment is appended to the engine's file, whose
        state then counts that segment as written. Then a Start, or a kill at that moment and the next run."""
        self.volume(self.work, f"size={size}")
        main = self.start(self.site + address, theme=theme)
        if kill:
            # No room left: the append has failed, a piece of its segment in the file. Watched closely, as the
            # failure is handled within milliseconds; once it is, the kill comes just after it.
            deadline = time.monotonic() + 120
            while os.statvfs(self.work).f_bavail > 0 and "The disk of the work folder is full" not in self.log():
                self.assertLess(time.monotonic(), deadline, "the work folder never filled")
                time.sleep(0.001)
            self.program.kill()
            self.program.wait(timeout=60)
            self.make_room(self.work)
            # A download that the kill cut short goes on by itself, as "-a" asks; one whose failure was seen first
            # waits for Start.
            failed = self.job()["state"] == "yst_access_error"
            main = self.start(theme=theme)
            if failed:
                self.press_start(main)
        else:
            harness.eventually(lambda: "The disk of the work folder is full" in self.log(), "the failure", limit=120)
            self.make_room(self.work)
            self.press_start(main)
        [saved] = self.saved(self.out)
        harness.eventually(lambda: self.job()["state"] == "yst_done", "the finished download")
        self.assert_whole(saved, frames)
        self.end()

    def test_an_hls_download_whose_work_folder_filled_in_a_segment_is_whole_after_a_start(self):
        self.filled_mid_segment(False, "light")

    def test_an_hls_download_whose_work_folder_filled_in_a_segment_is_whole_after_a_kill(self):
        self.filled_mid_segment(True, "dark")

    def test_a_dash_download_whose_work_folder_filled_in_a_segment_is_whole_after_a_start(self):
        # The 720p video's segments (430, 96, 81, 91 ... kB) leave too little room for the fourth.
        self.filled_mid_segment(False, "light", "dash/manifest.mpd", "768k", 150)

    def test_a_kill_during_a_move_across_file_systems_leaves_no_staging_copy_after_the_next_start(self):
        # About 100 MB that FFmpeg remuxes as it is: its copy into the download folder's own volume takes long enough
        # to be caught under way.
        source = pathlib.Path(self.site_folder) / "noisy.mp4"
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                        "testsrc2=size=1280x720:rate=25:duration=3", "-vf", "noise=alls=100:allf=t", "-c:v", "mpeg4",
                        "-q:v", "1", "-g", "1", str(source)], check=True)
        self.volume(self.out, "size=512m")

        def staging():
            return [path for path in self.out.iterdir() if path.name.startswith(".noisy.mp4.")]

        self.start(self.site + "noisy.mp4")
        harness.eventually(staging, "the move under way", limit=240)
        self.program.kill()
        self.program.wait(timeout=60)
        self.assertTrue(staging(), "the kill came after the move")
        self.assertFalse((self.out / "noisy.mp4").exists())
        # The next start saves the download, and the copy that the kill cut short is gone.
        self.start()
        [saved] = self.saved(self.out)
        harness.eventually(lambda: self.job()["state"] == "yst_done", "the finished download")
        self.assertEqual(staging(), [])
        self.assertEqual(sorted(path.name for path in self.out.iterdir()), ["noisy.mp4"])
        self.assert_whole(saved, 75)
        self.end()

    def test_a_folder_at_the_targets_name_is_asked_about_as_a_folder_and_stays(self):
        for theme in ("light", "dark"):
            with self.subTest(theme):
                folder = self.out / "big.mp4"
                folder.mkdir(parents=True)
                (folder / "inside").write_text("the user's")
                self.start(self.site + "big.mp4", theme=theme)
                window, title = self.question()
                self.assertEqual(title, FOLDER)
                self.display.screenshot(self.shots / f"folder-at-target-{theme}.png")
                # Rename, the default, to the free name beside it; nothing offers to replace or keep the folder.
                self.keys(window, "Return")
                renamed = self.out / "big(1).mp4"
                harness.eventually(renamed.exists, "the renamed file")
                harness.eventually(lambda: self.job()["state"] == "yst_done", "the finished download")
                self.assertEqual((folder / "inside").read_text(), "the user's")
                self.end()
                shutil.rmtree(self.out)
                shutil.rmtree(self.work)

    def test_a_question_open_at_a_kill_comes_back_over_the_restored_row(self):
        self.volume(self.out, "size=1m")
        self.start(self.site + "big.mp4", theme="light")
        window, title = self.question()
        self.program.kill()
        self.program.wait(timeout=60)
        a11y = harness.Accessibility()
        self.start(theme="light", a11y=a11y)
        window, title = self.question(limit=60)
        self.assertEqual(title, FULL)
        # Behind it the list already shows the download that it asks about.
        rows = [cell.get_name() for cell in a11y.find(a11y.application(self.program), "table cell")]
        self.assertTrue(rows and rows[0].startswith("big"), rows)
        self.display.screenshot(self.shots / "question-after-kill-light.png")
        self.keys(window, "Escape")
        self.gone(window)
        harness.eventually(lambda: self.job()["state"] == "yst_postprocess_stopped", "the stopped download")
        self.end()

    def test_a_work_folder_full_before_the_start_is_told_as_such(self):
        # Room for the start's own check of the folder, and not for the download's records.
        self.volume(self.work, "size=256k")
        filler = self.work / "filler"
        subprocess.run(["dd", "if=/dev/zero", f"of={filler}", "bs=4k"], stderr=subprocess.DEVNULL, check=False)
        os.truncate(filler, filler.stat().st_size - 8192)
        main = self.start(self.site + "big.mp4", theme="dark")
        harness.eventually(lambda: "The disk of the work folder is full" in self.log(), "the failure", limit=120)
        time.sleep(1)
        self.display.screenshot(self.shots / "full-work-at-start-dark.png")
        log = self.log()
        self.assertNotIn("The download failed.", log)
        self.assertIn("No space left on device", log.split("The disk of the work folder is full")[1].splitlines()[1])
        self.assertNotIn("The job state could not be saved\n", log)
        self.make_room(self.work)
        self.press_start(main)
        [saved] = self.saved(self.out)
        self.assertGreater(saved.stat().st_size, 2_000_000)
        self.end()

    def test_a_full_settings_folder_keeps_the_last_whole_settings_file_and_says_so_once(self):
        folder = self.sandbox.home / ".config/Zorv/Zorv Downloader/6"
        self.volume(folder, "size=512k")
        # The log has room of its own, to show what it says of the saves.
        self.volume(folder / "log", "size=4m")
        main = self.start(theme="dark")
        settings = folder / "settings.json"
        # A change of a quick setting, "Even loudness" after Start, Stop and the two lists, is saved within seconds.
        self.press(main, 8)
        harness.eventually(settings.exists, "the first settings file", limit=60)
        stored = settings.read_bytes()
        json.loads(stored)
        # Then the volume is filled up, and the box changed again: the log can't be written either.
        filler = folder / "filler"
        subprocess.run(["dd", "if=/dev/zero", f"of={filler}", "bs=4k"], stderr=subprocess.DEVNULL, check=False)
        self.keys(main, "space")
        [notice] = harness.eventually(lambda: self.display.visible_windows(r"^Your settings can't be saved"),
                                      "the notice", limit=60)
        self.display.screenshot(self.shots / "settings-full-dark.png")
        self.assertEqual(settings.read_bytes(), stored)
        self.keys(notice, "Escape")
        self.gone(notice)
        # Told once: the next change and the saves after it bring no second notice, and the file stays whole.
        self.keys(main, "space")
        time.sleep(25)
        self.assertFalse(self.display.visible_windows(r"^Your settings can't be saved"))
        self.assertEqual(settings.read_bytes(), stored)
        # With room again the settings are saved, and the program never stopped.
        filler.unlink()
        harness.eventually(lambda: settings.read_bytes() != stored, "the saved settings", limit=30)
        json.loads(settings.read_bytes())
        self.end()
        # The log names the file and the system's words, once for the whole run of failed saves.
        self.assertEqual(re.findall(r"The settings could not be saved to (.*)$", self.log(), re.MULTILINE),
                         [f"{settings}: No space left on device"])

    def records(self):
        """The lines after the header block of each log file."""
        return [line for path in sorted(self.sandbox.home.rglob("zdl6*.log"))
                for line in path.read_text(errors="replace").split("\n\n", 1)[-1].splitlines()]

    def assert_no_torn_line(self):
        """Each line is a record of its own (its time, its kind) or a further line of one, indented."""
        for line in self.records():
            self.assertTrue(not line or line.startswith(" ") or LOG_RECORD.match(line), line)
            self.assertEqual(len(LOG_RECORD.findall(line)), 0 if line.startswith(" ") else 1, line)

    def test_a_full_log_folder_loses_no_line_and_the_log_says_how_many_records_it_lost(self):
        folder = self.sandbox.home / ".config/Zorv/Zorv Downloader/6/log"
        for theme in ("light", "dark"):
            with self.subTest(theme):
                self.volume(folder, "size=256k")
                filler = folder / "filler"
                # Light: full before the start, so that the program has no log at all. Dark: full while it runs.
                if theme == "light":
                    self.fill(filler)
                main = self.start(theme=theme)
                if theme == "dark":
                    harness.eventually(lambda: len(self.records()) > 2, "the first records", limit=60)
                    self.fill(filler)
                    # Downloads, typed into the address field, log their way, until the file's last page is full.
                    # The file's last page still has room for a few records: the user's cleaning takes it away, and
                    # the next record, a download typed into the address field, finds a full disk.
                    for path in folder.glob("zdl6*.log"):
                        path.unlink()
                    self.fill(folder / "filler2")
                    self.add(main, "slow/big.mp4")
                [notice] = harness.eventually(lambda: self.display.visible_windows(r"^The log can't be written"),
                                              "the notice", limit=60)
                self.display.screenshot(self.shots / f"log-full-{theme}.png")
                self.keys(notice, "Escape")
                self.gone(notice)
                # Told once: more records lost bring no second notice.
                self.add(main, "slow/big.mp4?again")
                time.sleep(3)
                self.assertFalse(self.display.visible_windows(r"^The log can't be written"))
                filler.unlink()
                (folder / "filler2").unlink(missing_ok=True)
                self.add(main, "big.mp4?room")
                gap = harness.eventually(
                    lambda: re.findall(r"(\d+) log records? could not be written to this file: No space left on "
                                       r"device", self.log()), "the gap's record", limit=60)
                self.assertEqual(len(gap), 1)
                self.assertGreater(int(gap[0]), 0)
                self.assert_no_torn_line()
                self.end()
                subprocess.run(["umount", "-l", str(folder)], check=True)

    def add(self, main, page):
        self.display.tool("xdotool", "windowactivate", "--sync", main)
        self.type(main, self.site + page)
        self.keys(main, "Return")

    @staticmethod
    def fill(filler):
        subprocess.run(["dd", "if=/dev/zero", f"of={filler}", "bs=4k"], stderr=subprocess.DEVNULL, check=False)

    def test_a_full_proxy_folder_is_told_as_such_and_leaves_no_piece_of_an_authority(self):
        proxy = lumoproxy.proxy_folder(self.sandbox)
        self.volume(proxy, "size=64k")
        filler = proxy / "filler"
        subprocess.run(["dd", "if=/dev/zero", f"of={filler}", "bs=4k"], stderr=subprocess.DEVNULL, check=False)
        main = self.start(theme="dark")
        # Radar mode, from the keyboard: the modes, then two steps right; its question, then the answer Install.
        self.press(main, 3)
        self.keys(main, "Right", "Right", "space")
        [question] = harness.eventually(lambda: self.display.visible_windows(r"^Radar mode activation"), "the question")
        self.keys(question, "Return")
        [error] = harness.eventually(lambda: self.display.visible_windows(r"^Local proxy installation error"),
                                     "the radar's error")
        self.display.screenshot(self.shots / "full-proxy-dark.png")
        log = self.log()
        self.assertIn("/proxy/CA: No space left on device", log)
        self.assertNotIn("damaged", log)
        self.assertNotIn("reinstall", log)
        pieces = [path.name for path in (proxy / "CA").iterdir() if not path.name.endswith(".lock")]
        self.assertEqual(pieces, [])
        # With room, Radar mode again makes the whole authority: a certificate and the key that belongs to it.
        self.keys(error, "Return")
        self.gone(error)
        filler.unlink()
        self.keys(main, "space")
        [question] = harness.eventually(lambda: self.display.visible_windows(r"^Radar mode activation"), "the question")
        self.keys(question, "Escape")
        certificate = proxy / "CA/Zorv_Downloader_Proxy.crt"
        key = proxy / "CA/Zorv_Downloader_Proxy.key"
        password = (proxy / "CA/Zorv_Downloader_Proxy.key.password").read_bytes().decode("utf-8-sig")
        public = [subprocess.run(command, capture_output=True, text=True, check=True).stdout for command in
                  (["openssl", "x509", "-in", str(certificate), "-noout", "-pubkey"],
                   ["openssl", "pkey", "-in", str(key), "-passin", f"pass:{password}", "-pubout"])]
        self.assertEqual(public[0], public[1])
        self.end()


class PlaylistTicks(unittest.TestCase):
    """A kill at any moment after a click on a long playlist's tick brings its entries back as they were before the
    click or as it made them, never a mix."""
    ENTRIES = 300
    ROUNDS = 30

    def setUp(self):
        self.sandbox = self.enterContext(harness.Sandbox())
        self.sandbox.with_only_the_engines()
        folder, self.site = self.sandbox.serve_media_site()
        items = "".join(f'<item><title>Clip {index}</title><enclosure url="@BASE@/clip.mp4?n={index}" '
                        'type="video/mp4"/></item>' for index in range(self.ENTRIES))
        (pathlib.Path(folder) / "long.xml").write_text(
            '<?xml version="1.0" encoding="UTF-8"?><rss version="2.0"><channel><title>Long feed</title>'
            f"<description>Clips</description>{items}</channel></rss>")
        self.display = self.enterContext(harness.VirtualDisplay())
        self.a11y = harness.Accessibility()
        self.work = self.sandbox.root / "WORK"
        self.process = None

    def start(self, *addresses):
        self.process = self.sandbox.start(harness.program("ZorvDownloader"), "--disable_anim", "-o",
                                          str(self.sandbox.root / "OUT"), "-wf", str(self.work), *addresses,
                                          env=self.a11y.env(self.display.env(self.sandbox)),
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.kill)

    def kill(self):
        if self.process.returncode is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()

    def ticks(self):
        """The stored tick of each of the playlist's entries, and the playlist's own."""
        return harness.stored_ticks(self.work)

    def playlist_row(self):
        """The playlist's row, the first of the list."""
        application = self.a11y.application(self.process)

        def first_cell(node):
            for index in range(node.get_child_count()):
                child = node.get_child_at_index(index)
                if child is None:
                    continue
                if child.get_role_name() == "table cell":
                    return child
                if found := first_cell(child):
                    return found
            return None
        return harness.eventually(lambda: (cell := first_cell(application)) and cell.get_name().startswith("Long")
                                  and cell, "the playlist's row", limit=120)

    def test_a_kill_after_a_click_on_a_long_playlists_tick_never_brings_back_a_mix(self):
        self.start(self.site + "long.xml")
        harness.eventually(lambda: len(self.ticks()) == self.ENTRIES + 1 and all(self.ticks().values()),
                           "every entry kept, ticked", limit=180)
        shown = True
        mixes = []
        for round_ in range(self.ROUNDS):
            row = self.playlist_row()
            self.assertEqual(self.a11y.has_state(row, "CHECKED"), shown)
            # A click on the row's box, as the user gives it.
            x, y, _, height = self.a11y.extents(row)
            self.display.tool("xdotool", "mousemove", "--sync", str(x + 26), str(y + height // 2), "click", "1")
            harness.eventually(lambda: self.a11y.has_state(row, "CHECKED") != shown, "the click", limit=10)
            time.sleep(random.uniform(0, 0.5))
            self.kill()
            ticks = self.ticks()
            self.start()
            row = self.playlist_row()
            # Shown as one of the two, and the entries' records follow the playlist's.
            came_back = self.a11y.has_state(row, "CHECKED")
            try:
                harness.eventually(lambda: set(self.ticks().values()) == {came_back}, "one tick for all", limit=30)
            except AssertionError:
                mixes.append((round_, sum(ticks.values()), sum(self.ticks().values())))
            shown = came_back
        self.assertEqual(mixes, [])


if __name__ == "__main__":
    unittest.main()
