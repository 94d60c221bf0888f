"""The radar inside the program's window: started in Radar mode with its authority trusted, the program starts the
proxy, which takes over the desktop's proxy keys; however the program ends, the keys come back. A video that a browser
plays through the radar becomes a download."""
import json
import os
import re
import pathlib
import shutil
import signal
import subprocess
import sys
import time
import unittest

from tests.e2e import lumoproxy
from tests.support import harness

MEDIA_HOST = "media.zorv.test"
# The host that a site's pages fetch their streams from, as from a CDN: the same server under another name.
CDN_HOST = "cdn.zorv.test"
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
    hosts.write_text(pathlib.Path("/etc/hosts").read_text() + f"\n127.0.0.1 {MEDIA_HOST} {CDN_HOST}\n")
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

    def logged(self, text):
        """How often the program's logs hold `text`."""
        log = self.sandbox.home / ".config/Zorv/Zorv Downloader/6/log"
        return sum(path.read_text(errors="replace").count(text) for path in log.rglob("*.log"))

    def make_authority(self):
        """Untrusted, the radar makes its authority and asks for the install; no proxy starts."""
        self.write_settings(RADAR)
        first = self.start_program()
        harness.eventually(lambda: (self.proxy / "CA/Zorv_Downloader_Proxy.crt").exists(), "the authority")
        harness.eventually(lambda: self.logged("not set up yet"), "the radar's first check")
        self.end_program(first)
        self.assertEqual(running_proxies(self.sandbox), [])
        # Nothing is damaged on a first start: the radar is only not set up yet.
        self.assertEqual(self.logged("damaged"), 0)
        self.assertEqual(self.logged("reinstall"), 0)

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

    def test_a_key_changed_while_the_radar_runs_stays_and_no_key_names_the_proxy(self):
        self.installed()
        for ending in ("program terminated", "program killed", "program and proxy killed"):
            with self.subTest(ending=ending):
                self.write_settings(RADAR)
                self.set_keys("none")
                enabled = self.logged("radar mode enabled")
                program = self.start_program()
                try:
                    harness.eventually(lambda: self.logged("radar mode enabled") > enabled, "the radar on")
                    lumoproxy.gsettings(self.sandbox, "set", PROXY_KEYS + ".http", "host", "proxy.example.test")
                    if ending == "program terminated":
                        self.end_program(program)
                    else:
                        program.kill()
                        program.wait(timeout=60)
                    if ending == "program and proxy killed":
                        for pid in running_proxies(self.sandbox):
                            os.kill(pid, signal.SIGKILL)
                        harness.eventually(lambda: not running_proxies(self.sandbox), "the proxy's end")
                        self.assertIn(f"port {self.port}", self.keys())
                        # The next start, in another mode, puts back what the crash left.
                        self.write_settings(MANUAL)
                        program = self.start_program()
                        harness.eventually(lambda: self.display.visible_windows(MAIN_WINDOW), "the main window")
                    harness.eventually(lambda: f"port {self.port}" not in self.keys(), "the keys without the proxy")
                    keys = self.keys()
                    self.assertIn(f"{PROXY_KEYS}.http host 'proxy.example.test'", keys)
                    self.assertNotIn("host 'localhost'", keys)
                    self.assertIn(f"{PROXY_KEYS}.https host ''", keys)
                    self.assertIn(f"{PROXY_KEYS} mode 'none'", keys)
                    if program.poll() is None:
                        self.end_program(program)
                    harness.eventually(lambda: not running_proxies(self.sandbox), "the proxy's end")
                    self.assertFalse((self.proxy / "system_proxy.saved.json").exists())
                finally:
                    if program.poll() is None:
                        program.kill()
                        program.wait(timeout=60)
                    for pid in running_proxies(self.sandbox):
                        os.kill(pid, signal.SIGKILL)
                    lumoproxy.gsettings(self.sandbox, "reset-recursively", PROXY_KEYS)

    def test_at_start_the_keys_left_on_the_radars_address_are_reset_and_the_users_stay(self):
        """Both programs killed and their saved copy of the user's keys gone: only the keys themselves are left."""
        self.installed()
        self.write_settings(RADAR)
        self.set_keys("none")
        program = self.start_program()
        harness.eventually(lambda: self.logged("radar mode enabled"), "the radar on")
        lumoproxy.gsettings(self.sandbox, "set", PROXY_KEYS + ".https", "host", "proxy.example.test")
        program.kill()
        program.wait(timeout=60)
        for pid in running_proxies(self.sandbox):
            os.kill(pid, signal.SIGKILL)
        harness.eventually(lambda: not running_proxies(self.sandbox), "the proxy's end")
        (self.proxy / "system_proxy.saved.json").unlink()
        self.assertIn(f"{PROXY_KEYS}.http port {self.port}", self.keys())
        self.assertIn(f"{PROXY_KEYS} mode 'manual'", self.keys())

        self.write_settings(MANUAL)
        program = self.start_program()
        wanted = (f"{PROXY_KEYS} mode 'none'", f"{PROXY_KEYS}.http host ''", f"{PROXY_KEYS}.http port 0",
                  f"{PROXY_KEYS}.https host 'proxy.example.test'", f"{PROXY_KEYS}.https port {self.port}")

        def reset():
            listed = self.keys()
            return listed if all(line in listed for line in wanted) else None

        keys = harness.eventually(reset, "the keys reset")
        self.end_program(program)
        self.assertEqual(self.keys(), keys)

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


