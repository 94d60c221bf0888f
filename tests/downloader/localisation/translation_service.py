"""A translation service on loopback for the tests: parses the multipart requests with Python's own library and
answers the list and download operations and the translation editor's retrieval. Serves HTTPS when given a
certificate and its key after the two files. Prints its port, then one line per request on standard error."""
import email.parser
import email.policy
import http.server
import json
import pathlib
import re
import ssl
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "support"))
import tls_server  # noqa: E402

DATA = json.load(open(sys.argv[1], encoding="utf-8"))
META = json.load(open(sys.argv[2], encoding="utf-8"))


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers["Content-Length"]))
        # The client sends its boundary unquoted although it holds "=" and "+"; quote it for the strict parser.
        content_type = re.sub(r'boundary=([^";]+)', r'boundary="\1"', self.headers["Content-Type"])
        message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
            b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body)
        fields = {part.get_param("name", header="content-disposition"): part.get_content()
                  for part in message.iter_parts()}
        print(json.dumps(fields), file=sys.stderr, flush=True)
        if "TranslatorID" in fields:
            # The translation editor: a translator's work; "stranger" gets another language's.
            lang = "de-DE" if fields["TranslatorID"] == "stranger" else fields["Lang"]
            answer = {"Locales": {"lang_code": lang, "softname": fields["Softid"]}, "chan": "ignored",
                      "infos": ["translator_name", fields["TranslatorID"]], "tx": DATA["tx"]}
        elif fields.get("op") == "list":
            answer = {"soft": "../../x", "list": [
                {"locale": "fr-FR", "channel": "public", "revn": 1798453800, "url": "/download.php",
                 "fname": "../../x", "tx_count": 5, "or_count": 6}]}
        elif fields.get("op") == "download" and fields.get("lang") == "fr-FR":
            translation = dict(META)
            translation.update(DATA)
            translation["sname"] = "../../x"
            translation["date"] = 46000.5
            answer = {"success": True, "lang": "fr-FR", "fr-FR": translation}
        else:
            answer = {"success": False}
        payload = json.dumps(answer).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
if len(sys.argv) > 4:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[3], sys.argv[4])
    tls_server.serve_tls(server, context)
print(server.server_address[1], flush=True)
server.serve_forever()
