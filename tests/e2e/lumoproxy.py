"""The proxy program as a built binary, driven by a controller made of Python's standard library."""
import ctypes
import hashlib
import hmac
import json
import os
import pathlib
import select
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest

from tests.support import harness

SHARED_NAME = "{E0EADC28-7B41-46CF-A6EE-C2124FCE8682}"
PROXY = harness.program("lumoproxy")
PING, SHUTDOWN, STARTSTOP, SETTINGS, CLIENTS, PEEK, PURGE, RUNTIME, FIND, CA = range(10)
SUCCESS, INVALID_PARAMETER, INVALID_DATA, INVALID_SIGNATURE = 1, 3, 4, 5


def setUpModule():
    """The proxy is single per user through its shared memory: give these tests a /dev/shm of their own, so that
    other runs of the same user's proxy neither disturb them nor get disturbed."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(0x00020000) != 0:  # CLONE_NEWNS
        raise OSError(ctypes.get_errno(), "unshare of the mount namespace")
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/dev/shm"], check=True)


def proxy_folder(sandbox):
    return sandbox.home / ".local/share/Zorv/Zorv Downloader/6/proxy"


def shared_state(sandbox):
    """The runtime state published in the shared memory, or None while there is none."""
    digest = hashlib.md5(("sharedmem_" + SHARED_NAME).encode()).hexdigest()[:16]
    path = pathlib.Path(f"/dev/shm/{digest}.{os.getuid()}")
    # The proxy writes the block under a lock that this reader does not take: a read that meets a write is read again.
    for _ in range(200):
        try:
            block = path.read_bytes()
        except FileNotFoundError:
            return None
        if len(block) < 64:
            return None  # made, but not sized yet
        (size,) = struct.unpack_from("<Q", block, 56)
        if not size:
            return None
        try:
            return json.loads(block[64:64 + size])
        except ValueError:
            time.sleep(0.01)
    raise AssertionError("the runtime state never read whole")


class Controller:
    """One control connection, signing with the user's key."""

    def __init__(self, port, key):
        self.key = key
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=30)

    def close(self):
        self.socket.close()

    def frame(self, opcode, params=(0,) * 6, data=b"", key=None, tag=7, data_key=None, length=None):
        key = key or self.key
        head = struct.pack("<QQBBBB7I", 0, tag, opcode, 0, 1, 1, *params, len(data) if length is None else length)
        data_signature = hmac.new(data_key or key, data, "md5").digest() if data else bytes(16)
        return head + hmac.new(key, head, "md5").digest() + data_signature

    def send(self, opcode, params=(0,) * 6, data=b"", **options):
        self.socket.sendall(self.frame(opcode, params, data, **options) + data)

    def receive(self):
        head = self.read(80)
        fields = struct.unpack_from("<QQBBBB7I", head)
        assert hmac.compare_digest(head[48:64], hmac.new(self.key, head[:48], "md5").digest())
        data = self.read(fields[-1])
        return {"tag": fields[1], "opcode": fields[2], "result": fields[3], "params": fields[6:12]}, data

    def command(self, opcode, params=(0,) * 6, data=b"", **options):
        self.send(opcode, params, data, **options)
        return self.receive()

    def ping_until_answered(self):
        """Sends pings until one is answered (the proxy drops what arrives while it resynchronises); its tag."""
        for tag in range(2, 100):
            self.send(PING, tag=tag)
            self.socket.settimeout(0.5)
            try:
                reply, _ = self.receive()
                return reply["tag"]
            except TimeoutError:
                continue
            finally:
                self.socket.settimeout(30)
        raise AssertionError("no ping was answered")

    def send_until_closed(self, frame):
        """Sends `frame` again and again, paced, until the proxy closes the connection; whether it did."""
        for _ in range(2000):
            try:
                self.socket.sendall(frame)
            except (BrokenPipeError, ConnectionResetError):
                return True
            readable, _, _ = select.select([self.socket], [], [], 0.01)
            if readable:
                try:
                    if self.socket.recv(1) == b"":
                        return True
                except ConnectionResetError:
                    return True
        return False

    def read(self, size):
        data = b""
        while len(data) < size:
            chunk = self.socket.recv(size - len(data))
            if not chunk:
                raise ConnectionError("the proxy closed the connection")
            data += chunk
        return data


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def connectable(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=5).close()
        return True
    except OSError:
        return False


