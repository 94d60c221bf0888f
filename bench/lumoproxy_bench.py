"""The proxy's hot paths against tinyproxy and mitmproxy, on loopback, with nginx as the origin: bulk relay (plain,
tunnelled and intercepted, and plain beside a direct download), keep-alive requests per second with wrk, bursts of
connections back to back, the proxy's memory (its peak during bulk transfers and what it keeps once idle), and
handshakes with hosts it sees for the first time (beside another build also a page's first visits to 30 and to 300
new hosts, a while after the proxy's start). The proxy stores traffic as it does by default; mitmproxy keeps as
much of each body (8 MiB). With ZORV_REFERENCE_LUMOPROXY naming another build of the proxy, every figure of both
builds is measured twice in the same run and shown beside each other, and so are their bursts and keep-alive requests
in turns on fresh proxies, and the instructions that each executes for a keep-alive request (by callgrind)."""
import contextlib
import getpass
import json
import os
import pathlib
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "e2e"))

from bench.run import report  # noqa: E402
from bench.run import report as report_figure  # noqa: E402
from lumoproxy import PROXY, STARTSTOP, Controller, free_port, start_proxy  # noqa: E402
from lumoproxy import setUpModule as private_shared_memory  # noqa: E402
from tests.support import harness  # noqa: E402

