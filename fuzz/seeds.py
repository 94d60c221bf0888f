"""Writes first inputs for the fuzz targets from Python's standard library and openssl.
Usage: seeds.py SOURCE_DIR FOLDER      (one sub-folder of FOLDER per target)"""
import hashlib
import hmac
import io
import json
import pathlib
import plistlib
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile

source, folder = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])


def put(target, name, data):
    path = folder / target / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data if isinstance(data, bytes) else data.encode())


# The buffers' first byte picks the side (top bit: response) and the piece size.
put("http_buffers", "get", b"\x10GET http://h/a HTTP/1.1\r\nHost: h\r\n\r\nGET http://h/b HTTP/1.1\r\nHost: h\r\n\r\n")
put("http_buffers", "post", b"\x03POST http://h/ HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello")
put("http_buffers", "chunked", b"\x07POST http://h/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
    b"5;x=y\r\nhello\r\n0\r\nTrailer: t\r\n\r\n")
put("http_buffers", "connect", b"\x20CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\n\r\n\x16\x03\x01")
put("http_buffers", "response", b"\x8fHTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nbody\r\n0\r\n\r\n")
put("http_buffers", "interim", b"\x81HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")

# Control frames signed with the key of the target.
key = bytes([1, 2, 3]) + bytes(13)
for opcode, data in ((0, b""), (2, b'{"a":1}')):
    head = struct.pack("<QQBBBB7I", 1, 7, opcode, 0, 1, 1, 1, 2, 3, 4, 5, 6, len(data))
    frame = head + hmac.new(key, head, "md5").digest() + hmac.new(key, data, "md5").digest() + data
    put("control_frames", f"op{opcode}", frame)

# Commands for the control server, which signs each frame itself: every opcode with data of the kind it reads. The
# server has stored three exchanges, the connections 1 to 3, each with its exchange 1.
def command(opcode, params=(0, 0, 0, 0, 0, 0), data=b""):
    return struct.pack("<QQBBBB7I", 0, 9, opcode, 0, 1, 1, *params, len(data)) + bytes(32) + data


commands = [
    command(0),
    command(2, (2, 0, 0, 0, 0, 0), b'{"stop_timeout":10,"autoconfig_url":"http://h/p.pac"}'),
    command(3, (3, 0, 0, 0, 0, 0), b'{"listen_list":[{"addr":"127.0.0.1","port":9}],"bypass_hosts":["h"]}'),
    command(4, (2, 0xFFFF, 3, 0, 0, 0)),
    command(5, (1, 1, 1, 0, 4096, 1)),
    command(5, (2, 1, 1, 3, 4, 3)),
    command(5, (3, 1, 0, 2, 100, 0)),
    command(6, (4, 0, 0, 0, 0, 0), b"\x01\x00\x00\x00\x02\x00\x00\x00"),
    command(7),
    command(8, (0, 1, 0, 0, 0, 0), b'["^https?://h/(a|b)+$","x"]'),
    command(8, (1, 1, 3, 0, 0, 0), b'["localhost:\\\\d+/(gz|list)","form"]'),
    command(9, (0, 0, 0, 0, 0, 0), b"{}"),
    command(200),
]
for index, frame in enumerate(commands):
    put("control_server", f"op{index}", frame)
put("control_server", "all", b"".join(commands) + command(1, (4, 0, 0, 0, 0, 0)))

# DER and PEM: a key, a certificate and a public key from openssl.
with tempfile.TemporaryDirectory() as scratch:
    run = lambda *args: subprocess.run(args, cwd=scratch, check=True, capture_output=True).stdout
    run("openssl", "genrsa", "-out", "key.pem", "1024")
    put("der", "key.pem", run("openssl", "rsa", "-in", "key.pem"))
    put("der", "key.der", run("openssl", "rsa", "-in", "key.pem", "-outform", "DER"))
    put("der", "public.pem", run("openssl", "rsa", "-in", "key.pem", "-pubout"))
    put("der", "cert.der", run("openssl", "req", "-new", "-x509", "-key", "key.pem", "-subj", "/CN=zorv", "-days", "1",
                                "-outform", "DER"))