class RadarOnAFullDisk(RadarTest):
    def test_a_proxy_folder_with_room_for_the_authority_only_names_the_folder_and_its_full_disk(self):
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m,mode=0700", "tmpfs", str(self.proxy)], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", str(self.proxy)], check=False)
        self.installed()
        # The authority is made and trusted; the proxy's own files find no room: the key of its control connection,
        # its log.
        (self.proxy / "api.key").unlink(missing_ok=True)
        filler = self.proxy / "filler"
        subprocess.run(["dd", "if=/dev/zero", f"of={filler}", "bs=4k"], stderr=subprocess.DEVNULL, check=False)
        shots = pathlib.Path(os.environ.get("ZORV_SCREENSHOTS", self.sandbox.root))
        for theme in ("light", "dark"):
            with self.subTest(theme):
                program = self.start_program("--theme", theme)
                [error] = harness.eventually(lambda: self.display.visible_windows(r"^Local proxy installation error"),
                                             "the radar's error", limit=120)
                self.display.screenshot(shots / f"proxy-full-{theme}.png")
                # Never said to be on, never told as a damaged installation.
                self.assertFalse(self.display.visible_windows(r"^The radar works in your browsers"))
                self.assertEqual(self.logged("reinstall"), 0)
                self.assertEqual(self.logged("damaged"), 0)
                self.assertEqual(self.logged("The proxy ended before it could serve: The key of the control "
                                             f"connection ({self.proxy}/api.key) cannot be read or created"), 1)
                self.display.tool("xdotool", "windowfocus", "--sync", error, "key", "Return")
                self.end_program(program)
                for log in (self.sandbox.home / ".config/Zorv/Zorv Downloader/6/log").glob("*.log"):
                    log.unlink()
        # With room, the same radar runs.
        filler.unlink()
        program = self.start_program()
        harness.eventually(lambda: running_proxies(self.sandbox), "the proxy")
        harness.eventually(self.switched, "the switched keys")
        self.end_program(program)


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
        browser = ["chromium", "--headless", "--disable-gpu", "--no-first-run", "--mute-audio", "--disable-quic",
                   "--disable-background-networking", "--disable-component-update", "--disable-sync",
                   f"--user-data-dir={self.sandbox.root / 'chromium'}"]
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


def duration(path):
    probed = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                             str(path)], capture_output=True, text=True, check=True)
    return float(probed.stdout)


