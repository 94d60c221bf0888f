"""Crashes the program on purpose and checks that nothing of the user's is lost. Run by hand, not by CI:

    sudo python3 bench/kill_recovery.py ENGINE [--kills N] [--seed S]

ENGINE is the download engine to try (an executable of the engine family). Each round asks for one kind of download
(a page's information, a progressive file, an HLS or DASH stream, a playlist, a conversion to MP3) from a throttled
loopback site, then kills the program's whole process group with SIGKILL at random moments of its work and starts
it again on the same working folder with "-a" ("Start at once"), until the round's kills are spent; a last start is
then left to finish without a kill and without anything pressed. At the end of each round every requested download
must be exactly one whole file (its streams, its source's duration, decoded without an error), with no "name(1)"
file, no question on the screen, no partial or temporary file in any folder, and a valid settings.json after each
kill. The counts are printed at the end. Needs root for a private /dev/shm, as the end-to-end tests do."""
import argparse
import json
import os
import pathlib
import random
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "e2e"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))

from lumoproxy import setUpModule as private_shared_memory  # noqa: E402
from tests.support import harness  # noqa: E402

MAIN = r"^Zorv Downloader 6( start-up.*)?$"
# Each kind of download: the address on the site, the options it needs, the site's files that its results must
# match by duration (in the order of their names), and the moments at which a kill hurts most.
KINDS = {
    "information": ("slow/page.html", ["-f", "mp4"], ["clip.mp4"], ["start", "settings", "info"]),
    "progressive": ("slow/big.mp4", [], ["big.mp4"], ["start", "settings", "part", "out", "moved"]),
    "hls": ("slow/hls/master.m3u8", [], ["hls"], ["settings", "fragment", "out", "moved"]),
    "dash": ("slow/dash/manifest.mpd", [], ["dash"], ["settings", "fragment", "merge", "out", "moved"]),
    "playlist": ("feed.xml", [], ["clip.mp4", "clip2.mp4"], ["settings", "part", "out", "moved"]),
    "mp3": ("slow/clip.mp4", ["-f", "mp3"], ["clip.mp4"], ["settings", "part", "out", "moved"]),
}
PARTIAL = re.compile(r"(\.part(-Frag\d+)?(\.part)?|\.ytdl|\.out|\.converted|\.temp\.\w+|\.zorv-[0-9a-f]{16}\.tmp)$")


def probe_duration(path):
    result = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                             str(path)], capture_output=True, text=True)
    try:
        return float(result.stdout.strip())
    except ValueError:
        return None


def decodes_whole(path):
    result = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", str(path), "-f", "null", "-"],
                            capture_output=True, text=True)
    return result.returncode == 0 and not result.stderr.strip()


class Counts(dict):
    def add(self, name, amount=1):
        self[name] = self.get(name, 0) + amount


