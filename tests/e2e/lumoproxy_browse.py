"""Browsing through the built proxy program: a browser's requests relayed, tunnelled and listed for the controller."""
import functools
import http.server
import json
import os
import socket
import subprocess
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


class DualStackOrigin(http.server.ThreadingHTTPServer):
    """A web server on one address of either family."""

    def __init__(self, address, folder):
        self.address_family = socket.AF_INET6 if ":" in address else socket.AF_INET
        handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=str(folder))
        handler.log_message = lambda *args: None
        super().__init__((address, 0), handler)
        threading.Thread(target=self.serve_forever, daemon=True).start()


class RecordingOrigin:
    """Answers every request with 200 and keeps each request head as it arrived."""

    def __init__(self):
        self.heads = []
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.answer, args=(connection,), daemon=True).start()

    def answer(self, connection):
        with connection:
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = connection.recv(65536)
                if not chunk:
                    return
                head += chunk
            self.heads.append(head.split(b"\r\n\r\n")[0].decode("latin-1"))
            connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")

    def close(self):
        self.listener.close()


def private_hosts(sandbox, lines):
    """Replaces /etc/hosts for this process and its children (the module runs in a mount namespace of its own)."""
    hosts = sandbox.root / "hosts"
    hosts.write_text("".join(line + "\n" for line in lines))
    subprocess.run(["mount", "--bind", str(hosts), "/etc/hosts"], check=True)
    sandbox.callback(subprocess.run, ["umount", "/etc/hosts"], check=True)


def raw_exchange(port, request):
    """Sends `request` to the proxy as it stands and returns all that comes back until the proxy closes."""
    with socket.create_connection(("127.0.0.1", port), timeout=30) as connection:
        connection.sendall(request)
        answer = b""
        while chunk := connection.recv(65536):
            answer += chunk
        return answer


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


    def test_a_dead_first_address_gives_way_to_the_next(self):
        site = self.sandbox.root / "site"
        for origin_address in ("::1", "127.0.0.1"):
            origin = DualStackOrigin(origin_address, site)
            self.addCleanup(origin.server_close)
            self.addCleanup(origin.shutdown)
            url = f"http://dual.test:{origin.server_address[1]}/big.bin"
            for order in (["127.0.0.1 dual.test", "::1 dual.test"], ["::1 dual.test", "127.0.0.1 dual.test"]):
                with self.subTest(origin=origin_address, hosts=order), harness.Sandbox() as names:
                    private_hosts(names, order)
                    direct = self.sandbox.run("curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", url)
                    self.assertEqual(direct.stdout, b"200")
                    self.assertEqual(self.curl(url), self.body)

    def test_the_origin_hears_the_targets_authority_and_no_hop_headers(self):
        origin = RecordingOrigin()
        self.addCleanup(origin.close)
        authority = f"127.0.0.1:{origin.port}"
        requests = [
            f"GET http://{authority}/a#part HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n",
            f"GET http://{authority}/b HTTP/1.1\r\nConnection: close\r\n\r\n",
            f"GET http://{authority}/c HTTP/1.1\r\nHost: {authority}\r\nConnection: X-Hop, close\r\n"
            "X-Hop: secret\r\nKeep-Alive: timeout=5\r\nTE: trailers\r\nProxy-Connection: keep-alive\r\n"
            "X-Kept: yes\r\n\r\n",
        ]
        for request in requests:
            self.assertIn(b" 200 ", raw_exchange(self.port, request.encode()))
        self.assertEqual(len(origin.heads), 3)
        for head in origin.heads:
            lines = head.split("\r\n")
            names = [line.split(":")[0].lower() for line in lines[1:]]
            with self.subTest(head=lines[0]):
                self.assertNotIn("#", lines[0])
                self.assertEqual([line for line in lines[1:] if line.lower().startswith("host:")],
                                 [f"Host: {authority}"])
                for hop in ("x-hop", "keep-alive", "te", "proxy-connection"):
                    self.assertNotIn(hop, names)
        self.assertIn("X-Kept: yes", origin.heads[2])


if __name__ == "__main__":
    unittest.main()
