"""The built proxy program against hostile names, origins and requests: every wait it makes has a bound, and every
failure reaches the browser as a page of its own, with its reason, and the log with the same reason."""
import asyncio
import html
import json
import os
import pathlib
import random
import re
import resource
import socket
import ssl
import subprocess
import sys
import threading
import time
import unittest

from lumoproxy import STARTSTOP, Controller, RecordingOrigin, free_port, proxy_folder, raw_exchange, serve_folder, \
    start_proxy
# A /dev/shm of this module's own: another run of the same user's proxy would otherwise own the single instance.
from lumoproxy import setUpModule  # noqa: F401
from tests.support import harness

# A name server on loopback. It answers the names of its table with their A and AAAA records at once, never answers
# a name under "dead.test", and answers every other question "no such name" after a delay, so that lookups overlap.
# It writes each name it was asked for into its log. With a fifth argument, "refuse", it refuses every question.
NAME_SERVER = r"""
import heapq, json, socket, struct, sys, threading, time
address, delay, log = sys.argv[1], float(sys.argv[2]), open(sys.argv[3], "a", buffering=1)
table = json.loads(sys.argv[4])
refuse = sys.argv[5:] == ["refuse"]
server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
server.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
server.bind((address, 53))
due, changed, count = [], threading.Condition(), 0
def answer():
    while True:
        with changed:
            while not due or due[0][0] > time.monotonic():
                changed.wait(due[0][0] - time.monotonic() if due else None)
            _, _, reply, peer = heapq.heappop(due)
        server.sendto(reply, peer)
threading.Thread(target=answer, daemon=True).start()
while True:
    query, peer = server.recvfrom(4096)
    labels, at = [], 12
    while at < len(query) and query[at]:
        labels.append(query[at + 1:at + 1 + query[at]].decode("ascii", "replace"))
        at += 1 + query[at]
    name = ".".join(labels).lower()
    log.write(name + "\n")
    question = query[12:at + 5]
    if refuse:
        server.sendto(query[:2] + b"\x81\x85\x00\x01\x00\x00\x00\x00\x00\x00" + question, peer)
        continue
    if name.endswith("dead.test"):
        continue
    if name in table:
        # The flags of an answer: recursion available, no error; the records of the type asked.
        kind = struct.unpack_from(">H", query, at + 1)[0]
        family = {1: socket.AF_INET, 28: socket.AF_INET6}.get(kind)
        found = [socket.inet_pton(family, text) for text in table[name] if family and (":" in text) == (kind == 28)]
        records = b"".join(b"\xc0\x0c" + struct.pack(">HHIH", kind, 1, 60, len(packed)) + packed for packed in found)
        server.sendto(query[:2] + b"\x81\x80\x00\x01" + struct.pack(">H", len(found)) + b"\x00\x00\x00\x00"
                      + question + records, peer)
        continue
    # The question comes back with the flags of an answer: recursion available, no such name.
    reply = query[:2] + b"\x81\x83\x00\x01\x00\x00\x00\x00\x00\x00" + question
    with changed:
        count += 1
        heapq.heappush(due, (time.monotonic() + delay, count, reply, peer))
        changed.notify()
"""


def bind_file(sandbox, target, text):
    """Puts `text` in place of the system file `target` for this process and its children, until the test ends."""
    replacement = sandbox.root / pathlib.Path(target).name
    replacement.write_text(text)
    subprocess.run(["mount", "--bind", str(replacement), target], check=True)
    sandbox.callback(subprocess.run, ["umount", target], check=True)


def loopback_address():
    """An address of its own: another run of these tests on the machine may have its name server on another."""
    return f"127.{random.randrange(1, 255)}.{random.randrange(256)}.{random.randrange(1, 255)}"


