"""The installed package as a new user meets it: the programs and their files lie where the package put them, and
the program downloads a video from the media site into the folder it is given. scripts/package --check runs this
module as a user other than root; it fails rather than skips when it cannot run."""
import json
import os
import pathlib
import shutil
import signal
import subprocess
import unittest

from tests.support import harness

PREFIX = pathlib.Path(os.environ.get("ZORV_INSTALLED_PREFIX", "/usr"))


class Installed(unittest.TestCase):
    def test_the_package_holds_the_programs_and_their_files(self):
        for name in ("ZorvDownloader", "lumoproxy", "zorv_install_engine"):
            self.assertTrue(os.access(PREFIX / "bin" / name, os.X_OK), name)
        share = PREFIX / "share"
        for path in ("applications/org.zorv.ZorvDownloader.desktop",
                     "icons/hicolor/scalable/apps/org.zorv.ZorvDownloader.svg",
                     "zorv-downloader/lang/Zorv Downloader 6_originals.json"):
            self.assertTrue((share / path).is_file(), path)
        self.assertTrue(any((share / "zorv/proxy/templates").iterdir()))
        self.assertTrue(any((share / "zorv/proxy/res").iterdir()))
        policy = (share / "polkit-1/actions/org.zorv.install-engine.policy").read_text()
        self.assertIn(f">{PREFIX}/bin/zorv_install_engine<", policy)

    def test_a_user_downloads_a_video(self):
        self.assertNotEqual(os.geteuid(), 0, "run this as a user other than root")
        with harness.Sandbox() as sandbox, harness.VirtualDisplay() as display:
            _, site = sandbox.serve_media_site()
            out = sandbox.root / "OUT"
            process = sandbox.start(str(PREFIX / "bin/ZorvDownloader"), "--disable_anim", "-a", "-o", str(out),
                                    site + "clip.mp4", env=display.env(sandbox), stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)

            def finished():
                return [path for path in out.glob("*") if path.is_file() and not path.name.endswith(".part")]

            [video] = harness.eventually(finished, "the downloaded file", limit=240)
            process.send_signal(signal.SIGTERM)
            self.assertEqual(process.wait(timeout=60), 0)
            streams = json.loads(subprocess.run(
                ["ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "json", str(video)],
                capture_output=True, check=True, text=True).stdout)["streams"]
            self.assertEqual(sorted(stream["codec_type"] for stream in streams), ["audio", "video"])


if __name__ == "__main__":
    unittest.main()
