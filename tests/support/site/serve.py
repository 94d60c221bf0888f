"""Usage: serve.py DIR [PORT [CERTIFICATE]]

Serves DIR on 127.0.0.1 with Range support and prints the port; over HTTPS with a PEM file that holds the key and the
certificate. Every request is appended to DIR/requests.log.

A path prefix changes the behaviour for the file that follows it:
  /slow/F       about 400 kB/s
  /status/N/F   always HTTP status N
  /cookie/F     403 without the cookie sid=s3cret
  /referer/F    403 without a Referer header
  /auth/F       401 without Basic alice:s3cret
  /gate/F       403 while a file named "closed" exists in DIR
  /hole/F       404 for the fourth segment of every HLS or DASH stream
  /t/TOKEN/F    F, whatever TOKEN is (an address signed in a path segment)
  /moved/HOST/F a redirection (302) to F on HOST, with this server's scheme and port

Every answer allows any origin to read it, as a CDN's do.
"""
import base64, http.server, os, re, ssl, sys, threading, time, urllib.parse

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import tls_server  # noqa: E402

ROOT = os.path.abspath(sys.argv[1])
TYPES = {".html": "text/html; charset=utf-8", ".xml": "application/rss+xml", ".mp4": "video/mp4",
         ".m4s": "video/iso.segment", ".webm": "video/webm", ".mp3": "audio/mpeg", ".ts": "video/mp2t",
         ".m3u8": "application/vnd.apple.mpegurl", ".mpd": "application/dash+xml",
         ".vtt": "text/vtt", ".jpg": "image/jpeg"}


class Handler(http.server.BaseHTTPRequestHandler):
    def log_request(self, code="-", size="-"):
        with open(os.path.join(ROOT, "requests.log"), "a") as log:
            print(self.command, self.path, int(code), self.headers.get("Range", "-"), file=log)

    def log_message(self, *args):
        pass

    def refusal(self, mode, path):
        if mode.startswith("status/"):
            return int(mode[7:])
        if mode == "auth" and self.headers.get("Authorization") != "Basic " + base64.b64encode(b"alice:s3cret").decode():
            return 401
        if (mode == "cookie" and "sid=s3cret" not in self.headers.get("Cookie", "")
                or mode == "referer" and "Referer" not in self.headers
                or mode == "gate" and os.path.exists(os.path.join(ROOT, "closed"))):
            return 403
        if (mode == "hole" and re.search(r"(_3\.ts|-00004\.m4s)$", path)
                or not path.startswith(ROOT + os.sep) or not os.path.isfile(path)):
            return 404
        return 0

    def end_headers(self):
        self.send_header("Access-Control-Allow-Origin", "*")
        super().end_headers()

    def do_GET(self):
        if moved := re.match(r"/moved/([^/]+)/(.*)", self.path):
            scheme = "https" if isinstance(self.connection, ssl.SSLSocket) else "http"
            self.send_response(302)
            self.send_header("Location", f"{scheme}://{moved[1]}:{self.server.server_port}/{moved[2]}")
            self.send_header("Content-Type", "application/vnd.apple.mpegurl")
            self.send_header("Content-Length", "0")
            return self.end_headers()
        self.path = re.sub(r"^/t/[^/]+/", "/", self.path)
        mode, name = re.match(r"/(?:(slow|status/\d+|cookie|referer|auth|gate|hole)/)?(.*)",
                              urllib.parse.unquote(self.path.split("?")[0])).groups("")
        path = os.path.normpath(os.path.join(ROOT, name))
        if code := self.refusal(mode, path):
            return self.send_error(code)
        with open(path, "rb") as file:
            data = file.read()
        if path.endswith(".xml"):
            data = data.replace(b"@BASE@", b"http://127.0.0.1:%d" % self.server.server_port)
        total = len(data)
        wanted = re.match(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
        if wanted:
            first, last = int(wanted[1]), min(int(wanted[2] or total - 1), total - 1)
            if first >= total:
                return self.send_error(416)
            data = data[first:last + 1]
        self.send_response(206 if wanted else 200)
        if wanted:
            self.send_header("Content-Range", f"bytes {first}-{last}/{total}")
        self.send_header("Content-Type", TYPES.get(os.path.splitext(path)[1], "application/octet-stream"))
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Accept-Ranges", "bytes")
        self.end_headers()
        try:
            for at in range(0, len(data) if self.command == "GET" else 0, 16384):
                self.wfile.write(data[at:at + 16384])
                if mode == "slow":
                    time.sleep(0.04)
        except ConnectionError:
            pass

    do_HEAD = do_GET


server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[2]) if len(sys.argv) > 2 else 0), Handler)
if len(sys.argv) > 3:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[3])
    tls_server.serve_tls(server, context)
print(server.server_port, flush=True)


def end_with_parent(parent):
    """A test killed outright cannot stop its site: the site goes when it sees that its parent has gone."""
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


threading.Thread(target=end_with_parent, args=(os.getppid(),), daemon=True).start()
server.serve_forever()