def private_name_server(sandbox, delay, table=None, resolver="options attempts:1 timeout:10", hosts="", ahead=()):
    """Starts the name server on a loopback address, with the names of `table` (name: addresses), and makes it the only
    one of this process and its children (the module runs in a mount namespace of its own), or the one after the
    servers `ahead`, with the `resolver` lines of the resolver file and the `hosts` lines of the hosts file; the file
    that lists the names it was asked for."""
    address = loopback_address()
    asked = sandbox.root / "asked.log"
    asked.write_text("")
    sandbox.start(sys.executable, "-c", NAME_SERVER, address, str(delay), str(asked), json.dumps(table or {}),
                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    servers = "".join(f"nameserver {server}\n" for server in (*ahead, address))
    bind_file(sandbox, "/etc/resolv.conf", f"{servers}{resolver}\n")
    bind_file(sandbox, "/etc/hosts", "127.0.0.1 localhost\n" + hosts)

    def answering():
        probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        # Its answer comes after the delay: a probe that gave up sooner would never hear one.
        probe.settimeout(delay + 1)
        probe.sendto(b"\x00\x01\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00\x05probe\x00\x00\x01\x00\x01", (address, 53))
        try:
            return probe.recv(512)
        except OSError:
            return None
        finally:
            probe.close()

    harness.eventually(answering, "the name server")
    return asked


def threads_beside_workers(pid):
    """The process's threads but the workers that serve the connections, of which the pool adds more under load."""
    return sum(1 for kind, _ in thread_kinds(pid) if kind != "worker")


def thread_kinds(pid):
    """The kind of each of the process's threads, by its name (the workers, "Connection pool thread #N" cut to 15
    characters, are all "worker"), with the text of its /proc stat line after the name."""
    for task in pathlib.Path(f"/proc/{pid}/task").iterdir():
        try:
            stat = (task / "stat").read_text()
        except OSError:
            continue  # the thread ended meanwhile
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        yield "worker" if name.startswith("Connection p") and "#" in name else name, stat[stat.rindex(")") + 2:]


def sanitizer():
    """The sanitizers that the programs under test were built with ("address,undefined", "thread"), or ""."""
    cache = harness.BUILD_DIR / "CMakeCache.txt"
    found = re.search(r"^ZORV_SANITIZE:STRING=(.*)$", cache.read_text(), re.M) if cache.exists() else None
    return found.group(1).strip() if found else ""


# How many times a sanitizer's build of the proxy exceeds the release build's times and memory in these tests, as
# measured side by side on this suite: ThreadSanitizer's slowest plain request beside the lookups took 8 times the
# release build's (1.86 s against 0.235 s), and its resident memory grew 6.6 times as much over the same requests
# without log (63 MB against 9.6 MB). AddressSanitizer's build keeps the release build's times, but its quarantine
# holds freed blocks resident: its logged proxy grew 16.9 MB more than its quiet one, where the release build's stays
# within 2 MB, so its memory bounds take the factor that its allocations were measured to cost (about 3).
SANITIZER_COST = {"thread": {"time": 8, "memory": 7}, "address": {"memory": 3}}


def cost(kind):
    """The factor of `kind` ("time", "memory") that the build under test's sanitizer costs, 1 without one."""
    built_with = sanitizer().split(",")
    return max((factors.get(kind, 1) for name, factors in SANITIZER_COST.items() if name in built_with), default=1)


def page_reason(page):
    """The reason that a local page gives (its cgi message, or the certificate page's reason)."""
    found = re.search(rb"Reason: (.*?)</p>", page, re.S) or re.search(rb'<p class="why">(.*?)</p>', page, re.S)
    return found.group(1).strip() if found else b""


class ProxyUnderTest(unittest.TestCase):
    """A proxy started and listening, with a text log of the categories named."""
    log_set = ["serverside_request", "serverside_ssl_handshake", "bypass", "browserside_request"]

    def setUp(self):
        self.sandbox = self.enterContext(harness.Sandbox())

    def start(self, https=False, **config):
        self.port = free_port()
        self.log_folder = self.sandbox.root / "log"
        if https:
            config.update(ca_directory="./CA", cert_cache="./certs", conf_dir=str(proxy_folder(self.sandbox)) + "/")
        self.process, state, key = start_proxy(self.sandbox, listen_list=[{"addr": "127.0.0.1", "port": self.port}],
                                               listen_backlog=4096, log_dir=str(self.log_folder),
                                               log_set=self.log_set, **config)
        self.controller = Controller(int(state["api_port"]), key)
        self.addCleanup(self.controller.close)
        data = b""
        if https:
            authority = proxy_folder(self.sandbox) / "CA"
            password = (authority / "Zorv_Downloader_Proxy.key.password").read_text(encoding="utf-8-sig").strip()
            data = json.dumps({"pk_password": password}).encode()
        reply, _ = self.controller.command(STARTSTOP, (1, 0, 0, 1 if https else 0, 0, 0), data)
        self.assertEqual(reply["params"][0], 2)
        if https:
            self.assertIn(reply["params"][3], (1, 2))

    def log_text(self):
        return "".join(path.read_text(encoding="utf-8-sig") for path in self.log_folder.glob("*.log"))

    def logged(self, pattern):
        try:
            return harness.eventually(lambda: re.search(pattern, self.log_text()), f"the log line {pattern}", limit=10)
        except AssertionError as error:
            raise AssertionError(f"{error} in:\n{self.log_text()[-3000:]}") from None

    def curl(self, *arguments):
        return self.sandbox.run("curl", "-sS", "--max-time", "60", "-x", f"http://127.0.0.1:{self.port}", *arguments,
                                timeout=90)


class UnknownNames(ProxyUnderTest):

    def test_a_thousand_unknown_names_at_once_use_a_bounded_pool_and_overlapping_lookups_share_one(self):
        asked = private_name_server(self.sandbox, delay=0.2)
        site = self.sandbox.root / "site"
        site.mkdir()
        (site / "a.txt").write_text("a")
        origin = serve_folder(self.sandbox, site)
        self.start()
        plain = f"http://127.0.0.1:{origin}/a.txt"
        self.assertEqual(self.curl(plain).stdout, b"a")
        before = threads_beside_workers(self.process.pid)
        most = [before]
        sampling = threading.Event()

        def sample():
            while not sampling.is_set():
                most.append(threads_beside_workers(self.process.pid))
                time.sleep(0.005)

        sampler = threading.Thread(target=sample)
        sampler.start()
        try:
            names = [f"n{index}.nosuch.invalid" for index in range(1000)] + ["same.nosuch.invalid"] * 50
            codes, plain_seconds = self.requests_beside_plain_ones(names, plain)
        finally:
            sampling.set()
            sampler.join()
        print(f"\nthreads beside the workers: {before} before, at most {max(most)} during 1,050 lookups; plain requests "
              f"beside them: "
              f"slowest {max(plain_seconds) * 1000:.0f} ms of {len(plain_seconds)}")
        self.assertEqual(codes, [404] * len(names))
        self.assertLess(max(plain_seconds), 2 * cost("time"),
                        "numeric addresses never wait behind the names being resolved")
        # The lookups add at most a pool of resolving threads.
        self.assertLessEqual(max(most) - before, 8)
        queries = asked.read_text().split()
        # Two questions (A and AAAA) for each lookup; one for each request, they were a hundred. A failed lookup is not
        # kept, and under a sanitizer the 50 requests reach the proxy over several lookups' time.
        self.assertLessEqual(queries.count("same.nosuch.invalid"), 4 * cost("time"),
                             "overlapping lookups of a name are one")
        self.assertEqual(len(set(queries)), 1002)  # the 1,000 names, the shared one and the probe

    def requests_beside_plain_ones(self, names, plain):
        """Asks for every address of `names` at once, and for `plain` one after another meanwhile; the status of
        each named request and the seconds of each plain one."""
        async def status(host):
            reader, writer = await asyncio.open_connection("127.0.0.1", self.port)
            writer.write(f"GET http://{host}/ HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n\r\n".encode())
            answer = await asyncio.wait_for(reader.read(), 120)
            writer.close()
            return int(answer.split(b" ")[1]) if answer.startswith(b"HTTP/") else None

        async def plain_ones(done):
            seconds = []
            while not done.done():
                begun = time.monotonic()
                reader, writer = await asyncio.open_connection("127.0.0.1", self.port)
                writer.write(f"GET {plain} HTTP/1.1\r\nConnection: close\r\n\r\n".encode())
                answer = await asyncio.wait_for(reader.read(), 60)
                writer.close()
                self.assertTrue(answer.split(b"\r\n")[0].endswith(b" 200 OK"), answer[:100])
                seconds.append(time.monotonic() - begun)
                await asyncio.sleep(0.02)
            return seconds

        async def every():
            named = asyncio.gather(*(status(host) for host in names))
            plain_task = asyncio.create_task(plain_ones(named))
            return await named, await plain_task

        return asyncio.run(every())

    def test_an_unknown_name_gets_the_no_such_domain_page_plain_and_bypassed(self):
        private_name_server(self.sandbox, delay=0)
        self.start(bypass_hosts=["nosuch.invalid"])
        fetched = self.curl("-i", "http://nosuch.invalid/")
        self.assertTrue(fetched.stdout.startswith(b"HTTP/1.1 404 No such domain\r\n"), fetched.stdout[:300])
        self.assertIn(b"Name or service not known", page_reason(fetched.stdout))
        tunnelled = self.curl("-v", "-p", "http://nosuch.invalid:81/")
        self.assertIn(b"< HTTP/1.1 404 No such domain", tunnelled.stderr)
        page = raw_exchange(self.port, b"CONNECT nosuch.invalid:81 HTTP/1.1\r\nHost: nosuch.invalid:81\r\n\r\n")
        self.assertTrue(page.startswith(b"HTTP/1.1 404 No such domain\r\n"), page[:300])
        self.assertIn(b"Name or service not known", page_reason(page))
        self.logged(r"connect to server nosuch\.invalid FAILED\n\s+error \(EAI 11001\) \"Name or service not known")
        self.logged(r"connect to target nosuch\.invalid FAILED\n\s+error: \(EAI 11001\) \"Name or service not known")


# Origins that fail the proxy's TLS handshake, each in its own way: the first bytes of each answer, and whether the
# origin then closes (else it stays silent).
BROKEN_TLS = {
    "closes during the handshake": (b"", True),
    "answers garbage": (b"220 mail.example ESMTP ready\r\n" * 4, True),
    "sends half a ServerHello": (bytes.fromhex("160303004a020000460303") + os.urandom(20), True),
    "sends half a ServerHello and falls silent": (bytes.fromhex("160303004a020000460303") + os.urandom(20), False),
}


class BrokenOrigin(RecordingOrigin):
    """Answers each connection's first bytes with `answer`, then closes it or falls silent."""

    def __init__(self, answer, close):
        self.reply, self.close_after = answer, close
        self.held = []
        super().__init__()

    def answer(self, connection):
        connection.recv(65536)
        connection.sendall(self.reply)
        if self.close_after:
            connection.close()
        else:
            self.held.append(connection)

    def close(self):
        super().close()
        for connection in self.held:
            connection.close()


def intercepted_get(proxy_port, host, port, timeout=60):
    """A GET inside an intercepted CONNECT, the forged certificate taken as it is; the decrypted answer."""
    with socket.create_connection(("127.0.0.1", proxy_port), timeout=timeout) as raw:
        raw.sendall(f"CONNECT {host}:{port} HTTP/1.1\r\nHost: {host}:{port}\r\n\r\n".encode())
        head = b""
        while not head.endswith(b"\r\n\r\n"):
            byte = raw.recv(1)
            if not byte:
                raise ConnectionError(f"the CONNECT got {head!r}")
            head += byte
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        with context.wrap_socket(raw, server_hostname=host) as tls:
            tls.sendall(f"GET / HTTP/1.1\r\nHost: {host}:{port}\r\nConnection: close\r\n\r\n".encode())
            answer = b""
            try:
                while chunk := tls.recv(65536):
                    answer += chunk
            except (ssl.SSLError, ConnectionResetError):
                pass
            return answer


class BrokenOrigins(ProxyUnderTest):

    def test_each_failed_handshake_of_an_origin_gets_its_page_and_its_reason(self):
        hosts = self.sandbox.root / "hosts"
        hosts.write_text("127.0.0.1 localhost broken.test\n")
        subprocess.run(["mount", "--bind", str(hosts), "/etc/hosts"], check=True)
        self.addCleanup(subprocess.run, ["umount", "/etc/hosts"], check=True)
        self.start(https=True, data_timeout_ms=3000)
        reasons = {}
        for case, (answer, close) in BROKEN_TLS.items():
            with self.subTest(case=case):
                origin = BrokenOrigin(answer, close)
                self.addCleanup(origin.close)
                begun = time.monotonic()
                page = intercepted_get(self.port, "broken.test", origin.port)
                self.assertLess(time.monotonic() - begun, 10)
                self.assertTrue(page.startswith(b"HTTP/1.1 403 Certificate validation failed\r\n"), page[:300])
                reasons[case] = page_reason(page).decode()
                self.assertNotEqual(reasons[case], "", page)
        print("\n" + "\n".join(f"{case}: {reason}" for case, reason in reasons.items()))
        self.assertEqual(len(set(reasons.values())), len(reasons), "each failure has a reason of its own")
        # The proxy may write its last reason a moment after the page went out: wait for the whole log.
        expected = [f"error {html.unescape(reason).splitlines()[0]}" for reason in reasons.values()]
        log = self.logged(r"(?s)connect to server broken\.test FAILED\n.*" + re.escape(expected[-1])).group(0)
        for line in expected:
            self.assertIn(line, log)


# Plain requests through the proxy, one every 10 ms, each on a connection of its own, until the stop file exists;
# prints the milliseconds of each.
PROBE = r"""
import os, socket, sys, time
port, address, stop = int(sys.argv[1]), sys.argv[2], sys.argv[3]
while not os.path.exists(stop):
    begun = time.monotonic()
    with socket.create_connection(("127.0.0.1", port)) as connection:
        connection.sendall(f"GET {address} HTTP/1.1\r\nConnection: close\r\n\r\n".encode())
        answer = b""
        while chunk := connection.recv(65536):
            answer += chunk
    took = (time.monotonic() - begun) * 1000
    print(f"{took:.2f}" if answer.split(b"\r\n")[0].endswith(b" 200 OK") else "failed", flush=True)
    time.sleep(max(0.0, 0.01 - took / 1000))
"""


def forged_handshake(proxy_port, host):
    """The browser's side of an intercepted CONNECT to `host`, up to the end of its handshake."""
    with socket.create_connection(("127.0.0.1", proxy_port), timeout=120) as raw:
        raw.sendall(f"CONNECT {host}:443 HTTP/1.1\r\nHost: {host}:443\r\n\r\n".encode())
        head = b""
        while not head.endswith(b"\r\n\r\n"):
            byte = raw.recv(1)
            if not byte:
                return None
            head += byte
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        with context.wrap_socket(raw, server_hostname=host) as tls:
            return tls.getpeercert(binary_form=True)


def cpu_by_thread_kind(pid):
    """The processor time (clock ticks) that each kind of the process's threads has used, by their names: the workers
    ("Connection pool thread #N", cut to 15 characters), the computation pool and the rest."""
    kinds = {}
    for kind, rest in thread_kinds(pid):
        fields = rest.split()
        kinds[kind] = kinds.get(kind, 0) + int(fields[11]) + int(fields[12])
    return kinds


class FirstForges(ProxyUnderTest):

    def test_the_keys_of_a_hundred_first_forges_are_made_off_the_workers(self):
        site = self.sandbox.root / "site"
        site.mkdir()
        (site / "a.txt").write_text("a")
        origin = serve_folder(self.sandbox, site)
        self.start(https=True)
        stop = self.sandbox.root / "stop"
        timings = self.sandbox.root / "probe.txt"
        with open(timings, "w") as output:
            self.sandbox.start(sys.executable, "-c", PROBE, str(self.port), f"http://127.0.0.1:{origin}/a.txt",
                               str(stop), stdout=output)
        harness.eventually(lambda: len(timings.read_text().split()) > 20, "the probe's first requests")
        certificates = [None] * 100

        def forge(index):
            certificates[index] = forged_handshake(self.port, f"host{index}.forge.test")

        def processor_time(work):
            """The processor time of each kind of thread while the hundred handshakes run at once, and their seconds."""
            before = cpu_by_thread_kind(self.process.pid)
            begun = time.monotonic()
            handshakes = [threading.Thread(target=work, args=(index,)) for index in range(100)]
            for thread in handshakes:
                thread.start()
            for thread in handshakes:
                thread.join()
            took = time.monotonic() - begun
            return {kind: ticks - before.get(kind, 0) for kind, ticks in cpu_by_thread_kind(self.process.pid).items()}, \
                took

        cpu, took = processor_time(forge)
        # The same handshakes again, with their certificates made: what the workers spend on a handshake alone.
        again, _ = processor_time(lambda index: forged_handshake(self.port, f"host{index}.forge.test"))
        time.sleep(0.2)
        stop.write_text("")
        time.sleep(0.2)
        probes = timings.read_text().split()
        self.assertNotIn("failed", probes)
        during = [float(value) for value in probes[20:]]
        print(f"\n100 first forges in {took:.1f} s; {len(during)} probes meanwhile, slowest {max(during):.1f} ms, "
              f"median {sorted(during)[len(during) // 2]:.1f} ms; processor time in ticks: {cpu}; for the same "
              f"handshakes again: {again}")
        self.assertEqual(len(set(certificates)), 100)
        self.assertNotIn(None, certificates)
        self.assertGreater(len(during), 20)
        # The keys are made on the computation pool: the workers, which serve the probes, only shake hands. Made on
        # a worker, they held the probes behind it for 100 ms and more; the benchmark gives that figure beside
        # another build's, which a machine's load can't turn into a false failure here.
        self.assertGreater(cpu.get("Computation", 0), 100, "a hundred keys take a second of processor time at least")
        # What the workers spent beyond the handshakes themselves: a sanitizer makes the workers' own code many times
        # slower, not the library's making of keys.
        self.assertLess(cpu.get("worker", 0) - again.get("worker", 0), cpu["Computation"] / 4)


class GoneTunnels(ProxyUnderTest):

    def test_clients_that_leave_before_their_certificates_are_made_hold_up_no_new_host(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 16384)), hard))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))
        self.start(https=True)
        # What a new host's first handshake costs on this machine now, with the keys made ahead taken.
        begun = time.monotonic()
        for index in range(3):
            self.assertIsNotNone(forged_handshake(self.port, f"before{index}.forge.test"))
        alone = (time.monotonic() - begun) / 3
        before = open_files(self.process.pid)
        held = []
        for index in range(600):
            connection = socket.create_connection(("127.0.0.1", self.port), timeout=120)
            host = f"gone{index}.forge.test"
            connection.sendall(f"CONNECT {host}:443 HTTP/1.1\r\nHost: {host}:443\r\n\r\n".encode())
            held.append(connection)
        time.sleep(3)
        for connection in held:
            connection.close()
        left = time.monotonic()
        certificate = forged_handshake(self.port, "new.forge.test")
        took = time.monotonic() - left
        try:
            harness.eventually(lambda: open_files(self.process.pid) < before + 20, "the descriptors back",
                               limit=2 * cost("time"))
        finally:
            print(f"\na new host's first handshake: {alone:.2f} s alone, {took:.2f} s after 600 clients left before "
                  f"their certificates were made; descriptors: {before} before, {open_files(self.process.pid)} "
                  f"{time.monotonic() - left:.1f} s after they left")
        self.assertIsNotNone(certificate)
        # Queued behind the certificates of the clients that left, it waited 50 s.
        self.assertLess(took, max(cost("time"), 3 * alone))


