"""The proxy's hot paths against tinyproxy, on loopback, with nginx as the origin: bulk relay (plain and tunnelled),
keep-alive requests per second with wrk, and the proxy's peak memory during the bulk transfers. The proxy stores
traffic as it does by default."""
import os
import pathlib
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "e2e"))

from bench.run import report  # noqa: E402
from lumoproxy import STARTSTOP, Controller, free_port, start_proxy  # noqa: E402
from tests.support import harness  # noqa: E402

BULK_MB = 512
# The defaults of a configuration written by the program itself (a key missing from a file reads as 0 or empty).
DEFAULTS = dict(feature_flags="[RUNTIME_FEATURE_SERVER_CONNECTION_KEEP_ALIVE,RUNTIME_FEATURE_HTTPS_INSPECTION]",
                max_reusable_connections=128, stored_data_limit=268435456, stored_client_limit=1000,
                data_timeout_ms=10000, client_keep_alive_ms=2500, server_keep_alive_ms=5000,
                server_keep_alive_max_requests=100, forwarded_connect_timeout_ms=30000, listen_backlog=1024)


def wait_listening(port):
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on {port}")


def start_nginx(folder):
    port = free_port()
    site = folder / "site"
    site.mkdir()
    block = os.urandom(1 << 20)
    with open(site / "bulk.bin", "wb") as bulk:
        for _ in range(BULK_MB):
            bulk.write(block)
    (site / "small.txt").write_bytes(b"x" * 512)
    (folder / "nginx.conf").write_text(f"""daemon off; master_process off; worker_processes 1;
error_log {folder}/nginx.err; pid {folder}/nginx.pid;
events {{ worker_connections 4096; }}
http {{ access_log off; keepalive_requests 1000000;
  server {{ listen 127.0.0.1:{port}; root {site}; }} }}
""")
    process = subprocess.Popen(["nginx", "-c", str(folder / "nginx.conf"), "-p", str(folder)])
    wait_listening(port)
    return process, port


def start_tinyproxy(folder):
    port = free_port()
    (folder / "tinyproxy.conf").write_text(f"Port {port}\nListen 127.0.0.1\nAllow 127.0.0.1\nMaxClients 2048\n"
                                           f"LogLevel Critical\nTimeout 600\nUser root\nGroup root\n")
    process = subprocess.Popen(["tinyproxy", "-d", "-c", str(folder / "tinyproxy.conf")],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_listening(port)
    return process, port


def curl_seconds(proxy_port, url, *options):
    best = None
    for _ in range(3):
        output = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{time_total} %{size_download}",
                                 "-x", f"http://127.0.0.1:{proxy_port}", *options, url],
                                check=True, stdout=subprocess.PIPE).stdout.decode().split()
        if int(output[1]) != BULK_MB << 20:
            raise RuntimeError(f"{url}: {output[1]} bytes")
        best = float(output[0]) if best is None else min(best, float(output[0]))
    return best


def request_seconds(proxy_port, url, connections):
    """Seconds per request of keep-alive requests through the proxy, measured by wrk."""
    script = pathlib.Path(tempfile.mkstemp(suffix=".lua")[1])
    script.write_text(f'request = function() return wrk.format("GET", "{url}") end\n')
    try:
        output = subprocess.run(["wrk", "-t", "4", "-c", str(connections), "-d", "4s", "-s", str(script),
                                 f"http://127.0.0.1:{proxy_port}"], check=True, stdout=subprocess.PIPE).stdout.decode()
    finally:
        script.unlink()
    if "Non-2xx" in output or "Socket errors" in output and "timeout 0" not in output:
        print(output, file=sys.stderr)
    return 1.0 / float(re.search(r"Requests/sec:\s+([\d.]+)", output).group(1))


def peak_mb(pid):
    status = pathlib.Path(f"/proc/{pid}/status").read_text()
    return int(re.search(r"VmHWM:\s+(\d+) kB", status).group(1)) / 1024


def main():
    with harness.Sandbox() as sandbox:
        folder = sandbox.root
        nginx, origin = start_nginx(folder)
        tiny, tiny_port = start_tinyproxy(folder)
        ours_port = free_port()
        process, state, key = start_proxy(sandbox, listen_list=[{"addr": "127.0.0.1", "port": ours_port}], **DEFAULTS)
        controller = Controller(int(state["api_port"]), key)
        controller.command(STARTSTOP, (1, 0, 0, 0, 0, 0))
        wait_listening(ours_port)
        try:
            bulk = f"http://127.0.0.1:{origin}/bulk.bin"
            small = f"http://127.0.0.1:{origin}/small.txt"
            report(f"bulk relay {BULK_MB} MB, plain", curl_seconds(ours_port, bulk), "tinyproxy",
                   curl_seconds(tiny_port, bulk), target=0.5)
            report(f"bulk relay {BULK_MB} MB, tunnelled", curl_seconds(ours_port, bulk, "--proxytunnel"), "tinyproxy",
                   curl_seconds(tiny_port, bulk, "--proxytunnel"), target=0.5)
            report("peak resident memory after the bulk relays", peak_mb(process.pid), "limit", 100, unit="MB",
                   target=1.0)
            for connections in (64, 1000):
                report(f"keep-alive requests, {connections} connections", request_seconds(ours_port, small, connections),
                       "tinyproxy", request_seconds(tiny_port, small, connections), target=1 / 1.5)
        finally:
            controller.close()
            for child in (tiny, nginx):
                child.terminate()
                child.wait()
        shutil.rmtree(folder / "site", ignore_errors=True)


if __name__ == "__main__":
    main()
