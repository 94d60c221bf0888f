"""The proxy program's control connection: the client list of 1,000 stored connections, with headers and without,
against the 500 ms that the radar leaves between two polls."""
import socket
import sys
import time

from bench.run import report
from tests.e2e import lumoproxy
from tests.support import harness

STORED = 1000


def main():
    lumoproxy.setUpModule()
    with harness.Sandbox() as sandbox:
        fixture = lumoproxy.ProxyProgram()
        fixture.sandbox = sandbox
        folder = sandbox.root / "site"
        folder.mkdir()
        (folder / "a.txt").write_text("a")
        site = fixture.serve_folder(folder)
        port = lumoproxy.free_port()
        _, state, key = lumoproxy.start_proxy(sandbox, listen_list=[{"addr": "127.0.0.1", "port": port}])
        controller = lumoproxy.Controller(int(state["api_port"]), key)
        controller.command(lumoproxy.STARTSTOP, (1, 0, 0, 0, 0, 0))
        for index in range(STORED):
            with socket.create_connection(("127.0.0.1", port)) as browser:
                browser.sendall(f"GET http://127.0.0.1:{site}/a.txt?{index} HTTP/1.1\r\nHost: 127.0.0.1:{site}\r\n"
                                "Connection: close\r\n\r\n".encode())
                while browser.recv(65536):
                    pass
        harness.eventually(lambda: controller.command(lumoproxy.CLIENTS, (0,) * 6)[0]["params"][0] == STORED,
                           "every connection stored")
        for flags, what in ((0, "client list of 1,000 stored connections"), (1, "the same with headers")):
            began = time.perf_counter()
            reply, _ = controller.command(lumoproxy.CLIENTS, (3, 0, flags, 0, 0, 0))
            assert reply["params"][0] == STORED, reply
            report(what, time.perf_counter() - began, "radar's poll pause", 0.5, target=0.2)
        controller.close()


if __name__ == "__main__":
    sys.exit(main())
