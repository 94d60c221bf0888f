"""Browsing through the built proxy program: a browser's requests relayed, tunnelled and listed for the controller."""
import asyncio
import functools
import http.server
import json
import os
import re
import resource
import socket
import subprocess
import threading
import time
import unittest

from lumoproxy import CLIENTS, STARTSTOP, SUCCESS, Controller, RecordingOrigin, free_port, proxy_folder, raw_exchange, \
    self_signed, serve_folder, start_proxy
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


class SlowOrigin:
    """Answers each request after `delay` seconds, so that many stay open at once; on an event loop of its own."""

    def __init__(self, delay):
        self.delay = delay
        self.loop = asyncio.new_event_loop()
        self.server = self.loop.run_until_complete(asyncio.start_server(self.answer, "127.0.0.1", 0, backlog=4096))
        self.port = self.server.sockets[0].getsockname()[1]
        self.thread = threading.Thread(target=self.loop.run_forever, daemon=True)
        self.thread.start()

    async def answer(self, reader, writer):
        try:
            await reader.readuntil(b"\r\n\r\n")
            await asyncio.sleep(self.delay)
            writer.write(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")
            await writer.drain()
        except (OSError, asyncio.IncompleteReadError):
            pass
        finally:
            writer.close()

    def close(self):
        self.loop.call_soon_threadsafe(self.server.close)
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join()


def simultaneous_requests(proxy_port, url, count):
    """Sends `count` requests through the proxy at once; the status code of each, or None for a connection that
    was closed (or refused) without an answer."""
    async def one():
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", proxy_port)
        except OSError:
            return None
        try:
            writer.write(f"GET {url} HTTP/1.1\r\nConnection: close\r\n\r\n".encode())
            await writer.drain()
            answer = await asyncio.wait_for(reader.read(), 60)
        except (OSError, asyncio.TimeoutError):
            return None
        finally:
            writer.close()
        return int(answer.split(b" ")[1]) if answer.startswith(b"HTTP/") else None

    async def every():
        return await asyncio.gather(*(one() for _ in range(count)))

    return asyncio.run(every())


def trickling_heads(proxy_port, url, count, duration):
    """Opens `count` connections that send a request head one byte at a time, and sends one normal request after
    another meanwhile, for `duration` seconds. The seconds each normal request took (None when it got no answer
    within 5 s), and the seconds after which the proxy closed each trickling connection (None: still open)."""
    head = f"GET {url} HTTP/1.1\r\nHost: trickle\r\nUser-Agent: one byte at a time\r\n" * 20

    async def trickle(started):
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", proxy_port)
        except OSError:
            return None
        try:
            for byte in head.encode():
                writer.write(bytes([byte]))
                await writer.drain()
                try:
                    if await asyncio.wait_for(reader.read(1), 0.3) == b"":
                        return asyncio.get_running_loop().time() - started
                except asyncio.TimeoutError:
                    pass
                if asyncio.get_running_loop().time() - started > duration:
                    return None
        except OSError:
            return asyncio.get_running_loop().time() - started
        finally:
            writer.close()
        return None

    async def normal():
        loop = asyncio.get_running_loop()
        begun = loop.time()
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", proxy_port)
            writer.write(f"GET {url} HTTP/1.1\r\nConnection: close\r\n\r\n".encode())
            answer = await asyncio.wait_for(reader.read(), 5)
            writer.close()
        except (OSError, asyncio.TimeoutError):
            return None
        return loop.time() - begun if answer.startswith(b"HTTP/1.1 200") else None

    async def every():
        started = asyncio.get_running_loop().time()
        slow = [asyncio.create_task(trickle(started)) for _ in range(count)]
        await asyncio.sleep(0.5)
        answered = []
        while asyncio.get_running_loop().time() - started < duration:
            answered.append(await normal())
            await asyncio.sleep(0.25)
        return answered, await asyncio.gather(*slow)

    return asyncio.run(every())


def private_hosts(sandbox, lines):
    """Replaces /etc/hosts for this process and its children (the module runs in a mount namespace of its own)."""
    hosts = sandbox.root / "hosts"
    hosts.write_text("".join(line + "\n" for line in lines))
    subprocess.run(["mount", "--bind", str(hosts), "/etc/hosts"], check=True)
    sandbox.callback(subprocess.run, ["umount", "/etc/hosts"], check=True)


class UnderLoad(unittest.TestCase):
    """Many connections of this process to the proxy, and an origin in this process that answers after `delay`."""
    delay = 0

    def setUp(self):
        self.sandbox = self.enterContext(harness.Sandbox())
        # The requests and the origin of this process need descriptors of their own.
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 16384)), hard))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))
        self.origin = SlowOrigin(self.delay)
        self.addCleanup(self.origin.close)
        self.url = f"http://127.0.0.1:{self.origin.port}/slow"


