"""Browsing through the built proxy program: a browser's requests relayed, tunnelled and listed for the controller."""
import functools
import http.server
import json
import os
import threading
import unittest

from lumoproxy import CLIENTS, STARTSTOP, SUCCESS, Controller, free_port, start_proxy
# A /dev/shm of this module's own: another run of the same user's proxy would otherwise own the single instance.
from lumoproxy import setUpModule  # noqa: F401
from tests.support import harness


class Origin:
    """A loopback web server over a folder, in this process."""

    def __init__(self, folder):
        handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=str(folder))
        handler.log_message = lambda *args: None
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self, name):
        return f"http://127.0.0.1:{self.server.server_address[1]}/{name}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class BrowsingThroughTheProxy(unittest.TestCase):
    def setUp(self):
        self.sandbox = self.enterContext(harness.Sandbox())
        site = self.sandbox.root / "site"
        site.mkdir()
        self.body = os.urandom(3 * 1024 * 1024)
        (site / "big.bin").write_bytes(self.body)
        self.origin = Origin(site)
        self.addCleanup(self.origin.close)
        self.port = free_port()
        _, state, key = start_proxy(self.sandbox, listen_list=[{"addr": "127.0.0.1", "port": self.port}])
        self.controller = Controller(int(state["api_port"]), key)
        self.addCleanup(self.controller.close)
        reply, _ = self.controller.command(STARTSTOP, (1, 0, 0, 0, 0, 0))
        self.assertEqual((reply["result"], reply["params"][0]), (SUCCESS, 2))

    def curl(self, *arguments):
        result = self.sandbox.run("curl", "-s", "--max-time", "60", "-x", f"http://127.0.0.1:{self.port}", *arguments)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def test_a_download_is_relayed_whole_and_listed(self):
        self.assertEqual(self.curl(self.origin.url("big.bin")), self.body)

        def listed():
            reply, data = self.controller.command(CLIENTS, (1, 0, 1, 0, 0, 0))
            return data if reply["result"] == SUCCESS and b"/big.bin" in data else None

        document = json.loads(harness.eventually(listed, "the exchange in the client list"))
        self.assertIn("/big.bin", json.dumps(document))

    def test_a_numeric_host_is_tunnelled(self):
        self.assertEqual(self.curl("--proxytunnel", self.origin.url("big.bin")), self.body)


if __name__ == "__main__":
    unittest.main()