BULK_MB = 512
TLS_BULK_MB = 64
SMALL_BYTES = 512  # the origin's small.txt
# The defaults of a configuration written by the program itself (a key missing from a file reads as 0 or empty).
DEFAULTS = dict(feature_flags="[RUNTIME_FEATURE_SERVER_CONNECTION_KEEP_ALIVE,RUNTIME_FEATURE_HTTPS_INSPECTION]",
                max_reusable_connections=128, domain_name_cache_duration_sec=7200, stored_data_limit=268435456,
                stored_client_limit=1000, data_timeout_ms=10000, request_head_timeout_ms=10000,
                client_keep_alive_ms=2500, server_keep_alive_ms=5000, server_keep_alive_max_requests=100,
                forwarded_connect_timeout_ms=30000, listen_backlog=1024)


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
    """nginx on a plain and a TLS port (certificate for localhost in folder/origin.crt)."""
    port, tls_port = free_port(), free_port()
    site = folder / "site"
    site.mkdir()
    block = os.urandom(1 << 20)
    with open(site / "bulk.bin", "wb") as bulk:
        for _ in range(BULK_MB):
            bulk.write(block)
    with open(site / "tls.bin", "wb") as bulk:
        for _ in range(TLS_BULK_MB):
            bulk.write(block)
    (site / "small.txt").write_bytes(b"x" * SMALL_BYTES)
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=DNS:localhost", "-keyout", str(folder / "origin.key"),
                    "-out", str(folder / "origin.crt")], check=True, capture_output=True)
    (folder / "nginx.conf").write_text(f"""daemon off; worker_processes 4; user {getpass.getuser()};
error_log {folder}/nginx.err; pid {folder}/nginx.pid;
events {{ worker_connections 4096; }}
http {{ access_log off; keepalive_requests 1000000;
  server {{ listen 127.0.0.1:{port}; listen 127.0.0.1:{tls_port} ssl; root {site};
    ssl_certificate {folder}/origin.crt; ssl_certificate_key {folder}/origin.key; }} }}
""")
    process = subprocess.Popen(["nginx", "-c", str(folder / "nginx.conf"), "-p", str(folder)],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_listening(port)
    return process, port, tls_port


def start_mitmproxy(folder):
    port = free_port()
    process = subprocess.Popen(["mitmdump", "-q", "--listen-host", "127.0.0.1", "-p", str(port), "--set",
                                f"confdir={folder}/mitm", "--set", "ssl_insecure=true", "--set",
                                "stream_large_bodies=8m"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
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


def curl_seconds(proxy_port, url, *options, size_mb=BULK_MB, runs=3):
    best = None
    for _ in range(runs):
        output = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{time_total} %{size_download}",
                                 "-x", f"http://127.0.0.1:{proxy_port}", *options, url],
                                check=True, stdout=subprocess.PIPE).stdout.decode().split()
        if int(output[1]) != size_mb << 20:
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


def resident_mb(pid):
    status = pathlib.Path(f"/proc/{pid}/status").read_text()
    return int(re.search(r"VmRSS:\s+(\d+) kB", status).group(1)) / 1024


def reset_peak(pid):
    pathlib.Path(f"/proc/{pid}/clear_refs").write_text("5")


def burst_seconds(proxy_port, url):
    """Seconds per request of one burst of 512 connections for 5 s, by wrk; time-outs count as failures. Without a
    proxy port the burst goes straight to the origin."""
    script = pathlib.Path(tempfile.mkstemp(suffix=".lua")[1])
    script.write_text(f'request = function() return wrk.format("GET", "{url}") end\n')
    target = f"http://127.0.0.1:{proxy_port}" if proxy_port else url
    try:
        output = subprocess.run(["wrk", "-t", "4", "-c", "512", "-d", "5s", "-s", str(script), target], check=True,
                                stdout=subprocess.PIPE).stdout.decode()
    finally:
        script.unlink()
    return 1.0 / float(re.search(r"Requests/sec:\s+([\d.]+)", output).group(1))


def parallel_downloads(proxy_port, url, count):
    """Starts `count` downloads of `url` at once through the proxy and waits for them."""
    downloads = [subprocess.Popen(["curl", "-s", "-o", "/dev/null", "-x", f"http://127.0.0.1:{proxy_port}", url])
                 for _ in range(count)]
    for download in downloads:
        if download.wait() != 0:
            raise RuntimeError(f"{url}: a download failed")


@contextlib.contextmanager
def fresh_proxy(sandbox, program, wrapper=()):
    """A proxy of `program` with the defaults, started, serving plain HTTP and listening on the port given."""
    port = free_port()
    process, state, key = start_proxy(sandbox, listen_list=[{"addr": "127.0.0.1", "port": port}], wrapper=wrapper,
                                      program=program, **DEFAULTS)
    controller = Controller(int(state["api_port"]), key)
    try:
        controller.command(STARTSTOP, (1, 0, 0, 0, 0, 0))
        wait_listening(port)
        yield port
    finally:
        controller.close()
        process.terminate()
        process.wait()


def in_turns(sandbox, reference, measure, figures_each):
    """Every figure of `measure(port)` for this build and for another one (`reference`), in 4 turns that change places
    each round, each on a fresh proxy: what a change costs, measured in one run on the same machine. Gives the mean
    of each build's figures."""
    totals = {PROXY: [], reference: []}
    for turn in range(4):
        for program, figures in sorted(totals.items(), reverse=turn % 2 == 1):
            with fresh_proxy(sandbox, program) as port:
                figures.extend(measure(port) for _ in range(figures_each))
    return (sum(totals[PROXY]) / len(totals[PROXY]), sum(totals[reference]) / len(totals[reference]))


def reference_bursts(sandbox, origin, reference):
    """Bursts of this build beside those of another build of the proxy (`reference`)."""
    small = f"http://127.0.0.1:{origin}/small.txt"
    ours, theirs = in_turns(sandbox, reference, lambda port: burst_seconds(port, small), 3)
    report("bursts of 512 connections, mean of 12", ours, f"build {reference}", theirs, target=1 / 0.95)


def reference_keep_alive(sandbox, origin, reference):
    """Keep-alive requests of this build beside those of another build: a single measurement of a few seconds varies
    by a fifth from one to the next."""
    small = f"http://127.0.0.1:{origin}/small.txt"
    for connections in (64, 1000):
        ours, theirs = in_turns(sandbox, reference, lambda port: request_seconds(port, small, connections), 2)
        report(f"keep-alive requests, {connections} connections, mean of 8", ours, f"build {reference}", theirs,
               target=1 / 0.95)


def keep_alive_exchanges(proxy_port, origin, connections, requests):
    """`requests` keep-alive requests on each of `connections` connections at once, each awaited before the next."""
    request = f"GET http://127.0.0.1:{origin}/small.txt HTTP/1.1\r\nHost: 127.0.0.1:{origin}\r\n\r\n".encode()
    answer_size = None

    def client():
        nonlocal answer_size
        with socket.create_connection(("127.0.0.1", proxy_port), timeout=600) as connection:
            for _ in range(requests):
                connection.sendall(request)
                data = b""
                while answer_size is None or len(data) < answer_size:
                    piece = connection.recv(65536)
                    if not piece:
                        raise RuntimeError("the proxy closed a keep-alive connection")
                    data += piece
                    head, _, body = data.partition(b"\r\n\r\n")
                    if answer_size is None and len(body) >= SMALL_BYTES:
                        answer_size = len(head) + 4 + SMALL_BYTES
                if not data.startswith(b"HTTP/1.1 200 "):
                    raise RuntimeError(f"keep-alive request answered {data[:40]!r}")

    client()  # the first answer tells its size, and the connection to the origin is made
    threads = [threading.Thread(target=client) for _ in range(connections)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


def keep_alive_instructions(sandbox, origin, program):
    """Instructions that `program` executes for one keep-alive request, counted by callgrind, which counts the same
    whatever else the machine does: the difference of two runs with 100 and 500 requests on each of 16 connections.
    The making of the proxy's authority at its start is left out, as its key takes a time of chance."""
    totals = []
    for requests in (100, 500):
        counts = sandbox.root / "callgrind.out"
        with fresh_proxy(sandbox, program,
                         wrapper=("valgrind", "--tool=callgrind", f"--callgrind-out-file={counts}")) as port:
            keep_alive_exchanges(port, origin, 16, requests)
        annotated = subprocess.run(["callgrind_annotate", "--inclusive=yes", str(counts)], check=True,
                                   stdout=subprocess.PIPE).stdout.decode()
        counts.unlink()

        def inclusive(name):
            found = re.search(rf"^\s*([\d,]+) \([\d.]+%\)\s+\S*{re.escape(name)}", annotated, re.MULTILINE)
            return int(found.group(1).replace(",", "")) if found else 0

        totals.append(inclusive("PROGRAM TOTALS") - inclusive("zorv::ensure_certificate_authority("))
    return (totals[1] - totals[0]) / (16 * 400)


# The parts of a run; ZORV_PROXY_BENCH_PARTS may name some of them, separated by commas, to run those alone. All but
# the first need another build to weigh against.
PARTS = ("peers", "first-visits", "bursts", "keep-alive", "instructions")


def main():
    parts = [part for part in os.environ.get("ZORV_PROXY_BENCH_PARTS", ",".join(PARTS)).split(",") if part]
    if unknown := set(parts) - set(PARTS):
        raise SystemExit(f"ZORV_PROXY_BENCH_PARTS: no part {', '.join(sorted(unknown))}; there are {', '.join(PARTS)}")
    private_shared_memory()
    with harness.Sandbox() as sandbox:
        folder = sandbox.root
        children = []
        try:
            private_hosts(folder)
            nginx, origin, tls_origin = start_nginx(folder)
            children.append(nginx)
            reference = os.environ.get("ZORV_REFERENCE_LUMOPROXY")
            if "peers" in parts:
                peers(sandbox, folder, origin, tls_origin, reference, children)
            if reference and "first-visits" in parts:
                reference_first_visits(sandbox, folder, origin, reference)
            if reference and "bursts" in parts:
                reference_bursts(sandbox, origin, reference)
            if reference and "keep-alive" in parts:
                reference_keep_alive(sandbox, origin, reference)
            if reference and "instructions" in parts:
                report("instructions per keep-alive request", keep_alive_instructions(sandbox, origin, PROXY),
                       f"build {reference}", keep_alive_instructions(sandbox, origin, reference), unit="Ir", target=1.0)
        finally:
            for child in children:
                child.terminate()
                child.wait()
            subprocess.run(["umount", "/etc/hosts"], check=False)
        shutil.rmtree(folder / "site", ignore_errors=True)


def peers(sandbox, folder, origin, tls_origin, reference, children):
    """Every figure beside tinyproxy's and mitmproxy's, and beside another build's (`reference`) when there is one."""
    tiny, tiny_port = start_tinyproxy(folder)
    children.append(tiny)
    mitm, mitm_port = start_mitmproxy(folder)
    children.append(mitm)
    # Another build to weigh a change against, such as the main branch's: every figure of both is measured
    # twice in the same run, in turns, so that a load that comes or goes meanwhile weighs on both alike; the
    # better of each build's two is shown beside the other's. Each build has an early and a late round: the
    # first and third rounds were seen to give the better keep-alive figures, whichever build ran in them.
    rounds = [reference, PROXY, PROXY, reference] if reference else [PROXY]
    best = {PROXY: {}, reference: {}}
    for number, program in enumerate(rounds):
        figures = {}
        # This build's figures beside the peers' come from its first round.
        quiet = program != PROXY or PROXY in rounds[:number]
        measure(sandbox, folder, origin, tls_origin, tiny_port, mitm_port, program=program, figures=figures,
                quiet=quiet)
        for what, (value, unit) in figures.items():
            kept = best[program].get(what)
            best[program][what] = (min(value, kept[0]) if kept else value, unit)
    for what, (value, unit) in best[PROXY].items():
        if what in best[reference]:
            report(what, value, f"build {reference}", best[reference][what][0], unit=unit)


# Plain requests through the proxy on port argv[1] for the origin's small answer on port argv[2], one every 10 ms, each
# on a connection of its own, until a line arrives on standard input; then the seconds of each.
PLAIN_PROBE = r"""
import select, socket, sys, time
port, origin = int(sys.argv[1]), sys.argv[2]
seconds = []
while not select.select([sys.stdin], [], [], 0)[0]:
    begun = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=60) as connection:
        connection.sendall(f"GET http://127.0.0.1:{origin}/small.txt HTTP/1.1\r\nConnection: close\r\n\r\n".encode())
        while connection.recv(65536):
            pass
    seconds.append(f"{begun}:{time.monotonic() - begun}")
    time.sleep(0.002)
print(*seconds)
"""


def private_hosts(folder):
    """Gives the proxies a hosts file of their own (the benchmark runs in a mount namespace of its own), to which
    `first_forges` adds the hosts it visits: a name that the system's name server can't answer would weigh more than
    the certificate."""
    hosts = folder / "hosts"
    hosts.write_text("127.0.0.1 localhost\n")
    subprocess.run(["mount", "--bind", str(hosts), "/etc/hosts"], check=True)
    return hosts


def first_forges(proxy_port, origin, count, hosts):
    """Seconds until `count` intercepted CONNECTs to hosts new to the proxy have all ended their handshakes, and the
    seconds of each plain request made one after another meanwhile, in order of length. The hosts are named in the
    file `hosts` first. The prober starts a little before the visits, so that its own first requests, and the
    proxy's first plain one, are not counted: only a request that overlaps the visits is."""
    tag = os.urandom(4).hex()
    names = [f"h{index}-{tag}.bench.test" for index in range(count)]
    with open(hosts, "a") as listed:
        listed.write("".join(f"127.0.0.1 {name}\n" for name in names))
    # The plain requests come from a process of their own, so that the handshakes' threads do not hold them up here.
    prober = subprocess.Popen([sys.executable, "-c", PLAIN_PROBE, str(proxy_port), str(origin)], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE)

    # One context for every handshake, as a browser has: a context each would read the system's authorities once for
    # each host, all at once, and so take the processors from the origin and the prober that the figures time.
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE

    def handshake(host):
        with socket.create_connection(("127.0.0.1", proxy_port), timeout=120) as raw:
            raw.sendall(f"CONNECT {host}:443 HTTP/1.1\r\nHost: {host}:443\r\n\r\n".encode())
            head = b""
            while not head.endswith(b"\r\n\r\n"):
                head += raw.recv(1)
            context.wrap_socket(raw, server_hostname=host).close()

    time.sleep(0.2)
    begun = time.monotonic()
    threads = [threading.Thread(target=handshake, args=(name,)) for name in names]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    took = time.monotonic() - begun
    plain, _ = prober.communicate(b"stop\n", timeout=120)
    requests = [tuple(float(value) for value in pair.split(":")) for pair in plain.decode().split()]
    # The monotonic clock is the system's, the same in the prober's process.
    return took, sorted(seconds for start, seconds in requests if start < begun + took and start + seconds > begun)


def start_intercepting(sandbox, folder, program):
    """A proxy of `program` with the defaults and its authority, listening and intercepting HTTPS: its process, its
    controller and its port."""
    port = free_port()
    conf = folder / ("proxy" if program == PROXY else "reference")
    process, state, key = start_proxy(sandbox, listen_list=[{"addr": "127.0.0.1", "port": port}],
                                      conf_dir=f"{conf}/", ca_directory="./CA", cert_cache="./certs",
                                      trusted_cas_file=str(folder / "origin.crt"), program=program, **DEFAULTS)
    password = (conf / "CA/Zorv_Downloader_Proxy.key.password").read_text(encoding="utf-8-sig")
    controller = Controller(int(state["api_port"]), key)
    reply, _ = controller.command(STARTSTOP, (1, 0, 0, 1, 0, 0), json.dumps({"pk_password": password}).encode())
    if reply["params"][3] not in (1, 2):
        raise RuntimeError(f"HTTPS support did not start: {reply['params'][3]}")
    wait_listening(port)
    return process, controller, port


def reference_first_visits(sandbox, folder, origin, reference):
    """The first visits of a page's new hosts, this build beside another (`reference`), in turns on fresh proxies that
    have been idle for a while since their start, as a browser's proxy is before a page pulls in new hosts: until the
    last handshake, and the plain requests meanwhile. The slowest of a turn is one request of a few dozen: beside the
    mean of those, the 99th percentile of the plain requests of all turns is shown."""
    for count, turns in ((30, 8), (300, 2)):
        totals = {PROXY: [], reference: []}
        for turn in range(turns):
            for program, figures in sorted(totals.items(), reverse=turn % 2 == 1):
                process, controller, port = start_intercepting(sandbox, folder, program)
                try:
                    time.sleep(30)
                    figures.append(first_forges(port, origin, count, folder / "hosts"))
                finally:
                    controller.close()
                    process.terminate()
                    process.wait()
        ours, theirs = (visit_figures(totals[build]) for build in (PROXY, reference))
        report(f"{count} first visits 30 s after the start, until the last handshake, mean of {turns}", ours[0],
               f"build {reference}", theirs[0], target=1.0)
        report(f"slowest plain request during {count} first visits, mean of {turns}", ours[1], f"build {reference}",
               theirs[1], target=1 / 0.8)
        report(f"99th percentile of the plain requests during {count} first visits, all {turns} turns", ours[2],
               f"build {reference}", theirs[2], target=1 / 0.8)
        report(f"median plain request during {count} first visits, mean of {turns}", ours[3], f"build {reference}",
               theirs[3], target=1 / 0.8)


def visit_figures(turns):
    """Of the turns of `first_forges`: the mean time to the last handshake, the mean of the slowest plain requests, the
    99th percentile of all plain requests, and the mean of the medians."""
    every = sorted(seconds for _, plain in turns for seconds in plain)
    return (sum(took for took, _ in turns) / len(turns), sum(plain[-1] for _, plain in turns) / len(turns),
            every[len(every) * 99 // 100], sum(plain[len(plain) // 2] for _, plain in turns) / len(turns))


def measure(sandbox, folder, origin, tls_origin, tiny_port, mitm_port, program=PROXY, figures=None, quiet=False):
    """Keeps each figure of `program` in `figures` and, unless `quiet`, reports it beside its peers."""
    figures = {} if figures is None else figures

    def report(what, ours, peer, theirs, unit="s", target=None):
        figures[what] = (ours, unit)
        if not quiet:
            report_figure(what, ours, peer, theirs, unit=unit, target=target)

    process, controller, ours_port = start_intercepting(sandbox, folder, program)
    try:
        bulk = f"http://127.0.0.1:{origin}/bulk.bin"
        small = f"http://127.0.0.1:{origin}/small.txt"
        # The peak of one download alone; the stored copies of later ones add up to the storage limits.
        curl_seconds(ours_port, bulk, runs=1)
        report(f"peak resident memory during one {BULK_MB} MB download", peak_mb(process.pid), "limit", 100, unit="MB",
               target=1.0)
        plain = curl_seconds(ours_port, bulk)
        report(f"bulk relay {BULK_MB} MB, plain", plain, "tinyproxy", curl_seconds(tiny_port, bulk), target=0.5)
        direct = min(float(subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{time_total}", bulk], check=True,
                                          stdout=subprocess.PIPE).stdout) for _ in range(3))
        report(f"bulk relay {BULK_MB} MB, plain", plain, "direct", direct, target=1 / 0.7)
        report(f"bulk relay {BULK_MB} MB, tunnelled", curl_seconds(ours_port, bulk, "--proxytunnel"), "tinyproxy",
               curl_seconds(tiny_port, bulk, "--proxytunnel"), target=0.5)
        tls = f"https://localhost:{tls_origin}/tls.bin"
        report(f"bulk relay {TLS_BULK_MB} MB, intercepted HTTPS", curl_seconds(ours_port, tls, "-k",
                                                                             size_mb=TLS_BULK_MB),
               "mitmproxy", curl_seconds(mitm_port, tls, "-k", size_mb=TLS_BULK_MB), target=0.33)
        # 20 GiB of media through 40 connections at once: what is kept stays within the stored-traffic limit.
        reset_peak(process.pid)
        parallel_downloads(ours_port, bulk, 40)
        limit_mb = DEFAULTS["stored_data_limit"] / (1 << 20)
        report(f"peak resident memory, {40 * BULK_MB // 1024} GiB through 40 connections", peak_mb(process.pid),
               "stored-traffic limit + 64 MiB", limit_mb + 64, unit="MB", target=1.0)
        # Three bursts back to back: each is served as the first, and faster than tinyproxy serves its own.
        tiny_burst = burst_seconds(tiny_port, small)
        # What the origin serves to the same load without any proxy bounds every proxy's rate.
        direct_burst = burst_seconds(None, small)
        bursts = [burst_seconds(ours_port, small) for _ in range(3)]
        for number, seconds in enumerate(bursts, 1):
            report(f"burst {number} of 512 connections", seconds, "tinyproxy", tiny_burst, target=1 / 3)
            report(f"burst {number} of 512 connections", seconds, "direct", direct_burst)
            if number > 1:
                report(f"burst {number} of 512 connections", seconds, "our first burst", bursts[0], target=1 / 0.8)
        time.sleep(10)
        report("resident memory 10 s after the bursts", resident_mb(process.pid), "limit", 100, unit="MB", target=1.0)
        for connections in (64, 1000):
            ours = request_seconds(ours_port, small, connections)
            report(f"keep-alive requests, {connections} connections", ours, "tinyproxy",
                   request_seconds(tiny_port, small, connections), target=1 / 1.5)
            if connections == 64:
                report(f"keep-alive requests, {connections} connections", ours, "mitmproxy",
                       request_seconds(mitm_port, small, connections), target=0.1)
        # Hosts seen for the first time cost a key each; plain requests go on beside them.
        forges, plain = first_forges(ours_port, origin, 60, folder / "hosts")
        figures["60 first forges, until the last handshake"] = (forges, "s")
        figures["slowest plain request during 60 first forges"] = (plain[-1], "s")
    finally:
        controller.close()
        # The proxy is single per user: another build measured after this one needs it gone.
        process.terminate()
        process.wait()


if __name__ == "__main__":
    main()