class Trial:
    def __init__(self, sandbox, display, site_folder, site, counts, rng):
        self.sandbox, self.display, self.site_folder, self.site = sandbox, display, site_folder, site
        self.counts, self.rng = counts, rng
        self.config = sandbox.home / ".config/Zorv/Zorv Downloader/6"

    def start(self, work, out, options, urls=()):
        # Each start changes the download mode, which the program saves in its settings soon after its start.
        self.lives = getattr(self, "lives", 0) + 1
        self.started = time.time()
        return self.sandbox.start(harness.program("ZorvDownloader"), "--disable_anim", "-a", "-dm",
                                  str(self.lives % 2), "-o", str(out), "-wf", str(work), *options, *urls,
                                  env=self.display.env(self.sandbox), stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)

    def moment_reached(self, moment, work, out):
        if moment == "settings":
            settings = self.config / "settings.json"
            return any(self.config.glob(".zorv-*.tmp")) or (settings.exists()
                                                            and settings.stat().st_mtime > self.started)
        names = [path.name for path in work.glob("*")] if work.exists() else []
        if moment == "info":
            return any(name.endswith(".info") for name in names)
        if moment == "part":
            return any(name.endswith(".part") and (work / name).stat().st_size > self.rng.randint(1, 400_000)
                       for name in names if (work / name).exists())
        if moment == "fragment":
            return any("-Frag" in name for name in names)
        if moment == "merge":
            return any(".temp." in name for name in names) or any(".f" in name and not name.endswith(".part")
                                                                  and not name.endswith(".ytdl") for name in names)
        if moment == "out":
            return any(name.endswith(".out") for name in names)
        if moment == "moved":
            return out.exists() and any(out.iterdir())
        return True

    def kill(self, process, work, out, moment):
        """Waits for the moment (or gives up after a while), then a random instant more, and kills the group."""
        deadline = time.monotonic() + self.rng.uniform(4, 40)
        while process.poll() is None and time.monotonic() < deadline and not self.moment_reached(moment, work, out):
            time.sleep(0.001 if moment == "settings" else 0.005)
        if moment != "settings":
            time.sleep(self.rng.uniform(0, 0.4))
        if process.poll() is not None:
            self.counts.add("restarts refused or ended by themselves")
            return
        children = [pid for pid in self.engine_runs(work) if self.parent_of(pid) == process.pid]
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
        self.counts.add("kills")
        self.counts.add(f"kills at {moment}")
        # The program's engine and FFmpeg runs lead sessions of their own: they must go with it.
        time.sleep(0.2)
        survivors = [pid for pid in children if self.alive(pid)]
        self.counts.add("engine or FFmpeg runs of the program alive 0.2 s after the kill", len(survivors))
        for pid in self.engine_runs(work):
            os.kill(pid, signal.SIGKILL)  # so that they can't spoil the next life of the program
        settings = self.config / "settings.json"
        try:
            if settings.exists():
                json.loads(settings.read_text(encoding="utf-8"))
        except ValueError:
            self.counts.add("settings.json invalid after a kill")

    @staticmethod
    def parent_of(pid):
        try:
            return int(pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            return None

    @staticmethod
    def alive(pid):
        try:
            return pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] != "Z"
        except (OSError, IndexError):
            return False

    @staticmethod
    def engine_runs(work):
        runs = []
        for entry in pathlib.Path("/proc").iterdir():
            if entry.name.isdigit():
                try:
                    if str(work).encode() in (entry / "cwd").readlink().as_posix().encode():
                        runs.append(int(entry.name))
                except OSError:
                    pass
        return runs

    def expected_durations(self, sources):
        durations = []
        for source in sources:
            path = self.site_folder / source
            if path.is_dir():
                path = next(path.glob("*.m3u8")) if source == "hls" else path / "manifest.mpd"
                durations.append(6.0)
            else:
                durations.append(probe_duration(path))
        return durations

    def round(self, number, kind, kills):
        path, options, sources, moments = KINDS[kind]
        work, out = self.sandbox.root / f"work{number}", self.sandbox.root / f"out{number}"
        # An address is the program's once its job has a file; one killed before that is given again.
        def urls():
            return [] if work.exists() and any(work.iterdir()) else [self.site + path]

        process = self.start(work, out, options, urls())
        self.counts.add("rounds")
        for index in range(kills):
            if index > 0:
                process = self.start(work, out, options, urls())
                self.counts.add("restarts")
            self.kill(process, work, out, self.rng.choice(moments))
        process = self.start(work, out, options, urls())
        self.counts.add("restarts")
        self.finish(number, kind, process, work, out, sources)

    def finish(self, number, kind, process, work, out, sources):
        expected = self.expected_durations(sources)
        self.counts.add("requested files", len(expected))
        questions = set()

        def settled():
            for window in self.display.visible_windows("."):
                title = self.display.tool("xdotool", "getwindowname", window).strip()
                if title and not re.match(MAIN, title):
                    questions.add(title)
            files = [item for item in out.glob("*") if item.is_file()] if out.exists() else []
            return len(files) >= len(expected) and not any(PARTIAL.search(item.name) for item in files)

        began = time.monotonic()
        while not settled() and time.monotonic() - began < 180:
            time.sleep(0.2)
        time.sleep(3)  # a second copy would show up by now
        settled()
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
        self.counts.add("questions asked", len(questions))
        files = sorted(item for item in out.glob("*") if item.is_file()) if out.exists() else []
        copies = [item for item in files if re.search(r"\(\d+\)\.\w+$", item.name)]
        self.counts.add("name(1) files", len(copies))
        whole = []
        for item in files:
            duration = probe_duration(item)
            if duration is not None and decodes_whole(item) and any(abs(duration - want) < 0.25 for want in expected):
                whole.append(item)
            else:
                self.counts.add("cut or damaged files in the target folder")
        self.counts.add("whole files", len(whole))
        lost = max(0, len(expected) - len(whole))
        self.counts.add("lost files", lost)
        leftovers = [item for folder in (work, out, self.config) if folder.exists()
                     for item in folder.glob("*") if PARTIAL.search(item.name)]
        self.counts.add("partial or temporary files left", len(leftovers))
        status = "ok" if not (lost or copies or questions or leftovers or len(files) != len(expected)) else "FAULT"
        print(f"round {number} {kind}: {len(whole)}/{len(expected)} whole, {len(files)} files, copies {len(copies)}, "
              f"questions {sorted(questions)}, leftovers {[item.name for item in leftovers]}: {status}",
              file=sys.stderr, flush=True)
        if status != "ok":
            self.counts.add("rounds with a fault")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("engine", help="the download engine to run")
    parser.add_argument("--kills", type=int, default=100, help="kills in all (at least)")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--kinds", default=",".join(KINDS), help="the kinds of download, comma-separated")
    arguments = parser.parse_args()
    seed = arguments.seed if arguments.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)
    engine = pathlib.Path(arguments.engine).resolve()
    private_shared_memory()
    counts = Counts()
    # The faults are listed even when there are none.
    for name in ("restarts refused or ended by themselves", "settings.json invalid after a kill",
                 "engine or FFmpeg runs of the program alive 0.2 s after the kill", "lost files", "name(1) files",
                 "questions asked", "cut or damaged files in the target folder", "partial or temporary files left",
                 "rounds with a fault"):
        counts[name] = 0
    with harness.Sandbox() as sandbox, harness.VirtualDisplay() as display:
        tools = sandbox.with_only_the_engines()
        (tools / "yt-dlp").unlink()
        (tools / "yt-dlp").symlink_to(engine)
        # An engine may be a Python application that finds its interpreter on PATH.
        (tools / "python3").symlink_to(shutil.which("python3", path="/usr/bin:/bin"))
        site_folder, site = sandbox.serve_media_site()
        trial = Trial(sandbox, display, pathlib.Path(site_folder), site, counts, rng)
        kinds = arguments.kinds.split(",")
        number = 0
        while counts.get("kills", 0) < arguments.kills:
            kind = kinds[number % len(kinds)]
            number += 1
            trial.round(number, kind, rng.randint(2, 6))
    print(f"engine {engine} (seed {seed})")
    for name, value in sorted(counts.items()):
        print(f"  {name}: {value}")
    return 1 if counts.get("rounds with a fault") else 0


if __name__ == "__main__":
    sys.exit(main())
