"""Loopback peers for the socket tests. The server prints its port, then serves until it is killed.

Modes: echo (returns what it gets); send HEXDATA (sends the bytes, then closes); hash N (reads N bytes, answers
their SHA-256 in hex and closes); silent (keeps each connection open and says nothing); trickle N (reads N bytes
slowly, then answers their SHA-256).
"""
import hashlib
import socket
import sys
import threading
import time


def serve(handler):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(64)
    print(server.getsockname()[1], flush=True)
    while True:
        connection, _ = server.accept()
        threading.Thread(target=handler, args=(connection,), daemon=True).start()


def echo(connection):
    with connection:
        while data := connection.recv(65536):
            connection.sendall(data)


def read_exactly(connection, size, pause=0.0):
    digest = hashlib.sha256()
    while size > 0:
        data = connection.recv(min(size, 4096 if pause else 65536))
        if not data:
            break
        digest.update(data)
        size -= len(data)
        if pause:
            time.sleep(pause)
    return digest.hexdigest().encode()


def main():
    mode = sys.argv[1]
    if mode == "echo":
        serve(echo)
    elif mode == "send":
        payload = bytes.fromhex(sys.argv[2])

        def send(connection):
            with connection:
                connection.sendall(payload)
        serve(send)
    elif mode in ("hash", "trickle"):
        size = int(sys.argv[2])
        pause = 0.002 if mode == "trickle" else 0.0

        def answer(connection):
            with connection:
                connection.sendall(read_exactly(connection, size, pause))
        serve(answer)
    elif mode == "silent":
        def hold(connection):
            with connection:
                while connection.recv(65536):
                    pass
        serve(hold)


if __name__ == "__main__":
    main()