class SlowOrigins(ProxyUnderTest):

    def test_a_trickled_response_head_is_cut_at_its_deadline(self):
        listener = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(listener.close)

        def trickle():
            connection, _ = listener.accept()
            with connection:
                connection.recv(65536)
                connection.sendall(b"HTTP/1.1 200 OK\r\n")
                for line in range(120):
                    time.sleep(0.5)
                    try:
                        connection.sendall(f"X-Line-{line}: one every half second\r\n".encode())
                    except OSError:
                        return

        threading.Thread(target=trickle, daemon=True).start()
        self.start(response_head_timeout_ms=3000)
        begun = time.monotonic()
        page = raw_exchange(self.port, f"GET http://127.0.0.1:{listener.getsockname()[1]}/ HTTP/1.1\r\n"
                                       "Host: x\r\n\r\n".encode(), timeout=30)
        took = time.monotonic() - begun
        self.assertTrue(page.startswith(b"HTTP/1.1 503 Service Unavailable\r\n"), page[:300])
        self.assertIn(b"3000 ms", page_reason(page))
        self.assertNotIn(b"could not connect", page, "the proxy had connected")
        self.assertGreater(took, 2.5)
        self.assertLess(took, 6)


class FaultyFraming(ProxyUnderTest):

    def test_faulty_framing_is_refused_as_other_malformed_requests_are(self):
        recording = RecordingOrigin()
        self.addCleanup(recording.close)
        heard = recording.heads
        self.start()
        origin = f"127.0.0.1:{recording.port}"
        body = b"5\r\nhello\r\n0\r\n\r\n"
        faulty = {
            "chunked on HTTP/1.0": f"POST http://{origin}/ HTTP/1.0\r\nHost: {origin}\r\n"
                                   "Transfer-Encoding: chunked\r\n\r\n".encode() + body,
            "two Host headers": f"GET http://{origin}/ HTTP/1.1\r\nHost: {origin}\r\nHost: evil.example\r\n\r\n"
                                .encode(),
            "chunked after identity": f"POST http://{origin}/ HTTP/1.1\r\nHost: {origin}\r\n"
                                      "Transfer-Encoding: identity, chunked\r\n\r\n".encode() + body,
            "chunked twice": f"POST http://{origin}/ HTTP/1.1\r\nHost: {origin}\r\n"
                             "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n".encode() + body,
            "user information in a CONNECT target": f"CONNECT evil.example@{origin} HTTP/1.1\r\n"
                                                    f"Host: evil.example@{origin}\r\n\r\n".encode(),
            "percent-encoded user information in a CONNECT target": f"CONNECT evil.example%40{origin} HTTP/1.1\r\n"
                                                                    f"Host: evil.example%40{origin}\r\n\r\n"
                                                                    .encode(),
        }
        for case, request in faulty.items():
            with self.subTest(case=case):
                answer = raw_exchange(self.port, request)
                self.assertTrue(answer.startswith(b"HTTP/1.1 501 Not implemented\r\n")
                                or answer.startswith(b"HTTP/1.0 501 Not implemented\r\n"), answer[:300])
                self.assertIn(b"What we have received seems invalid", answer)
        self.assertEqual(heard, [], "no faulty request reached the origin")
        # The sound forms still pass.
        for request in (f"POST http://{origin}/ HTTP/1.1\r\nHost: {origin}\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
                        .encode() + body,
                        f"POST http://{origin}/ HTTP/1.1\r\nHost: {origin}\r\nTransfer-Encoding: chunked\r\n\r\n"
                        .encode() + body):
            self.assertIn(b" 200 OK", raw_exchange(self.port, request))
        self.assertEqual(len(heard), 2)


