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


if __name__ == "__main__":
    unittest.main()