class RecordingOrigin:
    """A loopback origin that answers every request with 200 and keeps each request head as it arrived, each connection
    on a thread of its own; a subclass answers in its own way through `answer`."""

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


def raw_exchange(port, request, timeout=30):
    """Sends `request` to the proxy as it stands and returns all that comes back until the proxy closes."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as connection:
        connection.sendall(request)
        answer = b""
        while chunk := connection.recv(65536):
            answer += chunk
        return answer


def serve_folder(sandbox, folder, certificate=None):
    """Serves `folder` over HTTP, or HTTPS with a certificate and key file; the port."""
    port = free_port()
    script = ("import http.server, ssl, sys, functools\n"
              "handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[2])\n"
              "server = http.server.ThreadingHTTPServer(('127.0.0.1', int(sys.argv[1])), handler)\n"
              "if len(sys.argv) > 3:\n"
              "    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
              "    context.load_cert_chain(sys.argv[3])\n"
              "    server.socket = context.wrap_socket(server.socket, server_side=True)\n"
              "server.serve_forever()\n")
    arguments = [sys.executable, "-c", script, str(port), str(folder)] + ([str(certificate)] if certificate else [])
    sandbox.start(*arguments, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    harness.eventually(lambda: connectable(port), "the web server")
    return port


def self_signed(sandbox, host, *others):
    """A certificate for `host` (and the host names `others`) signed by itself: the file with key and certificate, and
    the certificate alone."""
    pem = sandbox.root / f"{host}.pem"
    certificate = sandbox.root / f"{host}.crt"
    names = ",".join(f"DNS:{name}" for name in (host, *others))
    made = sandbox.run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", f"/CN={host}",
                       "-addext", f"subjectAltName={names}", "-keyout", str(pem), "-out", str(certificate))
    if made.returncode != 0:
        raise AssertionError(made.stderr)
    pem.write_bytes(pem.read_bytes() + certificate.read_bytes())
    return pem, certificate


def start_proxy(sandbox, *arguments, stdout=subprocess.DEVNULL, wrapper=(), program=PROXY, **config):
    """Starts the proxy (the built one, or `program`) with a configuration of its own and waits for its runtime
    state. A `wrapper` (such as prlimit with its options) runs the proxy in its own process, through exec."""
    values = {"config_version": 1, "config_tag": "ZORV PROXY CONFIGURATION", "command_port": 0,
              "listen_list": [{"addr": "127.0.0.1", "port": free_port()}], "command_accept_timeout": 60000}
    values.update(config)
    path = sandbox.root / "lumoproxy.conf"
    path.write_text(json.dumps(values))
    process = sandbox.start(*wrapper, program, "-cf", str(path), *arguments, stdout=stdout)

    def published():
        if process.poll() is not None:
            raise AssertionError(f"the proxy ended with {process.returncode} before it published its state")
        state = shared_state(sandbox)
        return state if state and state.get("binary_pid") == process.pid and "api_port" in state else None

    state = harness.eventually(published, "the runtime state")
    key = (proxy_folder(sandbox) / "api.key").read_bytes()
    return process, state, key


def gsettings(sandbox, *arguments):
    return sandbox.run("gsettings", *arguments, timeout=30).stdout.decode()


class ProxyProgram(unittest.TestCase):
    def setUp(self):
        self.sandbox = self.enterContext(harness.Sandbox())

    def controller(self, state, key):
        controller = Controller(int(state["api_port"]), key)
        self.addCleanup(controller.close)
        return controller

    def test_version_switches_answer_before_anything_is_touched(self):
        for switch, expected in (("-v", b"6."), ("--version", b"6."), ("-vp", b"69"), ("--zorvpid", b"69")):
            with self.subTest(switch=switch):
                result = self.sandbox.run(PROXY, "-cf", "x", switch)
                self.assertEqual(result.returncode, 0)
                self.assertTrue(result.stdout.startswith(expected), result.stdout)
                self.assertFalse(result.stdout.endswith(b"\n"))
        self.assertFalse(proxy_folder(self.sandbox).exists())

    def test_second_instance_ends_with_10037_and_leaves_the_first_alone(self):
        port = free_port()
        first, state, key = start_proxy(self.sandbox, listen_list=[{"addr": "127.0.0.1", "port": port}])
        controller = self.controller(state, key)
        reply, _ = controller.command(STARTSTOP, (1, 2, 0, 0, 0, 0))
        self.assertEqual(reply["params"][1], 2)
        switched = gsettings(self.sandbox, "list-recursively", "org.gnome.system.proxy")
        second = self.sandbox.run(PROXY, timeout=60)
        self.assertEqual(second.returncode, 10037 & 0xFF)
        self.assertEqual(shared_state(self.sandbox)["binary_pid"], first.pid)
        self.assertEqual(gsettings(self.sandbox, "list-recursively", "org.gnome.system.proxy"), switched)
        reply, _ = controller.command(PING)
        self.assertEqual((reply["result"], reply["params"][0]), (SUCCESS, 2))

    def test_the_next_start_repairs_what_a_killed_proxy_left(self):
        schema = "org.gnome.system.proxy"
        gsettings(self.sandbox, "set", schema, "mode", "auto")
        before = gsettings(self.sandbox, "list-recursively", schema)
        port = free_port()
        process, state, key = start_proxy(self.sandbox, listen_list=[{"addr": "127.0.0.1", "port": port}])
        controller = self.controller(state, key)
        reply, _ = controller.command(STARTSTOP, (1, 2, 0, 0, 0, 0))
        self.assertEqual(reply["params"][1], 2)
        self.assertNotEqual(gsettings(self.sandbox, "list-recursively", schema), before)
        process.kill()
        process.wait(timeout=60)
        self.assertNotEqual(gsettings(self.sandbox, "list-recursively", schema), before)
        start_proxy(self.sandbox, listen_list=[{"addr": "127.0.0.1", "port": port}])
        self.assertEqual(gsettings(self.sandbox, "list-recursively", schema), before)
        self.assertFalse((proxy_folder(self.sandbox) / "system_proxy.saved.json").exists())

    def test_only_holders_of_the_key_are_obeyed(self):
        process, state, key = start_proxy(self.sandbox, data_timeout_ms=1000)
        wrong = bytes(16)
        controller = self.controller(state, key)
        reply, _ = controller.command(PING, tag=4242)
        self.assertEqual((reply["result"], reply["tag"]), (SUCCESS, 4242))
        # A wrong key gets no answer, and what came with it is drained; a later good header is answered.
        controller.send(PING, key=wrong, tag=1)
        self.assertGreater(controller.ping_until_answered(), 1)
        # Altered data is refused and changes nothing.
        altered = json.dumps({"config_version": 1, "config_tag": "ZORV PROXY CONFIGURATION", "command_port": 1})
        reply, _ = controller.command(SETTINGS, (2, 0, 0, 0, 0, 0), altered.encode(), data_key=wrong)
        self.assertEqual(reply["result"], INVALID_SIGNATURE)
        reply, data = controller.command(SETTINGS, (1, 0, 0, 0, 0, 0))
        self.assertEqual(json.loads(data.decode("utf-8-sig"))["command_port"], 0)
        # Bad headers in a row end that connection as rogue (what arrives during a resync is dropped unread, so
        # they keep coming until the proxy hangs up); the next controller is served.
        self.assertTrue(controller.send_until_closed(controller.frame(PING, key=wrong)))
        # An intruder that sends nothing loses the slot after the data time-out.
        intruder = self.controller(state, key)
        self.assertEqual(intruder.socket.recv(1), b"")
        reply, _ = self.controller(state, key).command(PING)
        self.assertEqual(reply["result"], SUCCESS)
        self.assertIsNone(process.poll())

    def test_every_valid_header_gets_one_reply(self):
        _, state, key = start_proxy(self.sandbox)
        controller = self.controller(state, key)
        unsupported = 0
        for opcode, params, data, expected in (
                (CA, (1, 0, 0, 0, 0, 0), b"", unsupported),
                (42, (0,) * 6, b"ignored", unsupported),
                (FIND, (0,) * 6, b"{}", INVALID_DATA),
                (FIND, (1, 0, 0, 0, 0, 0), b'["(unclosed"]', INVALID_DATA),
                (SETTINGS, (2, 0, 0, 0, 0, 0), b"not json", INVALID_DATA),
                (STARTSTOP, (7, 0, 0, 0, 0, 0), b"", INVALID_PARAMETER),
                (PURGE, (9, 0, 0, 0, 0, 0), b"", unsupported),
                (PEEK, (12345, 0, 1, 0, 10, 0), b"", 6),
                (FIND, (0,) * 6, b'["http://nowhere.invalid/"]', SUCCESS),
                (CA, (0, 0, 0, 0, 0, 0), b"", SUCCESS)):
            with self.subTest(opcode=opcode, params=params):
                reply, _ = controller.command(opcode, params, data, tag=opcode + 1000)
                self.assertEqual((reply["result"], reply["tag"]), (expected, opcode + 1000))
        # Data beyond 16 MiB marks the controller as rogue; the next one is served.
        controller.socket.sendall(controller.frame(PING, length=16 * 1024 * 1024 + 1))
        self.assertEqual(controller.socket.recv(1), b"")
        reply, _ = self.controller(state, key).command(PING)
        self.assertEqual(reply["result"], SUCCESS)

    def test_the_command_log_tells_each_step_and_the_serving_thread_is_named(self):
        folder = self.sandbox.root / "log"
        process, state, key = start_proxy(self.sandbox, log_dir=str(folder), log_set=["api_command"])

        def thread_names():
            names = set()
            for task in pathlib.Path(f"/proc/{process.pid}/task").iterdir():
                try:
                    names.add((task / "comm").read_text().strip())
                except (FileNotFoundError, ProcessLookupError):
                    pass  # a thread that ended meanwhile
            return names

        controller = self.controller(state, key)
        controller.command(PING)
        self.assertIn("Api Server", thread_names())
        # Only the serving thread has that name: the program keeps its own, as ps, top and pgrep show it.
        found = subprocess.run(["pgrep", "-x", "lumoproxy"], capture_output=True, text=True).stdout.split()
        self.assertIn(str(process.pid), found)
        for opcode, params, data in ((STARTSTOP, (2, 5, 0, 0, 0, 0), b""), (SETTINGS, (1, 0, 0, 0, 0, 0), b""),
                                     (CLIENTS, (3, 0, 0, 0, 0, 0), b""), (PURGE, (0, 0, 0, 0, 0, 0), b""),
                                     (FIND, (0, 0, 0, 0, 0, 0), b'["http://nowhere.invalid/"]')):
            controller.command(opcode, params, data)
        controller.command(42, (1, 2, 3, 4, 5, 6))
        controller.send(PING, key=bytes(16))
        time.sleep(0.5)
        controller.ping_until_answered()
        # A list of two uids is announced and half of it sent before the controller leaves.
        controller.socket.sendall(controller.frame(PURGE, (4, 0, 0, 0, 0, 0), length=8) + b"abcd")
        controller.close()
        harness.eventually(lambda: "Api Server" not in thread_names(), "the main thread's own name back")
        lines = ["proxy_command_ping received", "reply result: sent", "proxy command unsupported received",
                 "command opcode: 42, data length 0", "param1: 1", "param2: 2", "param3: 3", "param4: 4", "param5: 5",
                 "param6: 6", "invalid proxy command (signature mismatch).", "resync: 0 bytes drained",
                 "purge mode list (4): failed to receive list of 2 items (8 bytes)", "replied with 0 bytes of data",
                 "Success: yes", "success: sent"]

        def written():
            text = "".join(path.read_text(encoding="utf-8-sig") for path in folder.glob("*.log"))
            return text if all(line in text for line in lines) else None

        try:
            text = harness.eventually(written, "the command lines in the log", limit=10)
        except AssertionError:
            text = "".join(path.read_text(encoding="utf-8-sig") for path in folder.glob("*.log"))
            self.assertEqual([line for line in lines if line not in text], [], text[-3000:])
        self.assertNotIn("resync: drained 0 bytes", text)
        # The answer comes after what each command did; the restore of the start's settings says nothing.
        self.assertEqual(text.count("success: sent"), 3, text[-3000:])
        self.assertNotIn("system proxy command: [restore to initial settings]", text)

    def test_runtime_state_is_ascii_and_holds_no_secret(self):
        _, state, key = start_proxy(self.sandbox, ca_password="s3cret", log_set=["proxy_api"],
                                    forward_infos=[{"host": "x", "auth_password": "hidden"}])
        reply, data = self.controller(state, key).command(RUNTIME)
        self.assertEqual((reply["result"], reply["params"][0]), (SUCCESS, 1))
        text = data.decode("ascii")
        document = json.loads(text)
        self.assertEqual(document["api_port"], state["api_port"])
        self.assertNotIn("s3cret", text)
        self.assertNotIn("hidden", text)
        self.assertEqual(document["ca_password"], "")
        self.assertFalse(document["https_support"])
        self.assertEqual(document["trusted_cas_file"], "")

    def test_start_stop_and_start_again(self):
        port = free_port()
        _, state, key = start_proxy(self.sandbox, listen_list=[{"addr": "127.0.0.1", "port": port}])
        controller = self.controller(state, key)
        for action, expected in ((1, 2), (2, 2), (0, 0), (1, 2)):
            reply, _ = controller.command(STARTSTOP, (action, 0, 0, 0, 0, 0))
            self.assertEqual((reply["result"], reply["params"][0]), (SUCCESS, expected), action)
        with socket.create_connection(("127.0.0.1", port), timeout=10):
            pass
        self.assertEqual(shared_state(self.sandbox)["proxy_state"], 2)
        for params, data, expected in (((3, 0, 0, 0, 0, 0), b"", INVALID_PARAMETER),
                                       ((2, 0, 0, 0, 0, 0), b"{not json", INVALID_DATA),
                                       ((0, 0, 0, 0, 0, 0), b"", SUCCESS)):
            reply, _ = controller.command(STARTSTOP, params, data)
            self.assertEqual(reply["result"], expected, params)
        self.assertRaises(OSError, socket.create_connection, ("127.0.0.1", port), timeout=10)

    def test_listeners_that_cannot_bind_give_the_error_state(self):
        with socket.socket() as busy:
            busy.bind(("127.0.0.1", 0))
            busy.listen()
            port = busy.getsockname()[1]
            _, state, key = start_proxy(self.sandbox, listen_list=[{"addr": "127.0.0.1", "port": port}])
            controller = self.controller(state, key)
            for _ in range(2):
                reply, _ = controller.command(STARTSTOP, (1, 0, 0, 0, 0, 0))
                self.assertEqual(reply["params"][0], 4)

    def test_the_program_ends_without_a_controller_or_when_told(self):
        # Its standard output closed, it still ends normally.
        process, _, _ = start_proxy(self.sandbox, stdout=subprocess.PIPE, command_accept_timeout=300)
        process.stdout.close()
        self.assertEqual(process.wait(timeout=60), 0)
        # A signal ends a proxy that waits for its first controller, long before the accept time-out.
        process, _, _ = start_proxy(self.sandbox, command_accept_timeout=3_600_000)
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=60), 0)
        process, state, key = start_proxy(self.sandbox)
        reply, _ = self.controller(state, key).command(SHUTDOWN, (1, 0, 0, 0, 0, 0))
        self.assertEqual(reply["result"], SUCCESS)
        reply, _ = self.controller(state, key).command(SHUTDOWN, (4, 0, 0, 0, 0, 0))
        self.assertEqual(reply["result"], SUCCESS)
        self.assertEqual(process.wait(timeout=60), 0)

    def test_every_run_writes_a_log_of_its_own(self):
        folder = self.sandbox.root / "proxy-log"
        for _ in range(2):
            process, _, _ = start_proxy(self.sandbox, log_dir=str(folder), log_file="lumoproxy.log")
            process.send_signal(signal.SIGTERM)
            self.assertEqual(process.wait(timeout=60), 0)
        logs = sorted(folder.glob("*"))
        self.assertEqual(len(logs), 2, logs)
        for log in logs:
            self.assertRegex(log.name, r"^lumoproxy\.\d{8}\.\d{6}\.\d{3}\.log$")
            text = log.read_text(encoding="utf-8-sig")
            self.assertIn(f":std_log={log}\n", text)
            self.assertRegex(text, r"\n\S+ Group {11}System proxy\n")
            for line in ("Log session start", "Kernel version: ", "Supported instruction set: ",
                         "Total Physical Memory : ", "Log session stop after"):
                self.assertIn(line, text)

    def test_a_busy_control_port_ends_with_10037(self):
        with socket.socket() as busy:
            busy.bind(("127.0.0.1", 0))
            busy.listen()
            result = self.sandbox.run(PROXY, "-li", "127.0.0.1", "-ap", str(busy.getsockname()[1]), timeout=60)
        self.assertEqual(result.returncode, 10037 & 0xFF)

    def test_signals_restore_the_system_proxy(self):
        schema = "org.gnome.system.proxy"
        gsettings(self.sandbox, "set", schema, "mode", "manual")
        gsettings(self.sandbox, "set", schema + ".http", "host", "127.0.0.1")
        gsettings(self.sandbox, "set", schema + ".http", "port", "3128")
        before = gsettings(self.sandbox, "list-recursively", schema)
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=number):
                port = free_port()
                process, state, key = start_proxy(self.sandbox, listen_list=[{"addr": "127.0.0.1", "port": port}])
                controller = Controller(int(state["api_port"]), key)
                reply, _ = controller.command(STARTSTOP, (1, 2, 0, 0, 0, 0), json.dumps(
                    {"proxy_bypass": ["example.invalid"]}).encode())
                self.assertEqual(reply["params"][1], 2, "the system proxy points at the proxy")
                self.assertIn(f"{schema}.http port {port}", gsettings(self.sandbox, "list-recursively", schema))
                process.send_signal(number)
                self.assertEqual(process.wait(timeout=60), 0)
                controller.close()
                self.assertEqual(gsettings(self.sandbox, "list-recursively", schema), before)

    def test_curl_through_the_proxy_and_the_client_list(self):
        folder = self.sandbox.root / "site"
        folder.mkdir()
        body = os.urandom(300_000)
        (folder / "clip.bin").write_bytes(body)
        site_port = free_port()
        self.sandbox.start(sys.executable, "-m", "http.server", "--bind", "127.0.0.1", str(site_port),
                           "--directory", str(folder), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        harness.eventually(lambda: connectable(site_port), "the web server")
        port = free_port()
        _, state, key = start_proxy(self.sandbox, listen_list=[{"addr": "127.0.0.1", "port": port}],
                                    log_set=["api_command"])
        controller = self.controller(state, key)
        reply, _ = controller.command(STARTSTOP, (1, 0, 0, 0, 0, 0))
        self.assertEqual(reply["params"][0], 2)
        address = f"http://127.0.0.1:{site_port}/clip.bin"
        fetched = self.sandbox.run("curl", "-sS", "--fail", "-x", f"http://127.0.0.1:{port}", address, timeout=60)
        self.assertEqual(fetched.returncode, 0, fetched.stderr)
        self.assertEqual(fetched.stdout, body)

        def listed():
            reply, data = controller.command(CLIENTS, (3, 0, 1, 0, 0, 0))
            clients = json.loads(data)["clients"]
            return clients if clients and json.loads(data)["client_done"] == 1 else None

        clients = harness.eventually(listed, "the finished connection in the client list")
        self.assertEqual(len(clients), 1)
        reply, data = controller.command(FIND, (0, 0, 3, 0, 0, 0), json.dumps([address]).encode())
        self.assertEqual(reply["result"], SUCCESS)
        found = json.loads(data)["found_list"]
        self.assertEqual([entry["found_url"] for entry in found], [address])
        self.assertIn("request_headers", found[0])
        uid = clients[0]["uid"]
        reply, data = controller.command(PEEK, (uid, 0xFFFFFFFF, 1, 0, len(body), 2))
        self.assertEqual(reply["result"], SUCCESS)
        self.assertEqual(data[:-60], body)
        self.assertEqual(data[-60:-52], b"pdhs0001")
        # A window of the stored body; the answer counts what lies beyond its offset, for a reader that pages.
        reply, data = controller.command(PEEK, (uid, 0xFFFFFFFF, 1, 1000, 5000, 0))
        self.assertEqual((reply["result"], reply["params"][4], data), (SUCCESS, len(body) - 1000, body[1000:6000]))
        reply, _ = controller.command(PURGE, (4, 0, 0, 0, 0, 0), struct.pack("<I", uid) + b"xy")
        self.assertEqual((reply["result"], reply["params"][3], reply["params"][5]), (SUCCESS, 1, 0))

    def serve_folder(self, folder, certificate=None):
        return serve_folder(self.sandbox, folder, certificate)

    def test_stored_connections_keep_to_the_client_limit(self):
        folder = self.sandbox.root / "site"
        folder.mkdir()
        (folder / "a.txt").write_text("a")
        site = self.serve_folder(folder)
        port = free_port()
        _, state, key = start_proxy(self.sandbox, listen_list=[{"addr": "127.0.0.1", "port": port}],
                                    stored_client_limit=2)
        controller = self.controller(state, key)
        controller.command(STARTSTOP, (1, 0, 0, 0, 0, 0))
        uids = []
        for _ in range(3):
            fetched = self.sandbox.run("curl", "-sS", "--fail", "-x", f"http://127.0.0.1:{port}",
                                       f"http://127.0.0.1:{site}/a.txt", timeout=60)
            self.assertEqual(fetched.stdout, b"a")

            def newly_finished():
                _, data = controller.command(CLIENTS, (0, 0, 0, 0, 0, 0))
                return [client["uid"] for client in json.loads(data)["clients"] if client["uid"] not in uids]

            uids.extend(harness.eventually(newly_finished, "the finished connection"))
        _, data = controller.command(CLIENTS, (3, 0, 0, 0, 0, 0))
        self.assertEqual(sorted(client["uid"] for client in json.loads(data)["clients"]), uids[1:])

    def test_intercepted_https_with_the_users_authority(self):
        folder = self.sandbox.root / "site"
        folder.mkdir()
        body = os.urandom(100_000)
        (folder / "x.bin").write_bytes(body)
        pem, origin_certificate = self_signed(self.sandbox, "localhost")
        site = self.serve_folder(folder, pem)
        port = free_port()
        _, state, key = start_proxy(self.sandbox, listen_list=[{"addr": "127.0.0.1", "port": port}],
                                    trusted_cas_file=str(origin_certificate),
                                    ca_directory="./CA", cert_cache="./certs",
                                    conf_dir=str(proxy_folder(self.sandbox)) + "/")
        ca = proxy_folder(self.sandbox) / "CA"
        password = (ca / "Zorv_Downloader_Proxy.key.password").read_text(encoding="utf-8-sig").strip()
        controller = self.controller(state, key)
        reply, _ = controller.command(STARTSTOP, (1, 0, 0, 1, 0, 0), json.dumps({"pk_password": "wrong"}).encode())
        self.assertEqual(reply["params"][3], 7)
        reply, _ = controller.command(STARTSTOP, (2, 0, 0, 1, 0, 0), json.dumps({"pk_password": password}).encode())
        self.assertIn(reply["params"][3], (1, 2))
        self.assertTrue(shared_state(self.sandbox)["https_support"])
        fetched = self.sandbox.run("curl", "-sS", "--fail", "-x", f"http://127.0.0.1:{port}", "--cacert",
                                   str(ca / "Zorv_Downloader_Proxy.crt"), f"https://localhost:{site}/x.bin",
                                   timeout=60)
        self.assertEqual(fetched.returncode, 0, fetched.stderr)
        self.assertEqual(fetched.stdout, body)

    def test_the_radars_single_start_intercepts_named_hosts(self):
        """The radar starts the proxy and its HTTPS support in one command; a named host is then intercepted, while
        plain HTTP and numeric hosts keep working beside it."""
        hosts = self.sandbox.root / "hosts"
        hosts.write_text("127.0.0.1 localhost\n127.0.0.1 media.zorv.test\n")
        subprocess.run(["mount", "--bind", str(hosts), "/etc/hosts"], check=True)
        self.addCleanup(subprocess.run, ["umount", "/etc/hosts"], check=True)
        folder = self.sandbox.root / "site"
        folder.mkdir()
        body = os.urandom(50_000)
        (folder / "x.bin").write_bytes(body)
        pem, origin_certificate = self_signed(self.sandbox, "media.zorv.test")
        secure = self.serve_folder(folder, pem)
        plain = self.serve_folder(folder)
        port = free_port()
        _, state, key = start_proxy(self.sandbox, listen_list=[{"addr": "127.0.0.1", "port": port}],
                                    trusted_cas_file=str(origin_certificate),
                                    ca_directory="./CA", cert_cache="./certs",
                                    conf_dir=str(proxy_folder(self.sandbox)) + "/")
        ca = proxy_folder(self.sandbox) / "CA"
        password = (ca / "Zorv_Downloader_Proxy.key.password").read_text(encoding="utf-8-sig").strip()
        controller = self.controller(state, key)
        reply, _ = controller.command(STARTSTOP, (1, 0, 0, 1, 0, 0), json.dumps({"pk_password": password}).encode())
        self.assertIn(reply["params"][3], (1, 2))
        proxy = ("-x", f"http://127.0.0.1:{port}", "--cacert", str(ca / "Zorv_Downloader_Proxy.crt"))
        for address in (f"https://media.zorv.test:{secure}/x.bin", f"http://media.zorv.test:{plain}/x.bin",
                        f"http://127.0.0.1:{plain}/x.bin"):
            with self.subTest(address=address):
                fetched = self.sandbox.run("curl", "-sS", "--fail", *proxy, address, timeout=60)
                self.assertEqual(fetched.returncode, 0, fetched.stderr)
                self.assertEqual(fetched.stdout, body)



if __name__ == "__main__":
    unittest.main()