# An origin that answers every request of a kept-alive connection with the same small body; several connections at
# once, each on a thread of its own.
KEPT_ALIVE_ORIGIN = r"""
import socket, sys, threading
listener = socket.create_server(("127.0.0.1", 0), backlog=128)
print(listener.getsockname()[1], flush=True)
answer = b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 16\r\n\r\n" + b"k" * 16
def serve(connection):
    pending = b""
    with connection:
        while chunk := connection.recv(65536):
            pending += chunk
            count = pending.count(b"\r\n\r\n")
            if count:
                pending = pending[pending.rindex(b"\r\n\r\n") + 4:]
                connection.sendall(answer * count)
while True:
    connection, _ = listener.accept()
    threading.Thread(target=serve, args=(connection,), daemon=True).start()
"""

# Sends `count` requests for `address` through the proxy on one kept-alive connection, `batch` of them at a time, and
# reads every answer; ends with 1 at the first answer that is not "200 OK", with 2 when the proxy closes.
KEPT_ALIVE_CLIENT = r"""
import socket, sys
port, address, count, batch = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
request = f"GET {address} HTTP/1.1\r\nHost: {address.split('/')[2]}\r\n\r\n".encode()
with socket.create_connection(("127.0.0.1", port)) as connection:
    buffered = b""
    left = count
    while left:
        sent = min(batch, left)
        connection.sendall(request * sent)
        for _ in range(sent):
            while b"\r\n\r\n" not in buffered:
                if not (chunk := connection.recv(65536)):
                    sys.exit(2)
                buffered += chunk
            head, buffered = buffered.split(b"\r\n\r\n", 1)
            if not head.startswith(b"HTTP/1.1 200 OK"):
                sys.exit(1)
            length = int(next(line.split(b":")[1] for line in head.split(b"\r\n")
                              if line.lower().startswith(b"content-length:")))
            while len(buffered) < length:
                if not (chunk := connection.recv(65536)):
                    sys.exit(2)
                buffered += chunk
            buffered = buffered[length:]
        left -= sent
"""


