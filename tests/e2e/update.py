"""The online services of the program against services of the test's own on loopback: the start-up's update check
with a server that never answers, a closed port and a signed offer; the report tool that "Technical support" fetches,
verifies and starts."""
import base64
import hashlib
import http.server
import json
import shutil
import signal
import socket
import subprocess
import threading
import time
import unittest

from tests.support import harness

MAIN = r"^Zorv Downloader 6$"
QUESTION = r"^Software updates are available!"


def serve(server):
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    return thread


class StartupUpdate(unittest.TestCase):
    def setUp(self):
        self.sandbox = self.enterContext(harness.Sandbox())
        tools = self.sandbox.root / "tools"
        tools.mkdir()
        for tool in ("yt-dlp", "ffmpeg"):
            (tools / tool).symlink_to(shutil.which(tool, path="/usr/bin:/bin"))
        self.sandbox.env["PATH"] = str(tools)
        self.key = self.sandbox.root / "service.pem"
        subprocess.run(["openssl", "genrsa", "-traditional", "-out", str(self.key), "2048"], check=True,
                       capture_output=True)
        self.public = self.sandbox.root / "service.pub"
        subprocess.run(["openssl", "rsa", "-in", str(self.key), "-pubout", "-out", str(self.public)], check=True,
                       capture_output=True)
        self.display = self.enterContext(harness.VirtualDisplay())

    def use_update_server(self, address):
        self.use_services({"update_server": address, "keys": {"0": str(self.public)}})

    def use_services(self, services):
        folder = self.sandbox.home / ".config/Zorv/Online"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "services.json").write_text(json.dumps(services))

    def start_program(self):
        return self.sandbox.start(harness.program("ZorvDownloader"), "--disable_anim",
                                  env=self.display.env(self.sandbox), stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)

    def end_program(self, process):
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=60), 0)

    def signed_answer(self, lines):
        stretch = "\n" + lines
        signature = subprocess.run(["openssl", "dgst", "-sha1", "-sign", str(self.key)], input=stretch.encode(),
                                   capture_output=True, check=True).stdout
        return ("-----BEGIN ZRV RESPONSE-----" + stretch + "signki=0\nsignd=" + base64.b64encode(signature).decode() +
                "\n------END ZRV RESPONSE------\n").encode()

    def test_a_silent_server_and_a_closed_port_hold_up_only_the_check(self):
        listener = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(listener.close)
        held = []

        def accept_and_say_nothing():
            while True:
                try:
                    held.append(listener.accept()[0])
                except OSError:
                    return

        threading.Thread(target=accept_and_say_nothing, daemon=True).start()
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            closed_port = probe.getsockname()[1]
        for address in (f"http://127.0.0.1:{listener.getsockname()[1]}/", f"http://127.0.0.1:{closed_port}/"):
            with self.subTest(address=address):
                self.use_update_server(address)
                process = self.start_program()
                harness.eventually(lambda: self.display.visible_windows(MAIN), "the main window", limit=120)
                self.assertEqual(self.display.visible_windows(r".+"), self.display.visible_windows(MAIN),
                                 "a dialog is showing")
                self.end_program(process)
        self.assertTrue(held, "the silent server was never asked")
        for connection in held:
            connection.close()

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
        question = harness.eventually(lambda: self.display.visible_windows(QUESTION), "the update question")
        self.assertEqual(asked, ["/secure/auto_update.php"])
        self.assertFalse(self.display.visible_windows(MAIN), "the start waits for the answer")
        self.display.tool("xdotool", "key", "--window", question[0], "Escape")
        harness.eventually(lambda: self.display.visible_windows(MAIN), "the main window")
        self.assertFalse(self.display.visible_windows(QUESTION))
        self.end_program(process)

    def test_technical_support_fetches_verifies_and_starts_the_report_tool(self):
        arguments = self.sandbox.root / "tool-arguments.txt"
        tool = f"#!/bin/sh\nprintf '%s\\n' \"$@\" > '{arguments}'\n".encode()
        answers = {}

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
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

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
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
        main = harness.eventually(lambda: self.display.visible_windows(MAIN), "the main window")[0]
        self.display.tool("xdotool", "windowfocus", "--sync", main)
        def shown():
            return self.display.tool("xdotool", "search", "--onlyvisible", "--class", ".+").split()

        before = len(shown())
        self.display.tool("xdotool", "key", "--window", main, "alt+h")
        harness.eventually(lambda: len(shown()) > before, "the Help menu")
        self.display.tool("xdotool", "key", "Down", "Return")
        harness.eventually(arguments.exists, "the report tool to run")
        lines = arguments.read_text().splitlines()
        self.assertIn("--binary_log", lines)
        self.assertEqual(lines[lines.index("-pid") + 1], "68")
        installed = self.sandbox.home / ".config/Zorv/zorvreport/3/ZorvReport"
        self.assertEqual(installed.read_bytes(), tool)
        self.end_program(process)


if __name__ == "__main__":
    unittest.main()
