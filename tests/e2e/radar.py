"""The radar inside the program's window: started in Radar mode with its authority trusted, the program starts the
proxy, which takes over the desktop's proxy keys; however the program ends, the keys come back. A video that a browser
plays through the radar becomes a download."""
import json
import os
import pathlib
import signal
import subprocess
import sys
import unittest

from tests.e2e import lumoproxy
from tests.support import harness

MEDIA_HOST = "media.zorv.test"
PROXY_KEYS = "org.gnome.system.proxy"
RADAR, MANUAL = 2, 0
MAIN_WINDOW = r"^Zorv Downloader 6$"
# The desktop's proxy as users leave it: nothing, a configuration script, a proxy of their own.
STARTS = {
    "none": ((PROXY_KEYS, "mode", "none"),),
    "auto": ((PROXY_KEYS, "autoconfig-url", "http://wpad.example.test/proxy.pac"), (PROXY_KEYS, "mode", "auto")),
    "manual": ((PROXY_KEYS + ".http", "host", "127.0.0.1"), (PROXY_KEYS + ".http", "port", "3128"),
               (PROXY_KEYS, "mode", "manual")),
}


def setUpModule():
    # A /dev/shm of its own, since the proxy is single per user through its shared memory; and a host name for the
    # local web server, which the browser sends through the proxy (it never does for localhost).
    lumoproxy.setUpModule()
    hosts = pathlib.Path(os.environ.get("TMPDIR", "/tmp")) / f"zorv-radar-hosts-{os.getpid()}"
    hosts.write_text(pathlib.Path("/etc/hosts").read_text() + f"\n127.0.0.1 {MEDIA_HOST}\n")
    subprocess.run(["mount", "--bind", str(hosts), "/etc/hosts"], check=True)
    hosts.unlink()


def stream_hashes(path):
    """The SHA-256 of each stream's packets, as FFmpeg reads them without decoding."""
    hashed = subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-map", "0", "-c", "copy", "-f", "streamhash",
                             "-hash", "sha256", "-"], capture_output=True, text=True, check=True)
    return hashed.stdout.splitlines()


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


class RadarTest(unittest.TestCase):
    """A home with the program in Radar mode, the proxy's configuration and a display."""

    def setUp(self):
        self.sandbox = self.enterContext(harness.Sandbox())
        self.display = self.enterContext(harness.VirtualDisplay())
        self.proxy = lumoproxy.proxy_folder(self.sandbox)
        self.proxy.mkdir(parents=True, mode=0o700)
        self.port = lumoproxy.free_port()
        # A proxy that a failed test's program left must not serve the next test.
        self.addCleanup(lambda: [os.kill(pid, signal.SIGKILL) for pid in running_proxies(self.sandbox)])

    def write_settings(self, mode, **large_integers):
        settings = self.sandbox.home / ".config/Zorv/Zorv Downloader/6/settings.json"
        settings.parent.mkdir(parents=True, exist_ok=True)
        values = {"zorv_settings": {"revision": 1}, "download_mode": {"tk": 3, "v": mode},
                  "gui_enable_anim": {"tk": 3, "v": 0}}
        values.update({name: {"tk": 16, "v": value} for name, value in large_integers.items()})
        settings.write_text(json.dumps(values))

    def write_proxy_configuration(self, **values):
        """The proxy's own configuration, as the program starts it: a port of this test's and a short wait for a
        controller, after which a proxy whose program has gone ends."""
        configuration = {"config_version": 1, "config_tag": "ZORV PROXY CONFIGURATION",
                         "feature_flags": "[RUNTIME_FEATURE_SERVER_CONNECTION_KEEP_ALIVE,"
                                          "RUNTIME_FEATURE_HTTPS_INSPECTION]",
                         "listen_list": [{"addr": "127.0.0.1", "port": self.port}], "command_port": 0,
                         "command_accept_timeout": 3000, "command_wait_timeout": 3000, "stored_client_limit": 1000,
                         "stored_data_limit": 268435456, "data_timeout_ms": 10000}
        configuration.update(values)
        (self.proxy / "lumoproxy.conf").write_text(json.dumps(configuration))

    def start_program(self, *arguments, env=None):
        return self.sandbox.start(harness.program("ZorvDownloader"), "--disable_anim", *arguments,
                                  env=env or self.display.env(self.sandbox), stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)

    def end_program(self, process):
        # The termination signal closes the main window, as the user does.
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=60), 0)

    def keys(self, env=None):
        listed = subprocess.run(["gsettings", "list-recursively", PROXY_KEYS], capture_output=True, text=True,
                                env=env or self.sandbox.env, check=True)
        return listed.stdout

    def set_keys(self, start):
        for schema, key, value in STARTS[start]:
            lumoproxy.gsettings(self.sandbox, "set", schema, key, value)

    def switched(self):
        keys = self.keys()
        return f"{PROXY_KEYS}.https port {self.port}" in keys and f"{PROXY_KEYS} mode 'manual'" in keys

    def make_authority(self):
        """Untrusted, the radar makes its authority and asks for the install; no proxy starts."""
        self.write_settings(RADAR)
        first = self.start_program()
        harness.eventually(lambda: (self.proxy / "CA/Zorv_Downloader_Proxy.crt").exists(), "the authority")
        self.end_program(first)
        self.assertEqual(running_proxies(self.sandbox), [])

    def trust(self, *certificates):
        """Puts certificates into a private system bundle (the machine's, in this test's mount namespace) and the
        program's authority into the user's NSS database, as the install does."""
        bundle = self.sandbox.root / "bundle.crt"
        bundle.write_bytes(pathlib.Path("/etc/ssl/certs/ca-certificates.crt").read_bytes() +
                           b"".join(pathlib.Path(path).read_bytes() for path in certificates))
        subprocess.run(["mount", "--bind", str(bundle), "/etc/ssl/certs/ca-certificates.crt"], check=True)
        self.addCleanup(subprocess.run, ["umount", "/etc/ssl/certs/ca-certificates.crt"], check=True)
        database = self.sandbox.home / ".pki/nssdb"
        database.mkdir(parents=True)
        authority = self.proxy / "CA/Zorv_Downloader_Proxy.crt"
        for command in (("certutil", "-N", "--empty-password", "-d", f"sql:{database}"),
                        ("certutil", "-d", f"sql:{database}", "-A", "-t", "C,,", "-n", "Zorv Downloader Proxy",
                         "-i", str(authority))):
            made = self.sandbox.run(*command)
            self.assertEqual(made.returncode, 0, made.stderr)

    def installed(self, **configuration):
        self.write_proxy_configuration(**configuration)
        self.make_authority()
        self.trust(self.proxy / "CA/Zorv_Downloader_Proxy.crt")