def resident_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        return int(re.search(r"^VmRSS:\s+(\d+) kB", status.read(), re.M).group(1))


class LoggedRequests:
    """Counts the requests that the log files of a folder hold, reading only what was added since the last count."""

    def __init__(self, folder):
        self.folder = folder
        self.read = {}  # path: the offset up to the last whole line read
        self.found = 0

    def count(self):
        for path in self.folder.glob("*.log"):
            with open(path, "rb") as log:
                log.seek(self.read.get(path, 0))
                chunk = log.read()
            whole = chunk[:chunk.rfind(b"\n") + 1]
            self.read[path] = self.read.get(path, 0) + len(whole)
            self.found += len(re.findall(rb"REQ #\d+ - GET ", whole))
        return self.found


class LogMemory(ProxyUnderTest):
    """What the proxy keeps of its log while it writes it: what reached the file need not stay in memory."""
    every_category = ["proxy_api", "api_command", "system_proxy", "https_support", "client_connections",
                      "browserside_request", "browserside_request_headers", "browserside_ssl_handshake",
                      "serverside_request", "serverside_request_headers", "serverside_ssl_handshake",
                      "reusable_server_connections", "data_io", "bypass"]

    def growth(self, address, log_set):
        """Resident memory of a proxy with the categories `log_set` on, once idle after 50,000 kept-alive requests
        and after 150,000 more."""
        self.log_set = log_set
        # Kept alive on both sides and stored within limits, as a configuration that the program writes has it.
        self.start(client_keep_alive_ms=2500, server_keep_alive_ms=5000, server_keep_alive_max_requests=100,
                   max_reusable_connections=128, stored_client_limit=1000, stored_data_limit=268435456,
                   feature_flags="[RUNTIME_FEATURE_SERVER_CONNECTION_KEEP_ALIVE,RUNTIME_FEATURE_HTTPS_INSPECTION]")
        # The log's writer keeps pace with two busy connections: what it has yet to write stays small.
        connections = 2

        def requests(count):
            clients = [self.sandbox.start(sys.executable, "-c", KEPT_ALIVE_CLIENT, str(self.port), address,
                                          str(count // connections), "50") for _ in range(connections)]
            self.assertEqual([client.wait(timeout=600) for client in clients], [0] * connections)

        written = LoggedRequests(self.log_folder)

        def idle(requested):
            # The writer has caught up once every request made so far is in the file: on a busy machine it may stop
            # for seconds with much still to write, which a file that stopped growing took for the end. A connection
            # begun then lets the proxy give back, once it is idle, what the ended work freed.
            if log_set:
                harness.eventually(lambda: written.count() >= requested, f"{requested} requests in the log", limit=300)
            else:
                time.sleep(1)
            self.assertIn(b" 200 OK", raw_exchange(self.port, f"GET {address} HTTP/1.1\r\nConnection: close\r\n\r\n"
                                                              .encode()))
            if log_set:
                harness.eventually(lambda: written.count() >= requested + 1, "the last request in the log", limit=60)
            time.sleep(3)
            return resident_kb(self.process.pid)

        requests(50_000)
        first = idle(50_000)
        requests(150_000)
        last = idle(200_001)
        self.controller.close()
        self.process.terminate()
        self.process.wait(timeout=60)
        return first, last

    def test_kept_alive_requests_with_every_category_logged_keep_the_memory_of_those_without_log(self):
        origin = self.sandbox.start(sys.executable, "-c", KEPT_ALIVE_ORIGIN, stdout=subprocess.PIPE)
        address = f"http://127.0.0.1:{int(origin.stdout.readline())}/k.txt"
        quiet = self.growth(address, [])
        logged = self.growth(address, self.every_category)
        print(f"\nresident memory once idle after 50,000 and after 200,000 kept-alive requests: "
              f"{quiet[0] / 1024:.1f} and {quiet[1] / 1024:.1f} MB without log, "
              f"{logged[0] / 1024:.1f} and {logged[1] / 1024:.1f} MB with every category logged")
        # Every request reached the file, the last ones too.
        self.assertEqual(len(re.findall(r"REQ #\d+ - GET ", self.log_text())), 200_002)
        # The finished connections keep their last exchanges with or without log. Kept, the events of 150,000 requests
        # took 550 MB.
        self.assertLess((logged[1] - logged[0]) - (quiet[1] - quiet[0]), 16 * 1024 * cost("memory"),
                        "the events that are written leave the memory")


def open_files(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def dead_requests(port, count, tunnels=False):
    """Connections to the proxy that each ask for a name never answered, and stay open; their sockets. With `tunnels`
    every second one is a CONNECT."""
    held = []
    for index in range(count):
        connection = socket.create_connection(("127.0.0.1", port), timeout=120)
        host = f"n{index}.dead.test"
        connection.sendall((f"CONNECT {host}:443 HTTP/1.1\r\nHost: {host}:443\r\n\r\n" if tunnels and index % 2
                            else f"GET http://{host}/ HTTP/1.1\r\nHost: {host}\r\n\r\n").encode())
        held.append(connection)
    return held


def read_until_closed(connection, limit=60):
    """What comes until the peer closes, or until `limit` seconds have passed."""
    answer = b""
    deadline = time.monotonic() + limit
    try:
        while time.monotonic() < deadline:
            connection.settimeout(max(deadline - time.monotonic(), 0.01))
            chunk = connection.recv(65536)
            if not chunk:
                break
            answer += chunk
    except OSError:
        pass
    return answer


def scripted_origin(script, dual_stack=False, address=("127.0.0.1", 0)):
    """An origin that runs `script(connection)` for each connection, on a thread of its own; on loopback (`address`),
    or with `dual_stack` on every address of both families. Its listening socket."""
    listener = (socket.create_server(("::", 0), family=socket.AF_INET6, dualstack_ipv6=True) if dual_stack
                else socket.create_server(address))

    def serve():
        while True:
            try:
                connection, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=script, args=(connection,), daemon=True).start()

    threading.Thread(target=serve, daemon=True).start()
    return listener


def answer_ok(connection):
    with connection:
        connection.recv(65536)
        connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")


class SlowNames(ProxyUnderTest):
    """A name server that answers some names at once and never answers others."""

    def quick_origin(self):
        site = self.sandbox.root / "site"
        site.mkdir(exist_ok=True)
        (site / "a.txt").write_text("a")
        return serve_folder(self.sandbox, site)

    def timed_get(self, address):
        begun = time.monotonic()
        answer = raw_exchange(self.port, f"GET {address} HTTP/1.1\r\nConnection: close\r\n\r\n".encode(), timeout=120)
        return answer, time.monotonic() - begun

    def test_a_name_answered_at_once_waits_for_no_dead_lookup_and_every_lookup_ends_by_the_resolvers_time_out(self):
        asked = private_name_server(self.sandbox, 0, {"quick.test": ["127.0.0.1"]}, "options attempts:1 timeout:4")
        origin = self.quick_origin()
        self.start()
        begun = time.monotonic()
        held = dead_requests(self.port, 50)
        harness.eventually(lambda: asked.read_text().count(".dead.test") >= 8, "the first dead lookups")
        answer, waited = self.timed_get(f"http://quick.test:{origin}/a.txt")
        ended = []
        for connection in held:
            page = read_until_closed(connection)
            ended.append(time.monotonic() - begun)
            connection.close()
            self.assertTrue(page.startswith(b"HTTP/1.1 503 "), page[:300])
            self.assertIn(b"Temporary failure in name resolution", page_reason(page))
        print(f"\nquick.test behind 50 lookups never answered: {waited * 1000:.0f} ms; the 50 ended after "
              f"{min(ended):.1f} to {max(ended):.1f} s (the resolver gives up after 4 s)")
        self.assertTrue(answer.split(b"\r\n")[0].endswith(b" 200 OK"), answer[:300])
        self.assertLess(waited, 0.5)
        # Each lookup ends by the resolver's own time-out, all of them at once.
        self.assertLess(max(ended), 4 + 3)

    def test_names_resolve_as_the_system_resolves_them(self):
        table = {"v4.test": ["127.0.0.1"], "v6.test": ["::1"], "both.test": ["127.0.0.1", "::1"],
                 "short.search.test": ["127.0.0.1"], "quick.test": ["127.0.0.1"]}
        private_name_server(self.sandbox, 0, table, "search search.test\noptions attempts:1 timeout:2",
                            hosts="127.0.0.1 hosts-v4.test\n::1 hosts-v6.test\n")
        listener = scripted_origin(answer_ok, dual_stack=True)
        self.addCleanup(listener.close)
        port = listener.getsockname()[1]
        self.start()
        for name in ("hosts-v4.test", "hosts-v6.test", "v4.test", "v6.test", "both.test", "short", "nosuch.test"):
            with self.subTest(name=name):
                try:
                    system = {entry[0] for entry in socket.getaddrinfo(name, port, type=socket.SOCK_STREAM)}
                except socket.gaierror:
                    system = set()
                answer, _ = self.timed_get(f"http://{name}:{port}/")
                status = answer.split(b"\r\n")[0]
                self.assertEqual(status.endswith(b" 200 OK"), bool(system), (system, answer[:300]))
                if not system:
                    self.assertTrue(status.endswith(b" 404 No such domain"), answer[:300])

    def test_names_that_only_another_source_of_the_system_knows_resolve_through_the_systems_lookup(self):
        """nsswitch.conf names a source beside the hosts file and the name servers (the tests' own module, as the
        machine's own name or multicast names would be): the names that no name server knows are asked of it."""
        bind_file(self.sandbox, "/etc/nsswitch.conf", "hosts: files dns zorvtest\n")
        self.sandbox.env["LD_LIBRARY_PATH"] = str(harness.BUILD_DIR / "tests" / "nss")
        private_name_server(self.sandbox, 0, {"served.test": ["127.0.0.1"]}, "options attempts:1 timeout:2")
        listener = scripted_origin(answer_ok)
        self.addCleanup(listener.close)
        port = listener.getsockname()[1]
        self.start()
        for name, status in (("web.nss.test", b" 200 OK"), ("served.test", b" 200 OK"),
                             ("nosuch.test", b" 404 No such domain")):
            with self.subTest(name=name):
                answer, _ = self.timed_get(f"http://{name}:{port}/")
                self.assertTrue(answer.split(b"\r\n")[0].endswith(status), answer[:300])

    def test_a_first_server_that_refuses_or_cannot_be_reached_costs_a_new_name_what_it_costs_the_systems_lookup(self):
        """The resolver file names a server that fails at once, then the one that answers; each of its failures."""
        refusing = loopback_address()
        self.sandbox.start(sys.executable, "-c", NAME_SERVER, refusing, "0", os.devnull, "{}", "refuse",
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        first = {"answers port unreachable": loopback_address(),  # nothing listens there
                 "cannot be sent to": "255.255.255.255",  # a broadcast, which a plain socket may not send
                 "answers REFUSED": refusing}
        names = [f"n{index}.new.test" for index in range(6 * len(first))]
        # A wait out of the first server's time-out would show.
        private_name_server(self.sandbox, 0, {name: ["127.0.0.1"] for name in names}, "options attempts:1 timeout:5",
                            ahead=[first["answers port unreachable"]])
        listener = scripted_origin(answer_ok)
        self.addCleanup(listener.close)
        port = listener.getsockname()[1]
        self.start()
        resolver_file = pathlib.Path("/etc/resolv.conf").read_text()
        for index, (failure, address) in enumerate(first.items()):
            with self.subTest(first_server=failure):
                bind_file(self.sandbox, "/etc/resolv.conf",
                          re.sub(r"^nameserver \S+", f"nameserver {address}", resolver_file, count=1))
                mine = names[index * 6:index * 6 + 6]
                system = proxy = 0.0
                for name in mine[:3]:
                    begun = time.monotonic()
                    socket.getaddrinfo(name, port, type=socket.SOCK_STREAM)
                    system += time.monotonic() - begun
                for name in mine[3:]:
                    answer, took = self.timed_get(f"http://{name}:{port}/")
                    self.assertTrue(answer.split(b"\r\n")[0].endswith(b" 200 OK"), answer[:300])
                    proxy += took
                print(f"\nthree new names behind a first server that {failure}: {system * 1000:.0f} ms by the "
                      f"system's lookup, {proxy * 1000:.0f} ms through the proxy")
                # The proxy's time includes its exchanges with the origin.
                self.assertLess(proxy, 1.2 * system + 0.5)

    def test_a_host_whose_stored_address_stopped_answering_is_looked_up_again(self):
        """The name moves to another address, and its old one refuses connections: the stored entry, kept for the
        cache's lifetime, would give error pages until that ends."""
        def origin_on(address):
            def answer_address(connection):
                with connection:
                    connection.recv(65536)
                    connection.sendall(f"HTTP/1.1 200 OK\r\nContent-Length: {len(address)}\r\n"
                                       f"Connection: close\r\n\r\n{address}".encode())

            listener = scripted_origin(answer_address, address=(address, port))
            self.addCleanup(listener.close)
            return listener

        old, new = loopback_address(), loopback_address()
        port = free_port()
        first = origin_on(old)
        private_name_server(self.sandbox, 0, {"moving.test": [old]}, "options attempts:1 timeout:2")
        self.start(domain_name_cache_duration_sec=7200)
        answer, _ = self.timed_get(f"http://moving.test:{port}/")
        self.assertTrue(answer.endswith(f"\r\n\r\n{old}".encode()), answer[:300])
        # Its accepting thread would keep a closed listener open.
        first.shutdown(socket.SHUT_RDWR)
        first.close()
        origin_on(new)
        # The name server now gives the new address.
        private_name_server(self.sandbox, 0, {"moving.test": [new]}, "options attempts:1 timeout:2")
        for _ in range(2):
            answer, _ = self.timed_get(f"http://moving.test:{port}/")
            self.assertTrue(answer.endswith(f"\r\n\r\n{new}".encode()), answer[:300])

    def test_clients_that_leave_take_their_lookups_and_descriptors_with_them(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 16384)), hard))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))
        # A second attempt 5 s after the first: a lookup that nobody waits for any more makes none. The lookups give
        # up after 10 s, long after their clients left.
        asked = private_name_server(self.sandbox, 0, {"quick.test": ["127.0.0.1"]}, "options attempts:2 timeout:5")
        origin = self.quick_origin()
        self.start()
        before = open_files(self.process.pid)
        held = dead_requests(self.port, 2000, tunnels=True)
        harness.eventually(lambda: asked.read_text().count(".dead.test") >= 8, "the first dead lookups")
        first_asked = time.monotonic()
        waiting = harness.eventually(lambda: (count := open_files(self.process.pid)) >= before + 2000 and count,
                                     "the 2,000 connections in the proxy")
        for connection in held:
            connection.close()
        left = time.monotonic()
        try:
            harness.eventually(lambda: open_files(self.process.pid) < before + 20, "the descriptors back", limit=4)
        finally:
            back = open_files(self.process.pid)
            print(f"\ndescriptors: {before} before, {waiting} with 2,000 clients waiting for their lookups, {back} "
                  f"{time.monotonic() - left:.1f} s after they left")
        queries = asked.read_text().count(".dead.test")
        time.sleep(max(0.0, first_asked + 6 - time.monotonic()))
        answer, waited = self.timed_get(f"http://quick.test:{origin}/a.txt")
        print(f"the name server was asked {queries} times for the 2,000 names, and then "
              f"{asked.read_text().count('.dead.test') - queries} times; a new name answered in {waited * 1000:.0f} ms")
        self.assertEqual(asked.read_text().count(".dead.test"), queries, "the lookups were dropped")
        self.assertTrue(answer.split(b"\r\n")[0].endswith(b" 200 OK"), answer[:300])
        self.assertLess(waited, 0.5)


