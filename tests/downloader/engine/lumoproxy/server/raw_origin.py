"""Usage: raw_origin.py DIR     A loopback origin that answers with canned bytes; prints its port.

A request for /NAME is answered with the bytes of DIR/NAME exactly as they stand, with the connection kept open for
the next request. "<<pause>>" in a file stands for 0.4 s of silence, "<<close>>" ends the connection there. Each
request line is appended to DIR/requests.log behind the number of its connection, and "N closed" when the proxy
closes connection N.
"""
import os, socket, sys, threading, time

ROOT = sys.argv[1]
counter = iter(range(1, 1 << 30))
lock = threading.Lock()


def read_request(stream):
    head = b""
    while b"\r\n\r\n" not in head:
        byte = stream.recv(1)
        if not byte:
            return None
        head += byte
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    body = b""
    while len(body) < length:
        part = stream.recv(length - len(body))
        if not part:
            break
        body += part
    return head.split(b"\r\n")[0].decode("latin-1")


def serve(connection):
    with lock:
        number = next(counter)
    with connection:
        while True:
            try:
                line = read_request(connection)
            except OSError:
                line = None
            if line is None:
                with open(os.path.join(ROOT, "requests.log"), "a") as log:
                    print(number, "closed", file=log)
                return
            with open(os.path.join(ROOT, "requests.log"), "a") as log:
                print(number, line, file=log)
            name = line.split(" ")[1].rsplit("/", 1)[-1]
            with open(os.path.join(ROOT, name), "rb") as source:
                answer = source.read()
            for piece in answer.split(b"<<pause>>"):
                data, closing, _ = piece.partition(b"<<close>>")
                connection.sendall(data)
                if closing:
                    connection.shutdown(socket.SHUT_WR)
                    return
                if piece is not answer.split(b"<<pause>>")[-1]:
                    time.sleep(0.4)


listener = socket.create_server(("127.0.0.1", 0))
print(listener.getsockname()[1], flush=True)
while True:
    peer, _ = listener.accept()
    threading.Thread(target=serve, args=(peer,), daemon=True).start()