def fetching_page(*paths):
    """A page whose script fetches `paths` one after the other, as a player's script does; a number is a pause of
    that many seconds."""
    return ("<!doctype html><title>player</title><script>(async () => {for (const path of %s) {"
            "if (typeof path === 'number') {await new Promise((done) => setTimeout(done, path * 1000)); continue;} "
            "await (await fetch(path)).arrayBuffer();} document.title = 'played';})();</script>" % json.dumps(paths))


def probed(path):
    """The width, height and whole seconds of a saved file's video."""
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=width,height:format=duration", "-of", "json", str(path)], capture_output=True,
                           text=True, check=True)
    facts = json.loads(probe.stdout)
    [stream] = facts["streams"]
    return stream["width"], stream["height"], round(float(facts["format"]["duration"]))


# A script player as sites ship them: it reads a master playlist, picks its first variant and fetches two segments,
# or reads a manifest, or hands a file to the page's video element. Then the browser goes on to NEXT_PAGE, which the
# test fills in.
PLAYER_SCRIPT = """<script>
const lines = (body) => body.split(/\\r?\\n/).filter((line) => line && !line.startsWith('#'));
const player = {
  async load(source) {
    if (source.dash) {
      await (await fetch(source.dash)).text();
    } else if (source.file) {
      const video = document.querySelector('video');
      video.src = source.file;
      await video.play();
      await new Promise((done) => setTimeout(done, 1500));
    } else {
      let answer = await fetch(source);
      let body = await answer.text();
      if (body.includes('#EXT-X-STREAM-INF')) {
        answer = await fetch(new URL(lines(body)[0], answer.url));
        body = await answer.text();
      }
      for (const segment of lines(body).slice(0, 2)) {
        await (await fetch(new URL(segment, answer.url))).arrayBuffer();
      }
    }
    await new Promise((done) => setTimeout(done, 1000));
    if (NEXT_PAGE) top.location.href = NEXT_PAGE;
  },
};
%s
</script>"""


def player_page(title, call, head="", body='<video muted playsinline></video>'):
    return ('<!doctype html><html><head><meta charset="utf-8">%s<title>%s</title></head><body>%s%s</body></html>' %
            (head, title, body, PLAYER_SCRIPT % call))