# Tar archives in every format, with folders, links and long names.
for name, form in (("ustar", tarfile.USTAR_FORMAT), ("gnu", tarfile.GNU_FORMAT), ("pax", tarfile.PAX_FORMAT)):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=form) as archive:
        for entry, kind, data in (("dir", tarfile.DIRTYPE, b""), ("dir/file.txt", tarfile.REGTYPE, b"text\n"),
                                  ("dir/" + "long" * 30, tarfile.REGTYPE, b"x" * 600),
                                  ("dir/link", tarfile.SYMTYPE, b""), ("dir/hard", tarfile.LNKTYPE, b"")):
            info = tarfile.TarInfo(entry if form != tarfile.USTAR_FORMAT else entry[:99])
            info.type, info.size, info.mtime = kind, len(data), 1766000000
            info.linkname = "file.txt" if kind == tarfile.SYMTYPE else "dir/file.txt" if kind == tarfile.LNKTYPE else ""
            if form == tarfile.PAX_FORMAT:
                info.pax_headers = {"comment": "é"}
            archive.addfile(info, io.BytesIO(data))
    put("tar", name, buffer.getvalue())

# Binary property lists.
put("plist", "bundle", plistlib.dumps({"CFBundleShortVersionString": "6.0", "CFBundleVersion": "6.0.0", "ZORVPid": 68,
                                       "List": [1, 2.5, True, b"\x00\x01", {"k": "v"}], "Date": "x" * 40},
                                      fmt=plistlib.FMT_BINARY))
put("plist", "nested", plistlib.dumps([{"a": [{"b": "c"}] * 3}, -7, 2 ** 40, "ü"], fmt=plistlib.FMT_BINARY))

# The engine's output: a page's JSON, a playlist, a job's progress and the progress and error lines.
formats = [{"format_id": "137", "ext": "mp4", "vcodec": "avc1", "acodec": "none", "height": 1080, "width": 1920,
            "tbr": 4000, "url": "http://h/v"},
           {"format_id": "140", "ext": "m4a", "vcodec": "none", "acodec": "mp4a", "abr": 128, "language": "en",
            "url": "http://h/a"}]
put("engine_output", "video.json", json.dumps({"_type": "video", "id": "x", "title": "t", "formats": formats,
                                               "subtitles": {"en": [{"ext": "vtt", "url": "http://h/s"}]},
                                               "thumbnails": [{"url": "http://h/t.jpg", "id": "0"}],
                                               "duration": 12.5, "webpage_url": "http://h/"}))
put("engine_output", "playlist.json", json.dumps({"_type": "playlist", "id": "p", "entries": [
    {"id": "a", "url": "http://h/a"}, {"id": "a", "url": "http://h/a"}, {"id": "b"}]}))
put("engine_output", "lines", "DLP|downloading|a.f137.mp4|a.f137.mp4.part|youtube|1024|NA|2048.0|1.5|NA|300.25|NA|NA\n"
    "PPP|started|Merger|a.mp4\nERROR: [generic] Unable to download webpage: HTTP Error 404: Not Found\n"
    "WARNING: unable to extract\n  Duration: 00:00:12.50, start: 0.000000, bitrate: 812 kb/s\n"
    "  Stream #0:0(und): Video: h264 (High), yuv420p, 320x180, 25 fps\n")

# settings.json comes from fuzz_seeds; translations from the tests' fixtures and an INI file of earlier programs.
for fixture in (source / "tests/downloader/localisation/fixtures").glob("*.json"):
    put("translation_files", fixture.name.replace(" ", "_"), fixture.read_bytes())
put("translation_files", "legacy.ini", "[Info]\ncode_page=1252\nLanguage='Français'\n[Strings]\nSettings='Réglages'\n"
    "Open %s='Ouvrir %s'\nquoted='It''s'\n")