class ManyConnections(UnderLoad):
    """The proxy run as a desktop login starts it, with a soft limit of 1,024 open files."""
    delay = 2

    def start(self, limit):
        port = free_port()
        self.log_folder = self.sandbox.root / f"log-{limit}"
        _, state, key = start_proxy(self.sandbox, wrapper=("prlimit", f"--nofile={limit}"),
                                    listen_list=[{"addr": "127.0.0.1", "port": port}], listen_backlog=1024,
                                    log_dir=str(self.log_folder))
        controller = Controller(int(state["api_port"]), key)
        self.addCleanup(controller.close)
        reply, _ = controller.command(STARTSTOP, (1, 0, 0, 0, 0, 0))
        self.assertEqual(reply["params"][0], 2)
        return port

    def test_the_soft_limit_of_a_desktop_login_serves_700_at_once(self):
        port = self.start(f"1024:{resource.getrlimit(resource.RLIMIT_NOFILE)[1]}")
        codes = simultaneous_requests(port, self.url, 700)
        self.assertEqual(codes.count(200), 700, {code: codes.count(code) for code in set(codes)})

    def test_without_descriptors_new_connections_are_refused_and_none_fails_half_way(self):
        port = self.start("256:256")
        codes = simultaneous_requests(port, self.url, 400)
        self.assertEqual(set(codes) - {200, None}, set(), {code: codes.count(code) for code in set(codes)})
        self.assertGreater(codes.count(200), 50)
        self.assertGreater(codes.count(None), 0)
        log = "".join(path.read_text(encoding="utf-8-sig") for path in self.log_folder.glob("*.log"))
        self.assertEqual(log.count("new connections are refused"), 1, log[-3000:])


class SlowClients(UnderLoad):

    def test_thousands_of_trickling_heads_keep_no_request_waiting(self):
        port = free_port()
        _, state, key = start_proxy(self.sandbox, listen_list=[{"addr": "127.0.0.1", "port": port}],
                                    listen_backlog=4096, request_head_timeout_ms=3000)
        controller = Controller(int(state["api_port"]), key)
        self.addCleanup(controller.close)
        reply, _ = controller.command(STARTSTOP, (1, 0, 0, 0, 0, 0))
        self.assertEqual(reply["params"][0], 2)
        answered, closed = trickling_heads(port, self.url, 3000, duration=9)
        print(f"\nnormal requests: {len(answered)}, slowest {max(filter(None, answered), default=0):.3f} s; "
              f"trickling heads closed after at most {max(filter(None, closed), default=0):.1f} s")
        self.assertNotIn(None, answered)
        self.assertNotIn(None, closed, "every trickling head is closed by its deadline")
        self.assertLess(max(closed), 9)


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

    def test_requests_for_the_proxys_own_addresses_are_refused(self):
        api_port = self.controller.socket.getpeername()[1]
        for request in (f"CONNECT 127.0.0.1:{self.port} HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\n\r\n",
                        f"CONNECT localhost:{self.port} HTTP/1.1\r\n\r\n",
                        f"GET http://localhost:{self.port}/x HTTP/1.1\r\nHost: a\r\n\r\n",
                        f"GET http://127.0.0.1:{api_port}/ HTTP/1.1\r\n\r\n"):
            with self.subTest(request=request.split("\r\n")[0]):
                # Answered at once: a request that chained through the proxy would wait, then time out.
                answer = raw_exchange(self.port, request.encode(), timeout=10)
                self.assertTrue(answer.startswith(b"HTTP/1.1 403 "), answer[:200])
                self.assertIn(b"addressed to the proxy itself", answer)


