"""The online services of the program against services of the test's own on loopback: the start-up's update check
with a server that never answers, a closed port and a signed offer; an update accepted in the start-up's question that
unpacks a ".tar.xz" over HTTPS, and the same with a wrong hash; the report tool that "Technical support" fetches,
verifies and starts."""
import base64
import hashlib
import http.server
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import tarfile
import threading
import time
import unittest

from tests.support import harness, tls_server

MAIN = r"^Zorv Downloader 6$"
SPLASH = r"^Zorv Downloader 6 start-up"
QUESTION = r"^Software updates are available!"
FAILED = r"^Update failed$"
# Every window of the start-up waits on the engines' version probes and the update check, which a sanitizer build
# under load makes slow: each wait for one of them allows this many seconds.
STARTUP = 120


def serve(server):
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    return thread


def answering_handler(answers, asked):
    """A request handler that answers POST and GET from `answers` (path to bytes, 404 for any other path) and HEAD
    with the length, and notes each (method, path) in `asked`."""

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            asked.append((self.command, self.path))
            body = answers.get(self.path)
            self.send_response(200 if body is not None else 404)
            self.send_header("Content-Length", str(len(body or b"")))
            self.end_headers()
            if self.command != "HEAD" and body:
                self.wfile.write(body)

        def do_POST(self):
            self.rfile.read(int(self.headers.get("Content-Length", 0)))
            self.do_GET()

        do_HEAD = do_GET

        def log_message(self, *args):
            pass

    return Handler


def tree(folder):
    """Every entry below folder: its kind, its permission bits and, for a file, its bytes."""
    entries = {}
    for path in sorted(folder.rglob("*")):
        mode = path.lstat().st_mode & 0o777
        entries[str(path.relative_to(folder))] = ("dir", mode) if path.is_dir() else ("file", mode, path.read_bytes())
    return entries


