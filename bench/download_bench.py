"""A download of about 1 GB through the program's window (`-a -o OUT -wf WORK URL`) against the bare engine on the
same address followed by `ffmpeg -c copy`. Our figure leaves out what the program spends before its main window shows
and the one second that the download queue waits after the information run."""
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "e2e"))

from bench.run import report  # noqa: E402
from lumoproxy import setUpModule as private_shared_memory  # noqa: E402
from tests.support import harness  # noqa: E402

QUEUE_DELAY = 1.0
LOOPS = 62  # a 10 s lossless clip of 17 MB, 63 times over: 1.1 GB


def media_file():
    """The big clip, made once in a scratch folder outside the checkout and kept for later runs."""
    folder = pathlib.Path(tempfile.gettempdir()) / "zorv-bench-media"
    big = folder / "big.mp4"
    if big.exists():
        return big
    folder.mkdir(exist_ok=True)
    ff = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"]
    seed = folder / "seed.mp4"
    subprocess.run(ff + ["-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=10", "-f", "lavfi", "-i",
                         "sine=frequency=440:sample_rate=48000:duration=10", "-c:v", "libx264", "-preset", "ultrafast",
                         "-qp", "0", "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac", str(seed)], check=True)
    partial = folder / "big.part.mp4"
    subprocess.run(ff + ["-stream_loop", str(LOOPS), "-i", str(seed), "-c", "copy", "-movflags", "+faststart",
                         str(partial)], check=True)
    partial.rename(big)
    return big


def whole_files(folder):
    return [path for path in folder.glob("*") if path.is_file() and not path.name.endswith(".part")]


def ours_seconds(sandbox, display, url):
    """Seconds from the main window to the finished file in the target folder."""
    out, work = sandbox.root / "OUT", sandbox.root / "WORK"
    started = time.monotonic()
    process = sandbox.start(harness.program("ZorvDownloader"), "--disable_anim", "-a", "-o", str(out), "-wf",
                            str(work), url, env=display.env(sandbox), stdout=subprocess.DEVNULL,
                            stderr=open(sandbox.root / "program.err", "wb"))
    harness.eventually(lambda: display.visible_windows(r"^Zorv Downloader 6$"), "the main window")
    shown = time.monotonic()
    [final] = harness.eventually(lambda: whole_files(out), "the downloaded file", limit=600)
    done = time.monotonic()
    process.send_signal(signal.SIGTERM)
    process.wait(timeout=60)
    print(f"launch {shown - started:.2f} s, then {done - shown:.2f} s for {final.stat().st_size} bytes",
          file=sys.stderr)
    final.unlink()
    return done - shown - QUEUE_DELAY


def peer_seconds(sandbox, url):
    peer = sandbox.root / "peer"
    peer.mkdir()
    began = time.monotonic()
    result = sandbox.run("yt-dlp", "-q", "--no-progress", "-o", str(peer / "engine.%(ext)s"), url, timeout=600)
    assert result.returncode == 0, result.stderr
    [fetched] = peer.glob("engine.*")
    result = sandbox.run("ffmpeg", "-nostdin", "-loglevel", "error", "-i", str(fetched), "-c", "copy",
                         str(peer / "copied.mp4"), timeout=600)
    assert result.returncode == 0, result.stderr
    elapsed = time.monotonic() - began
    shutil.rmtree(peer)
    return elapsed


def main():
    # The program is single per user through its shared memory: a run of it elsewhere must not take our addresses.
    private_shared_memory()
    big = media_file()
    with harness.Sandbox() as sandbox, harness.VirtualDisplay() as display:
        sandbox.with_only_the_engines()
        # The media site's server names the type of what it serves, as a web site does.
        server = sandbox.start(sys.executable, "-B", harness.SOURCE_DIR / "tests/support/site/serve.py", big.parent,
                               stdout=subprocess.PIPE, text=True)
        url = f"http://127.0.0.1:{int(server.stdout.readline())}/{big.name}"
        theirs = peer_seconds(sandbox, url)
        ours = ours_seconds(sandbox, display, url)
    report(f"download {big.stat().st_size / 1e9:.1f} GB through the window", ours, "yt-dlp + ffmpeg -c copy", theirs,
           target=1.15)


if __name__ == "__main__":
    sys.exit(main())
