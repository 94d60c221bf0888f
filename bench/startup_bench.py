"""Launch to main window without animations, against the floor of what a start must wait for: the engine's and
FFmpeg's version answers and two write tests of 200 ms each."""
import shutil
import signal
import statistics
import subprocess
import sys
import time

from bench.run import report
from tests.support import harness

RUNS = 3


def launch_seconds(sandbox, display):
    started = time.monotonic()
    process = sandbox.start(harness.program("ZorvDownloader"), "--disable_anim", env=display.env(sandbox),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    harness.eventually(lambda: display.visible_windows(r"^Zorv Downloader 6$"), "the main window")
    elapsed = time.monotonic() - started
    process.send_signal(signal.SIGTERM)
    process.wait(timeout=60)
    return elapsed


def floor_seconds():
    started = time.monotonic()
    subprocess.run([shutil.which("yt-dlp"), "--version"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([shutil.which("ffmpeg"), "-version"], check=True, stdout=subprocess.DEVNULL)
    time.sleep(0.4)
    return time.monotonic() - started


def main():
    ours = []
    with harness.Sandbox() as sandbox, harness.VirtualDisplay() as display:
        tools = sandbox.root / "tools"
        tools.mkdir()
        for tool in ("yt-dlp", "ffmpeg"):
            (tools / tool).symlink_to(shutil.which(tool))
        sandbox.env["PATH"] = str(tools)
        for _ in range(RUNS):
            ours.append(launch_seconds(sandbox, display))
    theirs = [floor_seconds() for _ in range(RUNS)]
    report("launch to main window", statistics.median(ours), "engine versions + write tests",
           statistics.median(theirs), target=2.0)


if __name__ == "__main__":
    sys.exit(main())