class RadarInTheWindow(RadarTest):
    def test_radar_mode_starts_the_proxy_and_closing_ends_it_and_restores_the_keys(self):
        # Run from the build tree, a fresh account finds the proxy's pages and images without copying them.
        self.installed()
        self.set_keys("manual")
        before = self.keys()

        program = self.start_program()
        harness.eventually(lambda: running_proxies(self.sandbox), "the proxy")
        harness.eventually(self.switched, "the switched keys")
        self.end_program(program)
        self.assertEqual(running_proxies(self.sandbox), [])
        self.assertEqual(self.keys(), before)

    def test_the_users_proxy_comes_back_however_the_program_ends(self):
        self.installed()
        for start in STARTS:
            self.set_keys(start)
            before = self.keys()
            for ending in ("window closed", "program terminated", "program killed"):
                with self.subTest(start=start, ending=ending):
                    program = self.start_program()
                    try:
                        harness.eventually(self.switched, "the switched keys")
                        if ending == "window closed":
                            [window] = harness.eventually(lambda: self.display.visible_windows(MAIN_WINDOW),
                                                          "the main window")
                            self.display.close_window(window)
                            self.assertEqual(program.wait(timeout=60), 0)
                        elif ending == "program terminated":
                            self.end_program(program)
                        else:
                            # The proxy relays on until it has waited out its controller, then puts the keys back.
                            program.kill()
                            program.wait(timeout=60)
                        harness.eventually(lambda: self.keys() == before, "the user's own keys")
                        harness.eventually(lambda: not running_proxies(self.sandbox), "the proxy's end")
                    except BaseException:
                        # A program or proxy that a failed case left must not decide the cases after it.
                        program.kill()
                        program.wait(timeout=60)
                        for pid in running_proxies(self.sandbox):
                            os.kill(pid, signal.SIGKILL)
                        self.set_keys(start)
                        raise

    def test_a_change_made_while_the_radar_is_off_survives_the_exit(self):
        self.installed()
        self.write_settings(MANUAL)
        self.set_keys("none")
        program = self.start_program()
        harness.eventually(lambda: self.display.visible_windows(MAIN_WINDOW), "the main window")
        self.set_keys("manual")
        changed = self.keys()
        self.end_program(program)
        self.assertEqual(self.keys(), changed)
        self.assertEqual(running_proxies(self.sandbox), [])

    def test_without_a_session_bus_the_switch_fails_and_changes_nothing(self):
        self.installed()
        # The desktop's own settings store, which takes writes only over a session bus that is not there.
        env = {name: value for name, value in self.display.env(self.sandbox).items() if name != "GSETTINGS_BACKEND"}
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + str(self.sandbox.root / "no-bus")
        before = self.keys(env)
        program = self.start_program(env=env)
        log = self.sandbox.home / ".config/Zorv/Zorv Downloader/6/log"

        def reported():
            for path in log.rglob("*.log"):
                text = path.read_text(errors="replace")
                if "radar mode disabled" in text:
                    return text
            return None

        text = harness.eventually(reported, "the failed switch in the program's log")
        self.assertNotIn("radar mode enabled", text)
        self.assertEqual(self.keys(env), before)
        self.end_program(program)
        self.assertEqual(running_proxies(self.sandbox), [])
        self.assertEqual(self.keys(env), before)


