"""Drives the real install engine through its socket: engine_scenarios.py ENGINE SCENARIO FOLDER."""

import os
import shutil
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import installer_client as client  # noqa: E402

NOBODY = 65534


def start(engine, folder, connect_id, env=None):
    process = subprocess.Popen([engine, connect_id, "-sock_dir", folder], stdout=subprocess.PIPE, env=env or {},
                               text=True)
    line = process.stdout.readline()
    assert line == 'Installer core started: connect_id "%s"\n' % connect_id, line
    assert process.stdout.readline() == "Waiting for client\n"
    return process


def protocol(engine, folder):
    process = start(engine, folder, "{proto-1}")
    peer = client.Engine(folder, "{proto-1}")
    command, result, infos, params, blob = peer.ask(1)
    assert (command, result, infos) == (1, 1, "Zorv headless installer Version 0.2"), infos
    assert dict(params) == {"major": "0", "minor": "2"} and blob == bytes(4) + b"\x02" + bytes(11), blob
    for code in (0, 16, 200):
        assert peer.ask(code, "x")[1:3] == (5, "Invalid opcode: x")
    assert peer.ask(10, params=[("a", "1"), ("a", "x"), ("loop", "<$(loop)>")])[1:3] == (1, "set_var(s)")
    reply = peer.ask(9, params=[("a", ""), ("never", "v")])
    assert reply[1:4] == (1, "get_var(s)", [("a", "x"), ("never", "")]), reply
    assert peer.ask(2, "copy", [("source_path", "/s")])[1:3] == (7, 'missing mandatory parameter "target_path"')
    assert peer.ask(8)[1] == 7
    assert peer.ask(7)[1:3] == (7, "missing mandatory installer blob")
    assert peer.ask(4, params=[("source_path", "$(loop)")])[1] == 8
    # A new operation answers its id and shows its state.
    reply = peer.ask(4, params=[("source_path", "/x/$(a)$(b)/100%/%unknown%/%%")])
    assert reply[1] == 0 and len(reply[2]) == 38, reply
    op = reply[2]
    state = peer.ask(11, op)
    assert state[1] == 1 and state[4][:4] == b"RECH", state
    assert b"/x/x/100%/%unknown%/%%" in state[4], state[4]
    assert b"opcode_delete" in state[4]
    assert peer.ask(11, "nothing")[1:3] == (6, "Unknown operation ID: nothing")
    assert peer.ask(12, "nothing", [("action", "cancel")])[1] == 6
    assert peer.ask(12, op)[1:3] == (7, 'Missing mandatory parameter "action"')
    assert peer.ask(12, op, [("action", "Pause")])[1:3] == (8, "Unknown action Pause")
    # The wrong header is refused, the connection stays.
    reply = client.decode(peer.raw(client.encode(1, header=b"ZRVINSTX")))
    assert reply[1:3] == (3, "Incorrect data received"), reply
    assert peer.ask(1)[1] == 1
    # A second engine with the same id can't start.
    second = subprocess.run([engine, "{proto-1}", "-sock_dir", folder], capture_output=True, text=True, env={})
    assert second.returncode == 183, second
    assert second.stdout.startswith("ERROR: Installer core has not started wih ID '"), second.stdout
    assert "ErrorCode: (183) " in second.stdout, second.stdout
    assert peer.raw(client.encode(13)) == b"\x01\x00\x00\x00"
    assert process.wait(60) == 0
    print("ok")


def leave(engine, folder):
    process = start(engine, folder, "leave")
    peer = client.Engine(folder, "leave")
    assert peer.ask(1)[1] == 1
    peer.close()
    # 997 as the low byte of the exit status
    assert process.wait(60) == 229, process.returncode
    print("ok")


def damage(engine, folder):
    process = start(engine, folder, "damage")
    peer = client.Engine(folder, "damage")
    image = bytearray(client.encode(10, params=[("a", "b")]))
    image[-3] ^= 0x40
    peer.sock.send(bytes(image))
    assert peer.sock.recv(100) == b""
    assert process.wait(60) == 229
    print("ok")


def no_reply(folder, connect_id):
    """True when the engine closes the connection unread."""
    peer = client.Engine(folder, connect_id, timeout=20)
    try:
        peer.sock.send(client.encode(1))
        return peer.sock.recv(1 << 16) == b""
    except (BrokenPipeError, ConnectionResetError):
        return True
    finally:
        peer.close()


def strangers(engine, _):
    """As root: the engine serves the user that PKEXEC_UID names, and only the process that started it."""
    # A folder that the user may pass through, as the engine's own folder under /run is.
    folder = tempfile.mkdtemp(prefix="zorv-engine-", dir="/tmp")
    try:
        os.chmod(folder, 0o755)
        refused_peers(engine, folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def refused_peers(engine, folder):
    ready_read, ready_write = os.pipe()
    done_read, done_write = os.pipe()
    launcher = os.fork()
    if launcher == 0:
        # The program that passed the prompt: it starts the engine, then runs as the user.
        try:
            os.close(ready_read)
            process = start(engine, folder, "strangers", {"PKEXEC_UID": str(NOBODY)})
            os.setgroups([])
            os.setresgid(NOBODY, NOBODY, NOBODY)
            os.setresuid(NOBODY, NOBODY, NOBODY)
            status = os.stat(os.path.join(folder, "ZORVPIPE_strangers"))
            assert (status.st_uid, status.st_mode & 0o777) == (NOBODY, 0o600), status
            peer = client.Engine(folder, "strangers")
            assert peer.ask(1)[1] == 1
            # Another process of the same user is refused.
            other = subprocess.run([sys.executable, "-B", os.path.abspath(__file__), "", "no_reply", folder])
            assert other.returncode == 0
            os.write(ready_write, b"1")
            assert os.read(done_read, 1) == b"1"
            assert peer.ask(1)[1] == 1
            assert peer.raw(client.encode(13)) == b"\x01\x00\x00\x00"
            assert process.wait(60) == 0
            os._exit(0)
        except BaseException as error:  # noqa: B902
            print("launcher:", repr(error), file=sys.stderr)
            os._exit(1)
    os.close(ready_write)
    assert os.read(ready_read, 1) == b"1"
    # Root is another user than the caller.
    refused = no_reply(folder, "strangers")
    os.write(done_write, b"1")
    _, status = os.waitpid(launcher, 0)
    assert os.waitstatus_to_exitcode(status) == 0
    assert refused
    print("ok")


if __name__ == "__main__":
    engine, scenario, folder = sys.argv[1:4]
    if scenario == "no_reply":
        assert no_reply(folder, "strangers")
    else:
        globals()[scenario](engine, folder)
