"""A full disk and a folder that can't be written, as a user meets them: the program on a virtual display, with the real
engine and FFmpeg, and its download, work, settings and proxy folders on small tmpfs volumes of this module's own
mount namespace. Each time the user is told what is wrong, nothing of the download is lost whatever is answered, and the
download finishes once there is room."""
import hashlib
import json
import os
import pathlib
import re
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
ANY_TARGET_QUESTION = rf"^({FULL}|{LOCKED}|The file is already there|The file can't be saved)"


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
        _, self.site = self.sandbox.serve_media_site()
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

    def start(self, *arguments, theme="light"):
        self.program = self.sandbox.start(harness.program("ZorvDownloader"), "--disable_anim", "--theme", theme, "-a",
                                          "-o", str(self.out), "-wf", str(self.work), *arguments,
                                          env=self.display.env(self.sandbox), stdout=subprocess.DEVNULL,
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


if __name__ == "__main__":
    unittest.main()
