"""A client of the install engine written from its message layout alone: record images, lookup3 and the channel."""

import hashlib
import os
import socket
import struct

HEADER = b"ZRVINSTM"


def _rot(x, k):
    return ((x << k) | (x >> (32 - k))) & 0xFFFFFFFF


def lookup3(data, seed=0):
    """Bob Jenkins' hashlittle."""
    length = len(data)
    a = b = c = (0xDEADBEEF + length + seed) & 0xFFFFFFFF
    m = 0xFFFFFFFF

    def mix(a, b, c):
        a = (a - c) & m; a ^= _rot(c, 4); c = (c + b) & m
        b = (b - a) & m; b ^= _rot(a, 6); a = (a + c) & m
        c = (c - b) & m; c ^= _rot(b, 8); b = (b + a) & m
        a = (a - c) & m; a ^= _rot(c, 16); c = (c + b) & m
        b = (b - a) & m; b ^= _rot(a, 19); a = (a + c) & m
        c = (c - b) & m; c ^= _rot(b, 4); b = (b + a) & m
        return a, b, c

    def final(a, b, c):
        c ^= b; c = (c - _rot(b, 14)) & m
        a ^= c; a = (a - _rot(c, 11)) & m
        b ^= a; b = (b - _rot(a, 25)) & m
        c ^= b; c = (c - _rot(b, 16)) & m
        a ^= c; a = (a - _rot(c, 4)) & m
        b ^= a; b = (b - _rot(a, 14)) & m
        c ^= b; c = (c - _rot(b, 24)) & m
        return c

    at = 0
    while length > 12:
        x, y, z = struct.unpack_from("<III", data, at)
        a, b, c = mix((a + x) & m, (b + y) & m, (c + z) & m)
        at += 12
        length -= 12
    if length == 0:
        return c
    tail = data[at:] + bytes(12 - length)
    x, y, z = struct.unpack("<III", tail)
    return final((a + x) & m, (b + y) & m, (c + z) & m)


def message_signature():
    """The layout signature of the message record, from its kinds and sizes."""
    blocks = [(14, 0, 0, 6), (14, 0, 0, 6), (3, 0, 1, 0), (3, 0, 1, 0), (18, 0, 0, 0), (17, 14, 0, 0), (17, 1, 0, 0)]
    h = 0
    for block in blocks:
        h = lookup3(struct.pack("<BBii", *block), h)
    return struct.pack(">I", h)


def svint(value):
    assert 0 <= value < 8192
    return bytes([0x80 | value]) if value < 64 else struct.pack(">H", 0x4000 | value)


def uvint(value):
    assert 0 <= value < 16383
    return bytes([0x80 | value]) if value < 127 else struct.pack(">H", 0x4000 | value)


def read_vint(data, at):
    first = data[at]
    length = 1
    while length < 9 and not first & (0x80 >> (length - 1)):
        length += 1
    if length > 8:
        raise ValueError("long integer")
    value = first & ((0x80 >> (length - 1)) - 1)
    for index in range(1, length):
        value = (value << 8) | data[at + index]
    return value, at + length


def text(value):
    raw = value.encode()
    return b"\x12\x01" + svint(len(raw)) + raw


def read_text(data, at):
    if data[at] != 0x12 or data[at + 1] != 1:
        raise ValueError("no UTF-8 text at %d" % at)
    size, at = read_vint(data, at + 2)
    return data[at:at + size].decode(), at + size


def encode(command, infos="", params=(), blob=b"", response=0, header=HEADER):
    pairs = b"".join(text(name) + text(value) for name, value in params)
    pair_entry = b"\x8e\x01" + svint(16) + uvint(len(params)) + svint(2) + pairs
    blob_entry = b"\x01\x01" + svint(1) + uvint(len(blob)) + blob
    data = (b"\x00\x88" + header + b"\x03\x81" + bytes([command]) + b"\x03\x81" + bytes([response]) + text(infos)
            + b"\x11" + struct.pack("<I", len(pair_entry)) + pair_entry
            + b"\x11" + struct.pack("<I", len(blob_entry)) + blob_entry)
    return (b"RECH" + struct.pack("<hBB", 6, 1, 1) + message_signature() + hashlib.md5(data).digest()
            + struct.pack("<I", len(data)) + data)


def decode(image):
    """(command, response, infos, params, blob) of a message image."""
    if image[:4] != b"RECH" or struct.unpack_from("<hBB", image, 4) != (6, 1, 1):
        raise ValueError("no message image")
    if image[8:12] != message_signature():
        raise ValueError("another layout")
    size = struct.unpack_from("<I", image, 28)[0]
    data = image[32:32 + size]
    if hashlib.md5(data).digest() != image[12:28] or len(data) != size:
        raise ValueError("damaged image")
    assert data[:2] == b"\x00\x88" and data[2:10] == HEADER
    command, response = data[12], data[15]
    infos, at = read_text(data, 16)
    assert data[at] == 0x11
    at += 5
    assert data[at:at + 2] == b"\x8e\x01"
    _, at = read_vint(data, at + 2)
    count, at = read_vint(data, at)
    _, at = read_vint(data, at)
    params = []
    for _ in range(count):
        name, at = read_text(data, at)
        value, at = read_text(data, at)
        params.append((name, value))
    assert data[at] == 0x11
    at += 5
    assert data[at:at + 2] == b"\x01\x01"
    _, at = read_vint(data, at + 2)
    count, at = read_vint(data, at)
    return command, response, infos, params, data[at:at + count]


class Engine:
    """One connection to an engine's socket."""

    def __init__(self, folder, connect_id, timeout=30):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.sock.settimeout(timeout)
        self.sock.connect(os.path.join(folder, "ZORVPIPE_" + connect_id))

    def raw(self, image):
        self.sock.send(image)
        return self.sock.recv(1 << 17)

    def ask(self, command, infos="", params=(), blob=b""):
        return decode(self.raw(encode(command, infos, params, blob)))

    def close(self):
        self.sock.close()