def read_head(connection):
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = connection.recv(65536)
        if not chunk:
            break
        head += chunk
    return head


def endless_early_hints(connection):
    with connection:
        read_head(connection)
        try:
            while True:
                connection.sendall(b"HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n")
                time.sleep(0.2)
        except OSError:
            return


def early_hints_flood(connection):
    with connection:
        read_head(connection)
        hints = b"HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n" * 500
        try:
            while True:
                connection.sendall(hints)
        except OSError:
            return


def early_hints_in_two_reads(connection):
    with connection:
        read_head(connection)
        connection.sendall(b"HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n")
        time.sleep(1.5)
        connection.sendall(b"\r\n")
        time.sleep(2.5)
        connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")
        time.sleep(1)


def continue_then_slow_answer(connection):
    with connection:
        head = read_head(connection)
        connection.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
        body = head.split(b"\r\n\r\n", 1)[1]
        while len(body) < 60:
            chunk = connection.recv(65536)
            if not chunk:
                return
            body += chunk
        time.sleep(1)
        connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")
        time.sleep(1)


class InterimHeads(ProxyUnderTest):

    def exchange(self, script, upload=None):
        """A request through the proxy to an origin that answers with `script`; the heads that came back in the
        order they came, and the seconds the answer took. An `upload` of 60 bytes is sent a tenth at a time, 0.5 s
        apart, after a head that expects 100 Continue."""
        origin = scripted_origin(script)
        self.addCleanup(origin.close)
        target = f"127.0.0.1:{origin.getsockname()[1]}"
        begun = time.monotonic()
        with socket.create_connection(("127.0.0.1", self.port), timeout=60) as connection:
            if upload is None:
                connection.sendall(f"GET http://{target}/ HTTP/1.1\r\nHost: {target}\r\n\r\n".encode())
            else:
                connection.sendall(f"POST http://{target}/ HTTP/1.1\r\nHost: {target}\r\nContent-Length: 60\r\n"
                                   "Expect: 100-continue\r\n\r\n".encode())
                for part in range(0, 60, 6):
                    time.sleep(0.5)
                    connection.sendall(upload[part:part + 6])
            answer = read_until_closed(connection, limit=30)
        took = time.monotonic() - begun
        heads = re.findall(rb"HTTP/1\.1 (\d{3}) [^\r\n]*\r\n", answer)
        return [int(status) for status in heads], answer, took

    def test_interim_heads_are_bounded_and_the_final_head_after_them_still_arrives(self):
        self.start(response_head_timeout_ms=2000, forwarded_connect_timeout_ms=5000)
        heads, answer, took = self.exchange(endless_early_hints)
        print(f"\nan origin sending 103 forever: {heads.count(103)} heads of 103 relayed, then "
              f"{heads[-1] if heads else None} after {took:.1f} s")
        self.assertIn(103, heads)
        self.assertEqual(heads[-1], 503, answer[-600:])
        self.assertIn(b"interim", page_reason(answer))
        self.assertLess(took, 5 + 2 + 3)
        # As fast as the origin can send them, they were relayed until that time was up: gigabytes of them.
        heads, answer, took = self.exchange(early_hints_flood)
        print(f"an origin flooding 103: {heads.count(103)} heads of 103 relayed, then "
              f"{heads[-1] if heads else None} after {took:.1f} s")
        self.assertLessEqual(heads.count(103), 100)
        self.assertEqual(heads[-1], 503, answer[-600:])
        self.assertIn(b"interim", page_reason(answer))
        heads, answer, took = self.exchange(early_hints_in_two_reads)
        self.assertEqual(heads, [103, 200], answer[-600:])
        self.assertTrue(answer.endswith(b"\r\n\r\nok"), answer[-300:])
        heads, answer, took = self.exchange(continue_then_slow_answer, upload=b"u" * 60)
        self.assertEqual((heads[0], heads[-1]), (100, 200), answer[-600:])
        self.assertTrue(answer.endswith(b"\r\n\r\nok"), answer[-300:])
        self.assertGreater(took, 5, "the upload took longer than a head may")


if __name__ == "__main__":
    unittest.main()