class StartupUpdate(unittest.TestCase):
    def setUp(self):
        self.sandbox = self.enterContext(harness.Sandbox())
        self.sandbox.with_only_the_engines()
        self.key = self.sandbox.root / "service.pem"
        subprocess.run(["openssl", "genrsa", "-traditional", "-out", str(self.key), "2048"], check=True,
                       capture_output=True)
        self.public = self.sandbox.root / "service.pub"
        subprocess.run(["openssl", "rsa", "-in", str(self.key), "-pubout", "-out", str(self.public)], check=True,
                       capture_output=True)
        self.display = self.enterContext(harness.VirtualDisplay())
        self.tls_servers = []

    def use_update_server(self, address):
        self.use_services({"update_server": address, "keys": {"0": str(self.public)}})

    def use_services(self, services):
        folder = self.sandbox.home / ".config/Zorv/Online"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "services.json").write_text(json.dumps(services))

    def start_program(self):
        errors = self.enterContext(open(self.sandbox.root / "program.stderr", "ab"))
        self.program = self.sandbox.start(harness.program("ZorvDownloader"), "--disable_anim",
                                          env=self.display.env(self.sandbox), stdout=subprocess.DEVNULL,
                                          stderr=errors)
        return self.program

    def end_program(self, process):
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=60), 0)

    @staticmethod
    def stop_program(process):
        """Ends `process` if it still runs, without judging how it ends."""
        if process.poll() is None:
            process.kill()
            process.wait(timeout=60)

    def signed_answer(self, lines):
        stretch = "\n" + lines
        signature = subprocess.run(["openssl", "dgst", "-sha1", "-sign", str(self.key)], input=stretch.encode(),
                                   capture_output=True, check=True).stdout
        return ("-----BEGIN ZRV RESPONSE-----" + stretch + "signki=0\nsignd=" + base64.b64encode(signature).decode() +
                "\n------END ZRV RESPONSE------\n").encode()

    def test_a_silent_server_and_a_closed_port_hold_up_only_the_check(self):
        listener = socket.create_server(("127.0.0.1", 0))
        held = []

        def accept_and_say_nothing():
            while True:
                try:
                    held.append(listener.accept()[0])
                except OSError:
                    return

        thread = threading.Thread(target=accept_and_say_nothing, daemon=True)
        thread.start()

        def stop_listening():
            # A close alone leaves the accept waiting on the descriptor's number, and the next socket to get that
            # number is the next test's server: its connections would be taken here and never answered. Shutting
            # the listener down ends the accept first.
            listener.shutdown(socket.SHUT_RDWR)
            thread.join()
            listener.close()
            for connection in held:
                connection.close()

        self.addCleanup(stop_listening)
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            closed_port = probe.getsockname()[1]
        for address in (f"http://127.0.0.1:{listener.getsockname()[1]}/", f"http://127.0.0.1:{closed_port}/"):
            with self.subTest(address=address):
                self.use_update_server(address)
                process = self.start_program()
                try:
                    self.eventually(lambda: self.display.visible_windows(MAIN), "the main window", limit=STARTUP)
                    # The splash fades out after the main window has come in.
                    self.eventually(lambda: not self.display.visible_windows(SPLASH), "the splash to go",
                                    limit=STARTUP)
                    self.assertEqual(self.display.visible_windows(r".+"), self.display.visible_windows(MAIN),
                                     "a dialog is showing")
                    self.end_program(process)
                finally:
                    # A failed subtest still ends its own program: a program left running would take the next
                    # subtest's start as a second instance and fail it too.
                    self.stop_program(process)
        self.assertTrue(held, "the silent server was never asked")

    def test_an_offered_update_is_asked_for_and_closing_the_question_goes_on(self):
        body = self.signed_answer("status=HAVE_UPDATE\nupdate_flavor=version\nproduct_version=99.0\n"
                                  f"product_flavor=release\ndownload_link=https://127.0.0.1/setup\n"
                                  f"signts={int(time.time())}\n")
        asked = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length", 0)))
                asked.append(self.path)
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.addCleanup(server.server_close)
        serve(server)
        self.addCleanup(server.shutdown)
        self.use_update_server(f"http://127.0.0.1:{server.server_port}/")
        process = self.start_program()
        question = self.eventually(lambda: self.display.visible_windows(QUESTION), "the update question",
                                   limit=STARTUP)
        self.assertEqual(asked, ["/secure/auto_update.php"])
        self.assertFalse(self.display.visible_windows(MAIN), "the start waits for the answer")
        self.display.tool("xdotool", "key", "--window", question[0], "Escape")
        self.eventually(lambda: self.display.visible_windows(MAIN), "the main window", limit=STARTUP)
        self.assertFalse(self.display.visible_windows(QUESTION))
        self.end_program(process)

    def https_server(self, answers):
        """An HTTPS server on loopback that answers POST and GET from `answers` (path to bytes), HEAD with the length.
        Its certificate is trusted only through the "ca_file" of the services."""
        certificate = self.sandbox.root / "server.crt"
        private = self.sandbox.root / "server.key"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                        "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", str(private), "-out",
                        str(certificate)], check=True, capture_output=True)
        asked = []
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), answering_handler(answers, asked))
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(str(certificate), str(private))
        tls_server.serve_tls(server, context)
        self.tls_servers.append(server)
        self.addCleanup(server.server_close)
        serve(server)
        self.addCleanup(server.shutdown)
        return f"https://127.0.0.1:{server.server_port}", certificate, asked

    def make_pack(self):
        """A ".tar.xz" made by tar and xz: a script, a text, an empty file and nested folders."""
        source = self.sandbox.root / "pack-source"
        (source / "bin").mkdir(parents=True)
        (source / "share/notes").mkdir(parents=True)
        (source / "bin/tool").write_text("#!/bin/sh\necho new tool\n")
        (source / "bin/tool").chmod(0o755)
        (source / "share/notes/readme.txt").write_bytes(os.urandom(300_000))
        (source / "share/empty").write_bytes(b"")
        archive = self.sandbox.root / "pack.tar.xz"
        subprocess.run(f"tar -C '{source}' -cf - bin share | xz -9 > '{archive}'", shell=True, check=True)
        return archive.read_bytes()

    def offer_pack(self, pack, file_hash):
        """Serves a signed offer of one item, the pack with "untar" into a folder of the home, and writes the
        services. Returns (the folder, the archive's target, the requests the server got)."""
        folder = self.sandbox.home / "installed"
        target = self.sandbox.home / "downloads/pack.tar.xz"
        answers = {"/files/pack.tar.xz": pack}
        base, certificate, asked = self.https_server(answers)
        answers["/secure/auto_update.php"] = self.signed_answer(
            "status=HAVE_UPDATE\nupdate_flavor=engine\nproduct_version=99.0\nproduct_flavor=release\n"
            "dl_count=1\nid_0=pack\nfile_version_0=2\n"
            f"download_link_0={base}/files/pack.tar.xz\nfile_hash_0={file_hash}\nfile_size_0={len(pack)}\n"
            f"target_path_0={target}\nok_action_0=untar \"{folder}\"\nsignts={int(time.time())}\n")
        self.use_services({"update_server": base + "/", "keys": {"0": str(self.public)}, "ca_file": str(certificate)})
        return folder, target, asked

    def accept_the_offer(self, held=False):
        """Answers the update question: Space presses the focused "Update"; Return, `held` down while the update
        runs, presses the default "Update" only."""
        process = self.start_program()
        question = self.eventually(lambda: self.display.visible_windows(QUESTION), "the update question",
                                   limit=STARTUP)[0]
        self.display.tool("xdotool", "windowfocus", "--sync", question)
        if held:
            # The key repeats while it is down: only the question takes it, the notice that follows waits for its own.
            self.display.tool("xdotool", "keydown", "Return", "sleep", "3", "keyup", "Return")
        else:
            self.display.tool("xdotool", "key", "--window", question, "space")
        return process

    def test_an_accepted_update_unpacks_its_archive_whole(self):
        pack = self.make_pack()
        folder, target, asked = self.offer_pack(pack, hashlib.sha1(pack).hexdigest())
        for first in (True, False):  # a folder the update makes, then one that holds older files
            with self.subTest(first=first):
                if not first:
                    (self.sandbox.home / ".config/Zorv/Online/oupdate_44").unlink()  # the check runs again at once
                    shutil.rmtree(folder)
                    (folder / "bin").mkdir(parents=True)
                    (folder / "bin/tool").write_text("#!/bin/sh\necho old tool\n")
                    (folder / "kept.txt").write_text("not in the archive")
                self.install_and_compare(folder, target, asked, kept=not first)

    def install_and_compare(self, folder, target, asked, kept):
        process = self.accept_the_offer()
        self.eventually(lambda: self.display.visible_windows(MAIN), "the main window", limit=STARTUP)
        self.assertFalse(self.display.visible_windows(FAILED), "the update failed")
        expected = self.sandbox.root / "expected"
        shutil.rmtree(expected, ignore_errors=True)
        expected.mkdir()
        subprocess.run(["tar", "-xJf", str(self.sandbox.root / "pack.tar.xz"), "-C", str(expected)], check=True)
        unpacked = tree(folder)
        if kept:
            self.assertEqual(unpacked.pop("kept.txt"), ("file", 0o644, b"not in the archive"))
        self.assertEqual(unpacked, tree(expected))
        with tarfile.open(self.sandbox.root / "pack.tar.xz") as archive:
            self.assertEqual(sorted(unpacked), sorted(member.name for member in archive.getmembers()))
        self.assertFalse(target.exists(), "the archive stays after it was unpacked")
        self.assertIn(("GET", "/files/pack.tar.xz"), asked)
        self.eventually(lambda: "Update success." in self.program_log(), "the update's success in the log")
        self.end_program(process)

    def eventually(self, condition, what, limit=60):
        """`harness.eventually`, with the end of the program's log in the failure: what the program was doing."""
        try:
            return harness.eventually(condition, what, limit=limit)
        except AssertionError as error:
            failures = "".join(f"\n{server.handshake_failures}" for server in self.tls_servers)
            program = getattr(self, "program", None)
            ended = "still runs" if program is None or program.poll() is None else f"ended with {program.returncode}"
            errors = self.sandbox.root / "program.stderr"
            errors = errors.read_text(errors="replace")[-2000:] if errors.exists() else ""
            raise AssertionError(f"{error}; the program's log ends with:\n{self.program_log()[-3000:]}"
                                 f"\nthe program {ended}; its error output ends with:\n{errors}"
                                 f"\nfailed handshakes of the test's servers:{failures}") from None

    def program_log(self):
        """What the program has logged so far, the text that its log viewer shows."""
        folder = self.sandbox.home / ".config/Zorv/Zorv Downloader/6/log"
        return "".join(path.read_text(errors="replace") for path in sorted(folder.glob("zdl6.*.log")))

    def test_a_wrong_hash_leaves_the_old_files_and_shows_the_failure(self):
        pack = self.make_pack()
        folder, target, asked = self.offer_pack(pack, hashlib.sha1(pack + b"x").hexdigest())
        (folder / "bin").mkdir(parents=True)
        (folder / "bin/tool").write_text("#!/bin/sh\necho old tool\n")
        (folder / "bin/tool").chmod(0o755)
        before = tree(folder)
        process = self.accept_the_offer(held=True)
        failure = self.eventually(lambda: self.display.visible_windows(FAILED), "the failure notice", limit=STARTUP)
        # The start goes on at once, and the failure stays above the main window that comes after it.
        main = self.eventually(lambda: self.display.visible_windows(MAIN), "the main window", limit=STARTUP)
        self.eventually(lambda: self.display.stacking().index(failure[0]) > self.display.stacking().index(main[0]),
                        "the failure above the main window")
        self.assertEqual(tree(folder), before)
        self.assertFalse(target.exists(), "a download that failed its hash stays on disk")
        self.assertFalse(target.with_name(target.name + ".part").exists())
        self.eventually(lambda: "file signature doesn't match" in self.program_log(), "the reason in the log")
        self.display.tool("xdotool", "key", "--window", failure[0], "Escape")
        self.eventually(lambda: self.display.visible_windows(MAIN), "the main window", limit=STARTUP)
        self.end_program(process)

    def test_technical_support_fetches_verifies_and_starts_the_report_tool(self):
        arguments = self.sandbox.root / "tool-arguments.txt"
        tool = f"#!/bin/sh\nprintf '%s\\n' \"$@\" > '{arguments}'\n".encode()
        answers = {}
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), answering_handler(answers, []))
        self.addCleanup(server.server_close)
        serve(server)
        self.addCleanup(server.shutdown)
        base = f"http://127.0.0.1:{server.server_port}"
        answers["/tool/ZorvReport"] = tool
        answers["/secure/lm/zorvrep.php"] = json.dumps({
            "success": True, "need_update": True,
            "latest": {"link": base + "/tool/ZorvReport", "version": "3.1", "size": len(tool),
                       "hash": hashlib.sha1(tool).hexdigest()}}).encode()
        self.use_services({"report_server": base + "/"})
        process = self.start_program()
        main = self.eventually(lambda: self.display.visible_windows(MAIN), "the main window", limit=STARTUP)[0]
        self.display.tool("xdotool", "windowfocus", "--sync", main)
        def shown():
            return self.display.tool("xdotool", "search", "--onlyvisible", "--class", ".+").split()

        before = len(shown())
        self.display.tool("xdotool", "key", "--window", main, "alt+h")
        self.eventually(lambda: len(shown()) > before, "the Help menu")
        self.display.tool("xdotool", "key", "Down", "Return")
        self.eventually(arguments.exists, "the report tool to run")
        lines = arguments.read_text().splitlines()
        self.assertIn("--binary_log", lines)
        self.assertEqual(lines[lines.index("-pid") + 1], "68")
        installed = self.sandbox.home / ".config/Zorv/zorvreport/3/ZorvReport"
        self.assertEqual(installed.read_bytes(), tool)
        self.end_program(process)


if __name__ == "__main__":
    unittest.main()