class PooledServerConnections(unittest.TestCase):
    def test_a_pooled_connection_is_refused_once_its_name_leads_to_the_proxy(self):
        sandbox = self.enterContext(harness.Sandbox())
        site = sandbox.root / "site"
        site.mkdir()
        (site / "a.txt").write_text("origin")
        port = free_port()
        # The origin keeps its connections open between requests, on the port the proxy listens on elsewhere.
        class KeepAlive(http.server.SimpleHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

        origin = http.server.ThreadingHTTPServer(("127.0.0.2", port), functools.partial(KeepAlive, directory=site))
        threading.Thread(target=origin.serve_forever, daemon=True).start()
        self.addCleanup(origin.server_close)
        self.addCleanup(origin.shutdown)
        hosts = ["127.0.0.1 localhost", "127.0.0.2 moved.test"]
        private_hosts(sandbox, hosts)
        _, state, key = start_proxy(
            sandbox, listen_list=[{"addr": "127.0.0.1", "port": port}], domain_name_cache_duration_sec=1,
            server_keep_alive_ms=60000,
            feature_flags="[RUNTIME_FEATURE_SERVER_CONNECTION_KEEP_ALIVE,RUNTIME_FEATURE_SERVER_CONNECTION_SHARING]")
        controller = Controller(int(state["api_port"]), key)
        self.addCleanup(controller.close)
        reply, _ = controller.command(STARTSTOP, (1, 0, 0, 0, 0, 0))
        self.assertEqual(reply["params"][0], 2)
        address = f"http://moved.test:{port}/a.txt"
        fetched = sandbox.run("curl", "-sS", "-x", f"http://127.0.0.1:{port}", address, timeout=60)
        self.assertEqual(fetched.stdout, b"origin", fetched.stderr)
        # The name now leads to the proxy itself; its resolution expires from the cache after a second.
        (sandbox.root / "hosts").write_text("127.0.0.1 localhost\n127.0.0.1 moved.test\n")
        time.sleep(2.5)
        fetched = sandbox.run("curl", "-sS", "-i", "-x", f"http://127.0.0.1:{port}", address, timeout=60)
        self.assertTrue(fetched.stdout.startswith(b"HTTP/1.1 403 "), fetched.stdout[:200])
        self.assertIn(b"addressed to the proxy itself", fetched.stdout)


class ConnectionLog(unittest.TestCase):
    """What a browser connection writes into the proxy's text log, by the categories switched on."""

    def test_each_connection_logs_its_switched_on_categories_in_the_proxys_own_group(self):
        sandbox = self.enterContext(harness.Sandbox())
        site = sandbox.root / "site"
        site.mkdir()
        (site / "a.txt").write_text("plain")
        pem, certificate = self_signed(sandbox, "localhost")
        plain, secure = serve_folder(sandbox, site), serve_folder(sandbox, site, pem)
        port = free_port()
        log_folder = sandbox.root / "log"
        # Everything a connection logs but its response headers and its relayed data.
        on = ["client_connections", "browserside_request", "browserside_request_headers",
              "browserside_ssl_handshake", "serverside_request", "serverside_ssl_handshake",
              "reusable_server_connections", "bypass"]
        _, state, key = start_proxy(sandbox, listen_list=[{"addr": "127.0.0.1", "port": port}],
                                    log_dir=str(log_folder), log_set=on, trusted_cas_file=str(certificate),
                                    ca_directory="./CA", cert_cache="./certs",
                                    conf_dir=str(proxy_folder(sandbox)) + "/")
        authority = proxy_folder(sandbox) / "CA"
        password = (authority / "Zorv_Downloader_Proxy.key.password").read_text(encoding="utf-8-sig").strip()
        controller = Controller(int(state["api_port"]), key)
        self.addCleanup(controller.close)
        reply, _ = controller.command(STARTSTOP, (1, 0, 0, 1, 0, 0), json.dumps({"pk_password": password}).encode())
        self.assertIn(reply["params"][3], (1, 2))
        for address in (f"http://127.0.0.1:{plain}/a.txt", f"https://localhost:{secure}/a.txt"):
            fetched = sandbox.run("curl", "-sS", "--fail", "-x", f"http://127.0.0.1:{port}", "--cacert",
                                  str(authority / "Zorv_Downloader_Proxy.crt"), address, timeout=60)
            self.assertEqual(fetched.stdout, b"plain", fetched.stderr)
        # Lines of the proxy's own group stand one indentation (4 blanks) left of those of the groups below it.
        expected = [
            rf"Info {{12}}REQ #1 - GET 127\.0\.0\.1:{plain}/a\.txt, \d+ headers received\n"
            rf" {{29}}Host: 127\.0\.0\.1:{plain}\n",
            rf"Info {{12}}connect to server 127\.0\.0\.1:{plain} SUCCESS\n",
            r"Info {12}TLSv1\.[23] cnx to browser as localhost SUCCESS in [\d.]+ mS\n",
            rf"Info {{12}}#1 - GET localhost:{secure}/a\.txt, \d+ headers received in [\d.]+ mS\n"
            r" {29}Host: localhost",
            rf"Info {{12}}TLSv1\.[23] connect to server localhost:{secure} SUCCESS in [\d.]+ mS\.\n"
            r" {29}verification result: 0 \(ok\)\n",
        ]

        def written():
            text = "".join(path.read_text(encoding="utf-8-sig") for path in log_folder.glob("*.log"))
            return text if all(re.search(line, text) for line in expected) else None

        text = harness.eventually(written, "the connections' lines in the log")
        for line in ("response headers size", "Response headers size", "data from"):
            self.assertNotIn(line, text)


if __name__ == "__main__":
    unittest.main()
