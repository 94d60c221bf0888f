"""Downloads driven through the program's window: an address on the command line, with automatic start, ends as a
playable file in the target folder without a click, and closing stops every run."""
import json
import shutil
import signal
import subprocess
import unittest

from tests.support import harness


def probe(path):
    output = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type,width,height", "-of",
                             "json", str(path)], capture_output=True, check=True, text=True).stdout
    return json.loads(output)["streams"]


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


if __name__ == "__main__":
    unittest.main()
