"""Launch to main window without animations, against what a start must wait for, measured beside it in the same run.

A first start (nothing recorded of the tools) asks the engine and FFmpeg for their versions, the engine's options and
FFmpeg's encoders: at best it takes as long as the slowest of these questions alone. A later start with the same
tools asks for the versions only, so at best it takes as long as the engine's "--version".

The engine is Debian's yt-dlp, or the file that ZORV_ENGINE names (a current yt-dlp, which starts otherwise).
"""
import os
import shutil
import signal
import statistics
import subprocess
import sys
import time

from bench.run import report
from tests.support import harness

RUNS = 3
ANSWERS = ".config/Zorv/Zorv Downloader/6/tool_answers.json"


def launch_seconds(sandbox, display):
    started = time.monotonic()
    process = sandbox.start(harness.program("ZorvDownloader"), "--disable_anim", env=display.env(sandbox),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    harness.eventually(lambda: display.visible_windows(r"^Zorv Downloader 6$"), "the main window")
    elapsed = time.monotonic() - started
    process.send_signal(signal.SIGTERM)
    process.wait(timeout=60)
    return elapsed


def question_seconds(*command):
    started = time.monotonic()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - started


def main():
    engine = os.environ.get("ZORV_ENGINE") or shutil.which("yt-dlp")
    ffmpeg = shutil.which("ffmpeg")
    questions = {"yt-dlp --version": (engine, "--version"), "ffmpeg -version": (ffmpeg, "-version"),
                 "yt-dlp --help": (engine, "--help"), "ffmpeg -encoders": (ffmpeg, "-hide_banner", "-encoders")}
    first, later = [], []
    asked = {name: [] for name in questions}
    with harness.Sandbox() as sandbox, harness.VirtualDisplay() as display:
        tools = sandbox.root / "tools"
        tools.mkdir()
        (tools / "ffmpeg").symlink_to(ffmpeg)
        if os.environ.get("ZORV_ENGINE"):
            # In the user's engine folder, which goes before PATH; the engine finds its interpreter on PATH.
            own = sandbox.home / ".local/share/Zorv/Zorv Downloader/6/engine"
            own.mkdir(parents=True)
            (own / "yt-dlp").symlink_to(engine)
            sandbox.env["PATH"] = f"{tools}:/usr/bin:/bin"
        else:
            (tools / "yt-dlp").symlink_to(engine)
            sandbox.env["PATH"] = str(tools)
        answers = sandbox.home / ANSWERS
        # Turn by turn, so that each figure meets the same load as the others.
        for _ in range(RUNS):
            answers.unlink(missing_ok=True)
            first.append(launch_seconds(sandbox, display))
            if not answers.is_file():
                raise RuntimeError("the first start kept nothing of the tools' answers")
            later.append(launch_seconds(sandbox, display))
            for name, command in questions.items():
                asked[name].append(question_seconds(*command))
    alone = {name: statistics.median(times) for name, times in asked.items()}
    slowest = max(alone, key=alone.get)
    report("first launch to main window", statistics.median(first), f"slowest question alone ({slowest})",
           alone[slowest], target=1.2)
    report("later launch to main window", statistics.median(later), "yt-dlp --version alone",
           alone["yt-dlp --version"], target=1.2)


if __name__ == "__main__":
    sys.exit(main())
