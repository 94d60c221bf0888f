"""The radar inside the program's window: started in Radar mode with its authority trusted, the program starts the
proxy, which takes over the desktop's proxy keys; closing the window ends the proxy and puts the keys back."""
import json
import pathlib
import shutil
import signal
import subprocess
import unittest

from tests.e2e import lumoproxy
from tests.support import harness


def setUpModule():
    # A /dev/shm of its own: the proxy is single per user through its shared memory.
    lumoproxy.setUpModule()


def running_proxies(sandbox):
    """The process ids of this build's proxy that run in the sandbox's home."""
    found = subprocess.run(["pgrep", "-f", "-x", harness.program("lumoproxy")], capture_output=True, text=True)
    pids = []
    for pid in found.stdout.split():
        try:
            environment = pathlib.Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
        except OSError:
            continue
        if f"HOME={sandbox.env['HOME']}".encode() in environment:
            pids.append(int(pid))
    return pids


class RadarInTheWindow(unittest.TestCase):
    def setUp(self):
        self.sandbox = self.enterContext(harness.Sandbox())
        self.display = self.enterContext(harness.VirtualDisplay())
        self.proxy = lumoproxy.proxy_folder(self.sandbox)
        settings = self.sandbox.home / ".config/Zorv/Zorv Downloader/6/settings.json"
        settings.parent.mkdir(parents=True)
        # Radar at every start, without a click.
        settings.write_text(json.dumps({"zorv_settings": {"revision": 1}, "download_mode": {"tk": 3, "v": 2},
                                        "gui_enable_anim": {"tk": 3, "v": 0}}))

    def start_program(self):
        return self.sandbox.start(harness.program("ZorvDownloader"), "--disable_anim",
                                  env=self.display.env(self.sandbox), stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)

    def end_program(self, process):
        # The termination signal closes the main window, as the user does.
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=60), 0)

    def trust_authority(self):
        """Puts the program's own authority into a private system bundle and the user's NSS database, as the
        install does."""
        certificate = self.proxy / "CA/Zorv_Downloader_Proxy.crt"
        bundle = self.sandbox.root / "bundle.crt"
        bundle.write_bytes(pathlib.Path("/etc/ssl/certs/ca-certificates.crt").read_bytes() + certificate.read_bytes())
        self.sandbox.env["SSL_CERT_FILE"] = str(bundle)
        database = self.sandbox.home / ".pki/nssdb"
        database.mkdir(parents=True)
        for command in (("certutil", "-N", "--empty-password", "-d", f"sql:{database}"),
                        ("certutil", "-d", f"sql:{database}", "-A", "-t", "C,,", "-n", "Zorv Downloader Proxy",
                         "-i", str(certificate))):
            made = self.sandbox.run(*command)
            self.assertEqual(made.returncode, 0, made.stderr)

    def test_radar_mode_starts_the_proxy_and_closing_ends_it_and_restores_the_keys(self):
        for folder in ("res", "templates"):
            shutil.copytree(harness.SOURCE_DIR / "data/proxy" / folder, self.proxy / folder)
        for arguments in (("mode", "manual"), ("http", "host", "127.0.0.1"), ("http", "port", "3128")):
            key = ("org.gnome.system.proxy" + ("." + arguments[0] if len(arguments) == 3 else ""),) + arguments[-2:]
            lumoproxy.gsettings(self.sandbox, "set", *key)
        before = lumoproxy.gsettings(self.sandbox, "list-recursively", "org.gnome.system.proxy")

        # Untrusted, the radar makes its authority and asks for the install; no proxy starts.
        first = self.start_program()
        harness.eventually(lambda: (self.proxy / "CA/Zorv_Downloader_Proxy.crt").exists(), "the authority")
        self.end_program(first)
        self.assertEqual(running_proxies(self.sandbox), [])
        self.trust_authority()

        program = self.start_program()
        harness.eventually(lambda: running_proxies(self.sandbox), "the proxy")

        def switched():
            keys = lumoproxy.gsettings(self.sandbox, "list-recursively", "org.gnome.system.proxy")
            return "org.gnome.system.proxy.https port 8120" in keys and keys

        self.assertIn("org.gnome.system.proxy mode 'manual'", harness.eventually(switched, "the switched keys"))
        self.end_program(program)
        self.assertEqual(running_proxies(self.sandbox), [])
        self.assertEqual(lumoproxy.gsettings(self.sandbox, "list-recursively", "org.gnome.system.proxy"), before)


if __name__ == "__main__":
    unittest.main()