class SiteThroughTheRadar(RadarTest):
    """A local site of test media and the pages of PAGES, served over HTTP and over HTTPS, under its own host name and
    a CDN's; the program installed in Radar mode."""

    PAGES = {}

    def setUp(self):
        super().setUp()
        self.site = pathlib.Path(shutil.copytree(harness.BUILD_DIR / "tests/site", self.sandbox.root / "site"))
        for name, text in self.PAGES.items():
            (self.site / name).write_text(text)
        pem, origin_certificate = lumoproxy.self_signed(self.sandbox, MEDIA_HOST, CDN_HOST)
        self.origins = {}
        for scheme, certificate in (("http", ()), ("https", (pem,))):
            server = self.sandbox.start(sys.executable, harness.SOURCE_DIR / "tests/support/site/serve.py", self.site,
                                        "0", *certificate, stdout=subprocess.PIPE)
            self.origins[scheme] = f"{scheme}://{MEDIA_HOST}:{int(server.stdout.readline())}/"
        self.write_proxy_configuration()
        self.make_authority()
        self.trust(self.proxy / "CA/Zorv_Downloader_Proxy.crt", origin_certificate)
        self.write_settings(RADAR)
        self.tools = self.sandbox.root / "tools"
        self.tools.mkdir()
        for tool in ("yt-dlp", "ffmpeg", "ffprobe", "gsettings", "certutil"):
            (self.tools / tool).symlink_to(shutil.which(tool, path="/usr/bin:/bin"))

    def play(self, page, scheme, files_wanted, settle=0, patient=False):
        """Plays `page` in Chromium with the radar on; answers the saved files and the rows' keys once
        `files_wanted` files are there and `settle` seconds have passed since the page was opened. When `patient`,
        files that never come leave the ones that came, for the caller to tell what went wrong."""
        run = self.sandbox.root / f"{page}.{scheme}"
        out, work = run / "OUT", run / "WORK"
        env = self.display.env(self.sandbox)
        env["PATH"] = str(self.tools)
        # A browser of its own for each page, reading the desktop's keys of the sandbox's home.
        browser_env = dict(self.sandbox.env, XDG_CURRENT_DESKTOP="GNOME", PATH="/usr/bin:/bin",
                           HOME=str(run / "browser"), XDG_CONFIG_HOME=str(self.sandbox.home / ".config"))
        # Only the page's own traffic: nothing of the browser's services leaves the machine.
        browser = ["chromium", "--headless", "--disable-gpu", "--no-first-run", "--mute-audio", "--disable-quic",
                   "--disable-background-networking", "--disable-component-update", "--disable-sync",
                   f"--user-data-dir={run / 'browser/profile'}"]
        if os.geteuid() == 0:
            browser.append("--no-sandbox")
        (run / "browser/.pki").mkdir(parents=True)
        shutil.copytree(self.sandbox.home / ".pki/nssdb", run / "browser/.pki/nssdb")

        def saved():
            files = sorted(path for path in out.glob("*") if path.is_file() and not path.name.endswith(".part"))
            return files if len(files) >= files_wanted else None

        program = self.start_program("-a", "-o", str(out), "-wf", str(work), env=env)
        try:
            harness.eventually(self.switched, "the switched keys")
            chromium = self.sandbox.start(*browser, self.origins[scheme] + page, env=browser_env,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            opened = time.monotonic()
            try:
                files = harness.eventually(saved, f"{files_wanted} downloaded file(s)", limit=240)
            except AssertionError:
                if not patient:
                    raise
                files = sorted(path for path in out.glob("*") if path.is_file())
            time.sleep(max(0.0, opened + settle - time.monotonic()))
            chromium.kill()
            # Each row keeps its files in the working folder while the program runs.
            rows = {path.name[:40] for path in work.glob("*") if path.suffix in (".info", ".progress")}
            self.progress = [json.loads(path.read_text()) for path in work.glob("*.progress")]
        finally:
            self.end_program(program)
        # What belonged to the browser's connection to the proxy is not sent on by the engine.
        for sent in (progress.get("request_headers", "") for progress in self.progress):
            self.assertNotRegex(sent, r"(?im)^(proxy-connection|connection|keep-alive|upgrade|te):", sent)
        return files, rows


class PlayersThroughTheRadar(SiteThroughTheRadar):
    """Chromium plays pages of a local site, over HTTP and over HTTPS through the proxy's interception; each medium
    that a page plays is one row, a page whose media are too small to be rows of their own is one row, and every
    row's download gives its media whole."""

    PAGES = {
        "watch.html": '<!doctype html><title>watch</title><video src="clip.mp4" autoplay muted></video>',
        "hls.html": fetching_page("hls/master.m3u8", "hls/r0.m3u8", "hls/r0_0.ts", "hls/r0_1.ts"),
        "hls_media_first.html": fetching_page("hls/r1.m3u8", "hls/master.m3u8", "hls/r1_0.ts", "hls/r1_1.ts"),
        "hls_media_alone.html": fetching_page("hls/r1.m3u8", "hls/r1_0.ts", "hls/r1_1.ts"),
        "dash.html": fetching_page("dash/manifest.mpd"),
        "two.html": '<!doctype html><title>Two videos</title><video src="clip.mp4"></video>'
                    '<video src="clip2.mp4"></video>',
        # Pages that name their medium themselves, as real sites do.
        "video_hls.html": '<!doctype html><title>A stream</title><video src="hls/master.m3u8" autoplay muted></video>',
        "source_dash.html": '<!doctype html><title>A manifest</title><video autoplay muted>'
                            '<source src="dash/manifest.mpd"></video>',
        "big.html": '<!doctype html><title>A big file</title><video src="big.mp4" autoplay muted></video>',
        # A player that reads its media playlist long before the master.
        "hls_media_late_master.html": fetching_page("hls/r1.m3u8", 3, "hls/master.m3u8", "hls/r1_0.ts",
                                                    "hls/r1_1.ts"),
    }

    def check_pages(self, cases, settle=0):
        """Each case: the page, the files it gives with their durations, and its rows (a playlist is a row with its
        entries)."""
        for page, durations, rows_wanted in cases:
            for scheme in ("http", "https"):
                with self.subTest(page=page, scheme=scheme):
                    files, rows = self.play(page, scheme, len(durations), settle)
                    self.assertEqual(len(rows), rows_wanted, [path.name for path in files])
                    self.assertEqual(len(files), len(durations), files)
                    self.assertEqual(sorted(round(duration(path)) for path in files), durations, files)

    def test_each_page_is_one_row_that_downloads_its_media_whole(self):
        self.check_pages((("watch.html", [4], 1), ("hls.html", [6], 1), ("hls_media_first.html", [6], 1),
                          ("hls_media_alone.html", [6], 1), ("dash.html", [6], 1), ("two.html", [2, 4], 3),
                          ("hls_media_late_master.html", [6], 1)))

    def test_a_medium_that_its_page_names_is_one_row(self):
        # The file counts as a medium of its own: it is above the minimum size.
        self.write_settings(RADAR, radar_minimum_size_mb=1)
        self.assertGreater((self.site / "big.mp4").stat().st_size, 1048576)
        # A medium waits at most ten seconds for its page's body: no row may come after that either.
        self.check_pages((("video_hls.html", [6], 1), ("source_dash.html", [6], 1), ("big.html", [8], 1)), settle=12)

    def test_a_streams_row_keeps_its_pages_title_after_a_restart(self):
        # A stream is named after its page, not after its file, also once the program starts again; the finished row
        # stays in the list.
        settings = self.sandbox.home / ".config/Zorv/Zorv Downloader/6/settings.json"
        values = json.loads(settings.read_text())
        values["purge_finished"] = {"tk": 3, "v": 0}
        settings.write_text(json.dumps(values))
        files, _ = self.play("video_hls.html", "http", 1)
        self.assertEqual([path.stem for path in files], ["A stream"])
        a11y = harness.Accessibility()
        program = self.start_program("-o", str(files[0].parent), "-wf", str(files[0].parent.parent / "WORK"),
                                     env=a11y.env(self.display.env(self.sandbox)))
        try:
            application = a11y.application(program)
            [row] = harness.eventually(lambda: a11y.find(application, "table cell"), "the stream's row")
            self.assertEqual(row.get_name().split(",")[0], "A stream")
        finally:
            self.end_program(program)

    # Pages whose players load their stream from a script, in the forms that sites use, played one after the other
    # by one browser: each page names its own copy of the stream (s/NAME/ for HLS, d/NAME/ for DASH) and opens the
    # next one. Each entry: the page, its text, and the title, size and seconds of the one file that its played
    # medium gives (none: the medium is another page's).
    SCRIPTED = (
        ("escaped.html", player_page("Escaped settings",
                                     r'const setup = {"sources": [{"hls": "s\/escaped\/master.m3u8"}]};'
                                     r' player.load(setup.sources[0].hls);'), (1280, 720, 6)),
        ("attribute.html", player_page("A data attribute",
                                       "player.load(document.getElementById('box').dataset.stream);",
                                       body='<div id="box" data-stream="s/attribute/master.m3u8"></div>'
                                            '<video muted playsinline></video>'), (1280, 720, 6)),
        ("load.html", player_page("A load call", "player.load('s/load/master.m3u8');"), (1280, 720, 6)),
        ("manifest.html", player_page("A manifest in a script", "player.load({dash: 'd/manifest/manifest.mpd'});"),
         (1280, 720, 6)),
        ("file.html", player_page("A file in a script", "player.load({file: 'big.mp4'});"), (640, 360, 8)),
        # The element holds a short teaser that the player never plays: it plays the stream.
        ("teaser.html", player_page("A teaser", "player.load('s/teaser/master.m3u8');",
                                    body='<video src="clip.mp4" preload="none" muted playsinline></video>'),
         (1280, 720, 6)),
        ("cookie.html", player_page("A stream behind a cookie",
                                    "document.cookie = 'sid=s3cret; path=/';"
                                    " player.load('cookie/s/cookie/master.m3u8');"), (1280, 720, 6)),
        ("built.html", player_page("A built address", "player.load('s/built/mas' + 'ter.m3u8');"), (1280, 720, 6)),
        ("frame.html", '<!doctype html><title>A framed player</title><iframe src="frame_player.html"></iframe>', None),
        ("frame_player.html", player_page("The framed player", "player.load('s/frame/master.m3u8');"),
         (1280, 720, 6)),
        ("no_referrer.html", player_page("No referrer", "player.load('s/no_referrer/master.m3u8');",
                                         head='<meta name="referrer" content="no-referrer">',
                                         body='<video src="s/no_referrer/master.m3u8" muted playsinline></video>'),
         (1280, 720, 6)),
        # Two pages that name one master: the second one's is "Already added".
        ("first.html", player_page("The first page", "player.load('s/shared/master.m3u8');",
                                   body='<video src="s/shared/master.m3u8" muted playsinline></video>'),
         (1280, 720, 6)),
        ("second.html", player_page("The second page", "player.load('s/shared/master.m3u8');",
                                    body='<video src="s/shared/master.m3u8" muted playsinline></video>'), None),
    )

    def test_each_medium_that_a_script_player_plays_is_one_row_titled_after_its_page(self):
        # The file in a script counts as a medium: it is above the minimum size.
        self.write_settings(RADAR, radar_minimum_size_mb=1)
        pages = [page for page, _, _ in self.SCRIPTED]
        for at, (page, text, _) in enumerate(self.SCRIPTED):
            # A framed player opens the page after its frame's page.
            following = next((later for later in pages[at + 1:] if later != "frame_player.html"), "")
            (self.site / page).write_text(text.replace("NEXT_PAGE", json.dumps(following)))
        for name in ("escaped", "attribute", "load", "teaser", "cookie", "built", "frame", "no_referrer", "shared"):
            shutil.copytree(self.site / "hls", self.site / "s" / name)
        shutil.copytree(self.site / "dash", self.site / "d/manifest")
        wanted = {re.search(r"<title>(.*?)</title>", text)[1]: facts for _, text, facts in self.SCRIPTED if facts}
        for scheme in ("http", "https"):
            with self.subTest(scheme=scheme):
                (self.site / "requests.log").unlink(missing_ok=True)
                added = self.logged("Already added")
                # No row may come late: a page's own row is decided seconds after the page, and the run lasts a minute.
                files, rows = self.play(pages[0], scheme, len(wanted), settle=60, patient=True)
                report = [(progress.get("user_url"), progress.get("state"), progress.get("message"))
                          for progress in self.progress] + [path.name for path in files]
                self.assertEqual(len(rows), len(wanted), report)
                self.assertEqual({path.stem: probed(path) for path in files}, wanted, report)
                # The second page's master is the first one's row; nothing was refused as no link.
                self.assertGreater(self.logged("Already added"), added)
                self.assertEqual(self.logged("not a valid link"), 0)
                # A page that gives no row of its own is told in the log, as information.
                self.assertGreater(self.logged(f"No row for the page {self.origins[scheme]}escaped.html: "), 0)
                self.assertGreater(self.logged(f"No row for the page {self.origins[scheme]}teaser.html: "), 0)
                # The cookie's stream was fetched whole, with the browser's cookie.
                log = (self.site / "requests.log").read_text()
                for segment in range(6):
                    self.assertRegex(log, rf"GET /cookie/s/cookie/r0_{segment}\.ts 200 ")
                self.assertNotIn(" 403 ", log)


# The script of a site whose pages follow one plan, one page after the other in one tab; PLAN_NEXT is the page after
# this one, and CDN the origin of the site's streams.
PLAN_SCRIPT = """<script>
const PLAN = %s;
const STEP = Number(sessionStorage.getItem('step') || 0);
sessionStorage.setItem('step', STEP + 1);
const PLAN_NEXT = STEP + 1 < PLAN.length ? PLAN[STEP + 1] : '';
const CDN = location.protocol + '//%s:' + location.port + '/';
const TOKEN = () => Array.from(crypto.getRandomValues(new Uint8Array(16)),
                               (byte) => byte.toString(16).padStart(2, '0')).join('');
</script>"""


class SitesThroughTheRadar(SiteThroughTheRadar):
    """Pages made the way sites make them: streams from another host, addresses signed afresh on each load,
    redirections, several streams under one title. Each stream is one row, named after the page that played it."""

    def play_plan(self, plan, pages, scheme, wanted, settle=20, before=None):
        """Writes `pages` (name: title, the player's call, the body), which Chromium plays in the order of `plan`;
        once as many files as `wanted` (stem: width, height, seconds) are there, and one more when `before` puts a
        file into the target folder, answers the saved files by stem with the facts of the wanted ones, the rows and
        a report for failures."""
        for name, (title, call, body) in pages.items():
            head = PLAN_SCRIPT % (json.dumps(plan), CDN_HOST)
            text = player_page(title, call, head=head, body=body)
            (self.site / name).write_text(text.replace("NEXT_PAGE", "(window.LAST === false ? '' : PLAN_NEXT)")
                                          .replace("@CDN@", self.origins[scheme].replace(MEDIA_HOST, CDN_HOST)[:-1]))
        if before:
            before(self.sandbox.root / f"{plan[0]}.{scheme}" / "OUT")
        files, rows = self.play(plan[0], scheme, len(wanted) + (1 if before else 0), settle=settle, patient=True)
        report = [(progress.get("user_url"), progress.get("state"), progress.get("message"))
                  for progress in self.progress] + [path.name for path in files]
        return {path.stem: probed(path) if path.stem in wanted else None for path in files}, rows, report

    def streams(self, *names):
        for name in names:
            shutil.copytree(self.site / "hls", self.site / "s" / name)

    def test_a_stream_from_a_cdn_is_the_row_of_the_page_that_played_it(self):
        # Each page plays its own stream from the CDN host; the browser sends only the site's origin as the Referer.
        # The third page names nothing of its stream; the fourth holds a teaser beside it, which it never plays.
        self.streams("cdn_one", "cdn_two", "cdn_three", "cdn_four")
        pages = {
            "cdn_one.html": ("The first page", "player.load(CDN + 's/cdn_one/master.m3u8');",
                             '<video src="@CDN@/s/cdn_one/master.m3u8" muted playsinline></video>'),
            "cdn_two.html": ("The second page", "player.load(CDN + 's/cdn_two/master.m3u8');",
                             '<video src="@CDN@/s/cdn_two/master.m3u8" muted playsinline></video>'),
            "cdn_three.html": ("The third page", "player.load(CDN + 's/cdn_' + 'three/master.m3u8');",
                               '<video muted playsinline></video>'),
            "cdn_four.html": ("A teaser beside", "player.load(CDN + 's/cdn_four/master.m3u8');",
                              '<video src="clip.mp4" preload="none" muted playsinline></video>'
                              '<div data-stream="@CDN@/s/cdn_four/master.m3u8"></div>'),
        }
        wanted = {title: (1280, 720, 6) for title, _, _ in pages.values()}
        for scheme in ("http", "https"):
            with self.subTest(scheme=scheme):
                files, rows, report = self.play_plan(list(pages), pages, scheme, wanted)
                self.assertEqual(files, wanted, report)
                self.assertEqual(len(rows), len(wanted), report)
                self.assertGreater(self.logged(f"No row for the page {self.origins[scheme]}cdn_four.html: "), 0)

    def test_a_stream_signed_afresh_on_each_load_is_one_row(self):
        # Each load signs the stream's address anew, in its query or in a path segment; each page is reloaded three
        # times, and visited again after the other.
        self.streams("signed", "signed_path")
        pages = {
            "signed.html": ("A signed stream",
                            "player.load(CDN + 's/signed/master.m3u8?token=' + TOKEN() + '&exp=' +"
                            " (Math.floor(Date.now() / 1000) + 600));", '<video muted playsinline></video>'),
            "signed_path.html": ("A stream signed in its path",
                                 "player.load(CDN + 't/' + TOKEN() + '/s/signed_path/master.m3u8');",
                                 '<video muted playsinline></video>'),
        }
        plan = ["signed.html"] * 4 + ["signed_path.html"] * 4 + ["signed.html", "signed_path.html"]
        wanted = {title: (1280, 720, 6) for title, _, _ in pages.values()}
        for scheme in ("http", "https"):
            with self.subTest(scheme=scheme):
                files, rows, report = self.play_plan(plan, pages, scheme, wanted, settle=60)
                self.assertEqual(files, wanted, report)
                self.assertEqual(len(rows), 2, report)
                # Each find of a stream that a row holds is told, with its address (the log counts repeated lines).
                origin = self.origins[scheme].replace(MEDIA_HOST, CDN_HOST)
                self.assertGreater(self.logged(f"Already added ... {origin}s/signed/master.m3u8"), 0)
                self.assertGreater(self.logged(f"Already added ... {origin}t/"), 0)

    def test_a_masters_redirection_to_a_cdn_is_no_row_of_its_own(self):
        self.streams("moved")
        pages = {"moved.html": ("A moved stream", f"player.load('moved/{CDN_HOST}/s/moved/master.m3u8');",
                                '<video muted playsinline></video>')}
        for scheme in ("http", "https"):
            with self.subTest(scheme=scheme):
                wanted = {"A moved stream": (1280, 720, 6)}
                files, rows, report = self.play_plan(["moved.html"], pages, scheme, wanted, settle=30)
                self.assertEqual(files, wanted, report)
                self.assertEqual(len(rows), 1, report)

    def test_streams_under_one_title_get_names_of_their_own_and_a_question_holds_only_its_row(self):
        # One page with two videos, and one player that plays two streams in turn: each stream is a row with a name
        # of its own, and none is asked about. A file that the user put at the page's name is asked about, and
        # while that question stays open the other rows are saved.
        self.streams("v_one", "v_two", "turn_one", "turn_two")
        pages = {
            "two_videos.html": ("Two videos",
                                "(async () => { window.LAST = false; await player.load('s/v_one/master.m3u8');"
                                " window.LAST = true; await player.load('s/v_two/master.m3u8'); })();",
                                '<video src="s/v_one/master.m3u8" muted playsinline></video>'
                                '<video src="s/v_two/master.m3u8" muted playsinline></video>'),
            "turns.html": ("One player",
                           "(async () => { window.LAST = false; await player.load('s/turn_' + 'one/master.m3u8');"
                           " window.LAST = true; await player.load('s/turn_' + 'two/master.m3u8'); })();",
                           '<video muted playsinline></video>'),
        }
        wanted = {"Two videos(1)": (1280, 720, 6), "One player": (1280, 720, 6), "One player(1)": (1280, 720, 6)}

        def users_file(out):
            out.mkdir(parents=True)
            (out / "Two videos.mp4").write_bytes(b"the user's own")

        for scheme in ("http", "https"):
            with self.subTest(scheme=scheme):
                files, rows, report = self.play_plan(list(pages), pages, scheme, wanted, before=users_file)
                out = self.sandbox.root / f"two_videos.html.{scheme}" / "OUT"
                self.assertEqual((out / "Two videos.mp4").read_bytes(), b"the user's own")
                self.assertEqual(files, dict(wanted, **{"Two videos": None}), report)
                self.assertEqual(len(rows), 4, report)


if __name__ == "__main__":
    unittest.main()