class MediaThroughTheRadar(RadarTest):
    """A local HTTPS site with a host name; the program in Radar mode, installed, with automatic downloads."""

    def setUp(self):
        super().setUp()
        self.site = self.sandbox.root / "site"
        self.site.mkdir()
        for name in ("clip.mp4", "clip2.mp4"):
            (self.site / name).write_bytes((harness.BUILD_DIR / "tests/site" / name).read_bytes())
        (self.site / "watch.html").write_text('<!doctype html><title>watch</title>'
                                              '<video src="clip.mp4" autoplay muted controls></video>')
        pem, origin_certificate = lumoproxy.self_signed(self.sandbox, MEDIA_HOST)
        # The media site's server, which answers ranges as players ask for them.
        server = self.sandbox.start(sys.executable, harness.SOURCE_DIR / "tests/support/site/serve.py", self.site, "0",
                                    pem, stdout=subprocess.PIPE)
        self.origin = f"https://{MEDIA_HOST}:{int(server.stdout.readline())}/"
        # The proxy checks the site's certificate like any other: the site's authority is the machine's.
        self.write_proxy_configuration()
        self.make_authority()
        self.trust(self.proxy / "CA/Zorv_Downloader_Proxy.crt", origin_certificate)
        self.write_settings(RADAR)

    def downloaded(self, fetch):
        """Starts the program, runs `fetch` once the radar is on, and answers the one file it saved."""
        out, work = self.sandbox.root / "OUT", self.sandbox.root / "WORK"
        tools = self.sandbox.root / "tools"
        tools.mkdir()
        for tool in ("yt-dlp", "ffmpeg", "ffprobe", "gsettings", "certutil"):
            (tools / tool).symlink_to(subprocess.run(["which", tool], capture_output=True, text=True,
                                                     check=True).stdout.strip())
        env = self.display.env(self.sandbox)
        env["PATH"] = str(tools)

        def saved():
            files = [path for path in out.glob("*") if path.is_file() and not path.name.endswith(".part")]
            return files or None

        program = self.start_program("-a", "-o", str(out), "-wf", str(work), env=env)
        try:
            harness.eventually(self.switched, "the switched keys")
            fetch()
            files = harness.eventually(saved, "the downloaded file", limit=240)
        finally:
            self.end_program(program)
        self.assertEqual(len(files), 1, files)
        return files[0]

    def test_a_video_played_in_the_browser_is_downloaded_whole(self):
        """Headless Chromium on a GNOME desktop, with no switch for a proxy or a certificate, plays the video."""
        browser_env = dict(self.sandbox.env, XDG_CURRENT_DESKTOP="GNOME", PATH="/usr/bin:/bin")
        browser = ["chromium", "--headless", "--disable-gpu", "--no-first-run", "--mute-audio"]
        if os.geteuid() == 0:
            browser.append("--no-sandbox")
        video = self.downloaded(lambda: self.sandbox.start(*browser, self.origin + "watch.html", env=browser_env,
                                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        # The program tags what it saves with a title and a date; the streams are the served ones, packet for packet.
        self.assertEqual(stream_hashes(video), stream_hashes(self.site / "clip.mp4"))

    def test_a_players_tail_request_downloads_the_whole_file(self):
        # Small media count, so that the file itself, not only its page, becomes a download.
        self.write_settings(RADAR, radar_minimum_size_mb=0)

        def tail():
            fetched = self.sandbox.run("curl", "-sS", "--fail", "-o", "/dev/null", "-r", "100000-", "-x",
                                       f"http://127.0.0.1:{self.port}", self.origin + "clip2.mp4", timeout=60)
            self.assertEqual(fetched.returncode, 0, fetched.stderr)

        video = self.downloaded(tail)
        self.assertEqual(stream_hashes(video), stream_hashes(self.site / "clip2.mp4"))

if __name__ == "__main__":
    unittest.main()
