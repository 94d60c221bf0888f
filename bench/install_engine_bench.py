"""The install engine's long operations against the tools people use for the same job: a 1 GiB download against
`curl -o` and a 1 GiB copy against `cp`, with the engine's peak memory and how fast it answers a state request while
it works."""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

from bench.run import report

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests/libs/install"))
import engine_scenarios  # noqa: E402
import installer_client as client  # noqa: E402

SIZE = 1 << 30


def timed_operation(peer, code, params):
    """Seconds until the operation ended, and the slowest state answer meanwhile."""
    began = time.perf_counter()
    reply = peer.ask(code, "op", params)
    assert reply[1] == 0, reply
    slowest = 0.0
    while True:
        asked = time.perf_counter()
        state = engine_scenarios.op_state(peer.ask(11, reply[2])[4])
        slowest = max(slowest, time.perf_counter() - asked)
        if state is not None:
            assert state == 0, state
            return time.perf_counter() - began, slowest
        time.sleep(0.01)


def peak_resident_mb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    raise RuntimeError("no VmHWM")


def main():
    engine = os.path.join(os.environ["ZORV_BUILD_DIR"], "bin/zorv_install_engine")
    work = tempfile.mkdtemp(prefix="zorv-bench-")
    try:
        site = os.path.join(work, "site")
        os.mkdir(site)
        source = os.path.join(site, "big")
        subprocess.run(["head", "-c", str(SIZE), "/dev/urandom"], stdout=open(source, "wb"), check=True)
        sockets = os.path.join(work, "sock")
        os.mkdir(sockets, 0o700)
        server = subprocess.Popen([sys.executable, "-B", str(ROOT / "tests/support/http_peer.py"), site],
                                  stdout=subprocess.PIPE, text=True)
        url = "http://127.0.0.1:%s/big" % server.stdout.readline().strip()
        process = engine_scenarios.start(engine, sockets, "bench")
        peer = client.Engine(sockets, "bench", timeout=120)
        try:
            target = os.path.join(work, "engine.bin")
            ours, slowest_download = timed_operation(peer, 6, [("source_url", url), ("target_path", target)])
            os.unlink(target)
            began = time.perf_counter()
            subprocess.run(["curl", "-sS", "--noproxy", "*", "-o", os.path.join(work, "curl.bin"), url], check=True)
            theirs = time.perf_counter() - began
            # The engine syncs what it installs before it renames it into place; curl doesn't.
            subprocess.run(["sync", os.path.join(work, "curl.bin")], check=True)
            synced = time.perf_counter() - began
            os.unlink(os.path.join(work, "curl.bin"))
            report("download 1 GiB from a loopback server", ours, "curl -o", theirs, target=1.5)
            report("download 1 GiB from a loopback server", ours, "curl -o, sync", synced)

            copy = os.path.join(work, "copy.bin")
            ours, slowest_copy = timed_operation(peer, 2, [("source_path", source), ("target_path", copy)])
            os.unlink(copy)
            began = time.perf_counter()
            subprocess.run(["cp", source, copy], check=True)
            theirs = time.perf_counter() - began
            subprocess.run(["sync", copy], check=True)
            synced = time.perf_counter() - began
            os.unlink(copy)
            report("copy 1 GiB", ours, "cp", theirs, target=1.5)
            report("copy 1 GiB", ours, "cp, sync", synced)

            report("slowest state answer while working", max(slowest_download, slowest_copy), "the 50 ms limit", 0.05,
                   target=1.0)
            report("engine's peak resident memory", peak_resident_mb(process.pid), "the 40 MB limit", 40, unit="MB",
                   target=1.0)
            assert peer.raw(client.encode(13)) == b"\x01\x00\x00\x00"
            process.wait(60)
        finally:
            server.kill()
            server.wait()
            if process.poll() is None:
                process.kill()
    finally:
        shutil.rmtree(work, ignore_errors=True)


main()
