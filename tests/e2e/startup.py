"""The program's start under a virtual display: help without a display, one instance, no network without a service,
the missing engine, the write-access check and the scale."""
import os
import pathlib
import re
import shutil
import signal
import subprocess
import time
import unittest

from tests.support import harness

MAIN = r"^Zorv Downloader 6$"
SPLASH = r"^Zorv Downloader 6 start-up"


class Start(unittest.TestCase):
    def setUp(self):
        self.sandbox = self.enterContext(harness.Sandbox())
        self.tools = self.sandbox.root / "tools"
        self.tools.mkdir()
        self.sandbox.env["PATH"] = str(self.tools)

    def with_engines(self):
        for tool in ("yt-dlp", "ffmpeg"):
            (self.tools / tool).symlink_to(shutil.which(tool, path="/usr/bin:/bin"))

    def log_text(self):
        folder = self.sandbox.home / ".config/Zorv/Zorv Downloader/6/log"
        return "".join(path.read_text(encoding="utf-8") for path in sorted(folder.glob("zdl6.*.log")))

    def start_program(self, display, *arguments, wrapper=()):
        env = display.env(self.sandbox)
        if wrapper:
            # A sanitizer build's leak check can't stop the threads of a traced process; its other checks still run.
            env["ASAN_OPTIONS"] = ":".join(filter(None, (env.get("ASAN_OPTIONS"), "detect_leaks=0")))
        return self.sandbox.start(*wrapper, harness.program("ZorvDownloader"), *arguments, env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def end_program(self, process):
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=60), 0)

    def test_help_and_version_need_no_display(self):
        env = {name: value for name, value in self.sandbox.env.items() if name != "QT_QPA_PLATFORM"}
        shown = self.sandbox.run(harness.program("ZorvDownloader"), "--help", env=env)
        self.assertEqual(shown.returncode, 0)
        self.assertIn(b"usage: ZorvDownloader", shown.stdout)
        version = self.sandbox.run(harness.program("ZorvDownloader"), "-v", env=env)
        self.assertEqual(version.returncode, 0)
        self.assertRegex(version.stdout.decode(), r"^6\.\d+\.\d+\.\d+")
        # Printed into a pipe that nobody reads: the write fails, and the program still ends normally.
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            unread = subprocess.run([harness.program("ZorvDownloader"), "--help"], env=env, stdout=write_end,
                                    stderr=subprocess.DEVNULL, timeout=120)
        finally:
            os.close(write_end)
        self.assertEqual(unread.returncode, 0)
        refused = self.sandbox.run(harness.program("ZorvDownloader"), env=env)
        self.assertEqual(refused.returncode, 2)
        self.assertEqual(len(refused.stderr.decode().splitlines()), 1, refused.stderr)

    def test_without_service_the_main_window_comes_and_nothing_touches_the_network(self):
        self.with_engines()
        display = self.enterContext(harness.VirtualDisplay())
        trace = self.sandbox.root / "network.trace"
        strace = shutil.which("strace", path="/usr/bin:/bin")
        process = self.start_program(display, "--disable_anim", wrapper=(strace, "-f", "-e", "trace=network",
                                                                         "-o", str(trace)))
        harness.eventually(lambda: display.visible_windows(MAIN), "the main window")
        harness.eventually(lambda: not display.visible_windows(SPLASH), "the splash to go")
        self.assertEqual(display.visible_windows(r".+"), display.visible_windows(MAIN), "another window is showing")
        self.assertTrue((self.sandbox.home / ".local/share/Zorv/Zorv Downloader/6/temp").is_dir())
        # The program runs under strace, which ends when the program does.
        program = int(pathlib.Path(f"/proc/{process.pid}/task/{process.pid}/children").read_text().split()[0])
        os.kill(program, signal.SIGTERM)
        self.assertEqual(process.wait(timeout=60), 0)
        calls = [line for line in trace.read_text().splitlines() if re.search(r"\b(connect|sendto|sendmsg)\(", line)]
        self.assertTrue([line for line in calls if "AF_UNIX" in line], "the trace missed the display's connection")
        self.assertFalse([line for line in calls if "AF_INET" in line], "a socket of the network was used")
        log = self.log_text()
        self.assertIn("Log session stop", log)
        self.assertFalse(re.findall(r"^\S+ Error", log, re.MULTILINE), log)

    def test_the_translators_copy_of_the_texts_is_written_once_and_stays_as_it_is(self):
        self.with_engines()
        originals = (self.sandbox.home / ".config/Zorv/Zorv Downloader/6/lang/Zorv Downloader 6_originals.json")
        copies = []
        for _ in range(2):
            display = self.enterContext(harness.VirtualDisplay())
            process = self.start_program(display, "--disable_anim")
            harness.eventually(lambda: display.visible_windows(MAIN), "the main window")
            harness.eventually(originals.exists, "the originals file")
            self.end_program(process)
            copies.append(originals.read_bytes())
        # Live values and lists that the program fills are no texts of their own: nothing new at the next start.
        self.assertEqual(copies[0], copies[1])
        self.assertNotIn(b"6.0.0.0.1", copies[0])

    def test_one_instance_at_a_time_and_a_killed_one_leaves_no_lock(self):
        self.with_engines()
        display = self.enterContext(harness.VirtualDisplay())
        first = self.start_program(display, "--disable_anim")
        harness.eventually(lambda: display.visible_windows(MAIN), "the main window")
        second = self.sandbox.run(harness.program("ZorvDownloader"), "-o", "/tmp", "https://example.com/v",
                                  env=display.env(self.sandbox))
        self.assertEqual(second.returncode, 1)
        # The refused start says why, and which address it did not add.
        said = second.stderr.decode()
        self.assertIn("already running", said)
        self.assertIn("not added: https://example.com/v\n", said)
        self.assertNotIn("/tmp", said)
        self.assertEqual(len(display.visible_windows(MAIN)), 1)
        first.kill()
        first.wait(timeout=60)
        third = self.start_program(display, "--disable_anim")
        harness.eventually(lambda: display.visible_windows(MAIN), "the main window after a killed instance")
        self.end_program(third)

    def test_without_engine_the_fatal_dialog_is_the_only_way_on(self):
        (self.tools / "ffmpeg").symlink_to(shutil.which("ffmpeg", path="/usr/bin:/bin"))
        display = self.enterContext(harness.VirtualDisplay())
        process = self.start_program(display, "--disable_anim")
        dialog = harness.eventually(lambda: display.visible_windows(r"^Download engine is not available"),
                                    "the fatal dialog")[0]
        self.assertFalse(display.visible_windows(MAIN))
        # Escape answers "Close", which ends the program normally.
        display.tool("xdotool", "windowfocus", "--sync", dialog, "key", "Escape")
        self.assertEqual(process.wait(timeout=60), 0)
        self.assertFalse(display.visible_windows(MAIN))
        log = self.log_text()
        self.assertIn("Download engine not found", log)
        self.assertIn("Log session stop", log)

    def test_an_end_during_the_engine_check_ends_the_check_and_waits_for_it(self):
        """The check reads the settings and writes the log, which go at the program's end: the end stops the
        engine's version probe, slow or hanging, and waits for the check, so it comes soon and still cleanly."""
        (self.tools / "ffmpeg").symlink_to(shutil.which("ffmpeg", path="/usr/bin:/bin"))
        engine = shutil.which("yt-dlp", path="/usr/bin:/bin")
        probes = {"slow": f"/bin/sleep 3\n'{engine}' \"$@\"\n", "hanging": "exec /bin/sleep 600\n"}
        for kind, rest in probes.items():
            with self.subTest(probe=kind):
                started = self.sandbox.root / f"{kind}.started"
                ended = self.sandbox.root / f"{kind}.ended"
                script = self.tools / "yt-dlp"
                script.write_text(f"#!/bin/sh\n/usr/bin/touch '{started}'\n{rest}/usr/bin/touch '{ended}'\n")
                script.chmod(0o755)
                with harness.VirtualDisplay() as display:
                    process = self.start_program(display, "--disable_anim")
                    try:
                        harness.eventually(started.exists, "the engine check")
                        self.assertFalse(display.visible_windows(MAIN))
                        asked = time.monotonic()
                        self.end_program(process)
                        # Loosely: far below what the probe takes, with room for a loaded machine.
                        self.assertLess(time.monotonic() - asked, 30, "the end waited for the probe")
                    finally:
                        if process.poll() is None:
                            process.kill()
                            process.wait(timeout=60)
                self.assertFalse(ended.exists(), "the probe was not ended")
                self.assertIn("Log session stop", self.log_text())

    def test_an_engine_that_hangs_is_asked_once_and_its_probe_goes_with_a_killed_program(self):
        """A candidate that never answers holds the start for one probe's time-out, not for one per question of the
        start: each question (its version, its help) is asked once, side by side; and a probe still running when the
        program is killed ends with it."""
        (self.tools / "ffmpeg").symlink_to(shutil.which("ffmpeg", path="/usr/bin:/bin"))
        runs = self.sandbox.root / "probe.runs"
        script = self.tools / "yt-dlp"
        script.write_text(f"#!/bin/sh\necho $$ \"$1\" >> '{runs}'\nexec /bin/sleep 600\n")
        script.chmod(0o755)
        with harness.VirtualDisplay() as display:
            process = self.start_program(display, "--disable_anim")
            try:
                dialog = harness.eventually(lambda: display.visible_windows(r"^Download engine is not available"),
                                            "the fatal dialog", limit=120)[0]
                questions = sorted(line.split()[1] for line in runs.read_text().splitlines())
                self.assertEqual(questions, ["--help", "--version"], "the hanging candidate was asked again")
                display.tool("xdotool", "windowfocus", "--sync", dialog, "key", "Escape")
                self.assertEqual(process.wait(timeout=60), 0)
            finally:
                if process.poll() is None:
                    process.kill()
                    process.wait(timeout=60)
        runs.unlink()
        with harness.VirtualDisplay() as display:
            process = self.start_program(display, "--disable_anim")
            try:
                harness.eventually(lambda: runs.exists() and len(runs.read_text().splitlines()) == 2,
                                   "the engine's probes")
                probes = [int(line.split()[0]) for line in runs.read_text().splitlines()]
                process.kill()
                process.wait(timeout=60)
                # Left to themselves the probes would sleep for ten minutes.
                harness.eventually(lambda: all(not pathlib.Path(f"/proc/{probe}").exists()
                                               or "zombie" in pathlib.Path(f"/proc/{probe}/status").read_text()
                                               for probe in probes), "the end of the probes", limit=10)
            finally:
                if process.poll() is None:
                    process.kill()
                    process.wait(timeout=60)
                for line in runs.read_text().splitlines() if runs.exists() else ():
                    try:
                        os.kill(int(line.split()[0]), signal.SIGKILL)
                    except ProcessLookupError:
                        pass

    def test_a_later_start_asks_the_engine_only_its_version_until_the_engine_changes(self):
        (self.tools / "ffmpeg").symlink_to(shutil.which("ffmpeg", path="/usr/bin:/bin"))
        engine = shutil.which("yt-dlp", path="/usr/bin:/bin")
        asked = self.sandbox.root / "asked"
        script = self.tools / "yt-dlp"

        def write_engine(comment):
            script.write_text(f"#!/bin/sh\n# {comment}\necho \"$1\" >> '{asked}'\nexec '{engine}' \"$@\"\n")
            script.chmod(0o755)

        def questions_of_a_start():
            asked.unlink(missing_ok=True)
            with harness.VirtualDisplay() as display:
                process = self.start_program(display, "--disable_anim")
                harness.eventually(lambda: display.visible_windows(MAIN), "the main window")
                self.end_program(process)
            return sorted(asked.read_text().split())

        write_engine("first")
        self.assertEqual(questions_of_a_start(), ["--help", "--version"])
        self.assertEqual(questions_of_a_start(), ["--version"])
        # Another engine in the same place, of the same version: asked again.
        write_engine("second, longer")
        self.assertEqual(questions_of_a_start(), ["--help", "--version"])
        # A record that can't be read is as none.
        (self.sandbox.home / ".config/Zorv/Zorv Downloader/6/tool_answers.json").write_text("{ damaged")
        self.assertEqual(questions_of_a_start(), ["--help", "--version"])
        self.assertEqual(questions_of_a_start(), ["--version"])

    def test_a_folder_in_the_way_of_the_test_file_is_logged_with_its_solution(self):
        self.with_engines()
        target = self.sandbox.home / "Documents/Zorv Downloader"
        (target / "test").mkdir(parents=True)
        display = self.enterContext(harness.VirtualDisplay())
        process = self.start_program(display, "--disable_anim")
        harness.eventually(lambda: display.visible_windows(MAIN), "the main window")
        harness.eventually(lambda: display.visible_windows(r"^Error"), "the write-access dialog")
        harness.eventually(lambda: display.visible_windows(r"^Preferences"), "the settings window")
        self.end_program(process)
        log = self.log_text()
        self.assertIn(f'Cannot create file "{target}/": It is a directory', log)
        self.assertIn("Reason: FILE OBSTRUCTION", log)
        self.assertIn("Solution: Chose another file name or remove the directory", log)

    def test_the_scale_sizes_the_main_window_once_in_both_themes(self):
        self.with_engines()
        shots = pathlib.Path(os.environ.get("ZORV_SCREENSHOTS", self.sandbox.root))
        sizes = {}
        for theme, scale in (("light", "1"), ("dark", "1.25")):
            with harness.VirtualDisplay() as display:
                process = self.start_program(display, "--disable_anim", "--scale", scale, "--theme", theme)
                window = harness.eventually(lambda: display.visible_windows(MAIN), "the main window")[0]
                sizes[scale] = display.geometry(window)
                display.screenshot(shots / f"main-{theme}-{scale}.png")
                self.end_program(process)
        width, height = sizes["1"]
        # The height follows the scale exactly; the width may be held by the widest row of controls, but a form is
        # never scaled twice.
        self.assertEqual(sizes["1.25"][1], round(height * 1.25))
        self.assertGreater(sizes["1.25"][0], width)
        self.assertLessEqual(sizes["1.25"][0], round(width * 1.25))

if __name__ == "__main__":
    unittest.main()
