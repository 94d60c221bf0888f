"""Usage: http_peer.py DIR [--tls CERT KEY]      A loopback HTTP(S) server for client tests; prints its port.
       http_peer.py --openssl CERT KEY          Runs `openssl s_server` and prints its port once it listens.

Serves the files of DIR with Range support and appends "METHOD PATH STATUS RANGE" to DIR/requests.log. A path prefix
changes the behaviour for the file that follows it:
  /noranges/F    says "Accept-Ranges: bytes" but answers every GET with the whole file and 200
  /cut/F         a GET or POST gets the whole length announced, half of the body, and the connection closed
  /silent/F      a GET gets its headers and then nothing; HEAD is answered as usual
  /slow/F        the body comes in pieces of 4 KiB, one every 50 ms
  /headonce/F    the first HEAD is answered as usual; every later HEAD gets nothing
  /status/N/F    always HTTP status N
  /hop/N/F       N redirects (302) before F
  /to/ADDRESS    a 302 to ADDRESS, which is given URL-encoded
  /echo          answers a JSON object with the method, the headers and the body (as Latin-1 text)
"""
import ctypes, http.server, json, os, re, signal, socket, ssl, subprocess, sys, time, urllib.parse

import tls_server


def run_openssl(cert, key):
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    libc = ctypes.CDLL(None)
    server = subprocess.Popen(["openssl", "s_server", "-quiet", "-accept", f"127.0.0.1:{port}", "-cert", cert,
                               "-key", key, "-www"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              preexec_fn=lambda: libc.prctl(1, signal.SIGKILL))
    while server.poll() is None:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            time.sleep(0.05)
    print(port, flush=True)
    server.wait()


if sys.argv[1] == "--openssl":
    run_openssl(sys.argv[2], sys.argv[3])
    sys.exit(0)

ROOT = os.path.abspath(sys.argv[1])


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    heads_seen = set()

    def log_request(self, code="-", size="-"):
        with open(os.path.join(ROOT, "requests.log"), "a") as log:
            print(self.command, self.path, int(code), self.headers.get("Range", "-"), file=log)

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_GET(self):
        path = self.path.split("?")[0]
        if path == "/echo":
            length = int(self.headers.get("Content-Length", 0))
            body = self.rfile.read(length).decode("latin-1")
            echo = dict(method=self.command, headers=dict(self.headers.items()), body=body)
            return self.answer(200, json.dumps(echo).encode(), [("Content-Type", "application/json")])
        if path.startswith("/to/"):
            return self.answer(302, b"moved", [("Location", urllib.parse.unquote(path[4:]))])
        hop = re.match(r"/hop/(\d+)/(.*)", path)
        if hop:
            left = int(hop[1]) - 1
            return self.answer(302, b"moved", [("Location", f"/hop/{left}/{hop[2]}" if left else "/" + hop[2])])
        mode, name = re.match(r"/(?:(noranges|cut|silent|slow|headonce|status/\d+)/)?(.*)", urllib.parse.unquote(path)).groups("")
        file = os.path.normpath(os.path.join(ROOT, name))
        if mode.startswith("status/"):
            return self.answer(int(mode[7:]), b"refused by the test server")
        if not file.startswith(ROOT + os.sep) or not os.path.isfile(file):
            return self.answer(404, b"not found")
        with open(file, "rb") as handle:
            data = handle.read()
        total, status, headers = len(data), 200, [("Accept-Ranges", "bytes")]
        wanted = re.match(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
        if wanted and mode != "noranges" and self.command == "GET":
            first, last = int(wanted[1]), min(int(wanted[2] or total - 1), total - 1)
            if first >= total:
                return self.answer(416, headers=[("Content-Range", f"bytes */{total}")])
            data, status = data[first:last + 1], 206
            headers.append(("Content-Range", f"bytes {first}-{last}/{total}"))
        if mode == "headonce" and self.command == "HEAD":
            if name in Handler.heads_seen:
                time.sleep(600)
                return
            Handler.heads_seen.add(name)
        if mode == "silent" and self.command == "GET":
            self.send_response(status)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.flush()
            time.sleep(600)
            return
        if mode == "slow" and self.command == "GET":
            self.send_response(status)
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            for at in range(0, len(data), 4096):
                self.wfile.write(data[at:at + 4096])
                self.wfile.flush()
                time.sleep(0.05)
            return
        if mode == "cut" and self.command in ("GET", "POST"):
            self.send_response(status)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[:len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        self.answer(status, data, headers)

    do_HEAD = do_POST = do_GET


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that hang up are part of the tests


server = Server(("127.0.0.1", 0), Handler)
if len(sys.argv) > 2 and sys.argv[2] == "--tls":
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[3], sys.argv[4])
    tls_server.serve_tls(server, context)
print(server.server_port, flush=True)
server.serve_forever()
