"""Drives the real install engine through its socket: engine_scenarios.py ENGINE SCENARIO FOLDER."""

import os
import shutil
import signal
import socket
import subprocess
import struct
import sys
import time
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import installer_client as client  # noqa: E402

NOBODY = 65534
# The engine starts with an empty environment, as from the prompt, but for a sanitizer build's own settings.
SANITIZER_VARIABLES = ("ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS")


def engine_environment(extra=None):
    """The engine's environment: `extra` and the sanitizer settings that this test runs with."""
    env = {name: os.environ[name] for name in SANITIZER_VARIABLES if name in os.environ}
    env.update(extra or {})
    return env


def start(engine, folder, connect_id, env=None):
    """The engine serving `connect_id` in `folder`, or in its own default folder when `folder` is None."""
    switch = [] if folder is None else ["-sock_dir", folder]
    process = subprocess.Popen([engine, connect_id] + switch, stdout=subprocess.PIPE, env=engine_environment(env),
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
    second = subprocess.run([engine, "{proto-1}", "-sock_dir", folder], capture_output=True, text=True,
                            env=engine_environment())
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


def ended_by_signal(engine, folder, number):
    """Ends an engine that runs a program for its client with the signal: its exit code and what its folder holds."""
    connect_id = "signal-%d" % number
    process = start(engine, folder, connect_id)
    peer = client.Engine(folder or "/run/zorv_install_engine", connect_id)
    marker = tempfile.mktemp()
    reply = peer.ask(5, params=[("command_line", '/bin/sh -c "echo $$ > %s.part; mv %s.part %s; exec sleep 600"'
                                 % (marker, marker, marker))])
    assert reply[1] == 0, reply
    for _ in range(600):
        if os.path.exists(marker):
            break
        time.sleep(0.05)
    with open(marker) as data:
        program = int(data.read())
    os.unlink(marker)
    process.send_signal(number)
    code = process.wait(60)
    # The engine cancelled the program on its way out.
    for _ in range(600):
        try:
            os.kill(program, 0)
        except ProcessLookupError:
            break
        time.sleep(0.05)
    else:
        raise AssertionError("the program still runs")
    peer.close()
    return code, os.listdir(folder or "/run/zorv_install_engine")


def signals(engine, folder):
    """SIGTERM and SIGINT end the engine the normal way: its program cancelled, no socket or lock left."""
    folders = [folder]
    if os.geteuid() == 0:
        # Root's own folder, on a file system that goes with this mount namespace.
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755,size=1m", "zorv-engine-test", "/run"], check=True)
        folders.append(None)
    for each in folders:
        for number in (signal.SIGTERM, signal.SIGINT):
            code, left = ended_by_signal(engine, each, number)
            assert (code, left) == (128 + number, []), (each, number, code, left)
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



def wait_op(peer, op):
    """The end code of an operation, once it completed."""
    for _ in range(3000):
        blob = peer.ask(11, op)[4]
        state = op_state(blob)
        if state is not None:
            return state
        time.sleep(0.01)
    raise AssertionError("operation never ended")


def as_the_user(engine, folder, connect_id, work, env=None):
    """What `work(peer)` answers when the user's program that passed the prompt runs it: that process starts the engine
    as root for the user, takes the user's ids and talks to the engine, which it asks to end afterwards."""
    read_write = os.pipe()
    launcher = os.fork()
    if launcher == 0:
        try:
            process = start(engine, folder, connect_id, dict(env or {}, PKEXEC_UID=str(NOBODY)))
            os.setgroups([])
            os.setresgid(NOBODY, NOBODY, NOBODY)
            os.setresuid(NOBODY, NOBODY, NOBODY)
            peer = client.Engine(folder, connect_id)
            results = work(peer)
            assert peer.raw(client.encode(13)) == b"\x01\x00\x00\x00"
            assert process.wait(60) == 0
            os.write(read_write[1], repr(results).encode())
            os._exit(0)
        except BaseException as error:  # noqa: B902
            print("launcher:", repr(error), file=sys.stderr)
            os._exit(1)
    os.close(read_write[1])
    _, status = os.waitpid(launcher, 0)
    assert os.waitstatus_to_exitcode(status) == 0
    return eval(os.read(read_write[0], 65536).decode())


def run_op(peer, code, **params):
    """The result of an operation that the engine takes and runs to its end."""
    reply = peer.ask(code, "op", list(params.items()))
    assert reply[1] == 0, reply
    return wait_op(peer, reply[2])


def op_state(blob):
    """The end code of a completed operation image, or None while it runs."""
    # uid, op_name, source, target texts; reports and parameters arrays; then tag, error: numbers of kind 4 / 1.
    at = 32
    for _ in range(4):
        _, at = client.read_text(blob, at)
    for _ in range(2):
        assert blob[at] == 0x11
        at += 5 + struct.unpack_from("<I", blob, at + 1)[0]
    # tag: kind 4 (Int64), svint 8, 8 bytes; error: kind 1 (integer), svint 4, 4 bytes
    at += 2 + 8
    error = struct.unpack_from("<I", blob, at + 2)[0]
    # min, cur and max (kind 16, 10 bytes each), the stopwatch (unmanaged record, 27 bytes), user_cancelled (6), then
    # pausable, cancelable, started, paused and completed (3 bytes each).
    at += 6 + 3 * 10 + 27 + 6
    assert blob[at:at + 2] == b"\x03\x81", blob[at:]
    completed = blob[at + 4 * 3 + 2]
    return error if completed else None


def files(engine, _):
    """As root for a user: what a planted link points at never changes, and new files among root's are root's."""
    # Run in a mount namespace of its own: a fresh file system of root's on /mnt stands in for the system's folders,
    # and goes with the namespace.
    base = "/mnt"
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755,size=16m", "zorv-engine-test", base], check=True)
    try:
        user = os.path.join(base, "user")
        root = os.path.join(base, "root")
        os.mkdir(user)
        os.mkdir(root, 0o755)
        os.chown(user, NOBODY, NOBODY)
        secret = os.path.join(root, "secret")
        with open(secret, "w") as out:
            out.write("root's")

        def plant_and_run(peer):
            with open(os.path.join(user, "tool"), "w") as out:
                out.write("#!/bin/sh\n")
            os.chmod(os.path.join(user, "tool"), 0o6777)
            os.symlink(secret, os.path.join(user, "link"))
            os.symlink(root, os.path.join(user, "sub"))
            os.symlink(os.path.join(root, "victim"), os.path.join(user, "out"))
            return {
                "relative": run_op(peer, 4, source_path="tmp/x"),
                "empty": run_op(peer, 4, source_path=""),
                "missing": run_op(peer, 4, source_path=user + "/none"),
                "link": run_op(peer, 4, source_path=user + "/link"),
                "through": run_op(peer, 4, source_path=user + "/sub/secret"),
                "into_root": run_op(peer, 2, source_path=user + "/tool", target_path=root + "/tool"),
                "over_link": run_op(peer, 2, source_path=secret, target_path=user + "/out"),
                "via_link": run_op(peer, 2, source_path=user + "/tool", target_path=user + "/sub/planted"),
                "move": run_op(peer, 3, source_path=user + "/tool", target_path=root + "/moved",
                               replace_existing="1", copy_allowed="1"),
                "reboot": run_op(peer, 3, source_path=secret, target_path=root + "/x", delay_until_reboot="1"),
            }

        results = as_the_user(engine, base, "files", plant_and_run)
        expected = {"relative": 87, "empty": 4294967295, "missing": 2, "link": 0, "through": 5, "into_root": 0,
                    "over_link": 5, "via_link": 5, "move": 0, "reboot": 50}
        assert results == expected, results
        with open(secret) as data:
            assert data.read() == "root's"
        assert not os.path.exists(os.path.join(root, "victim"))
        assert not os.path.exists(os.path.join(root, "planted"))
        for name in ("tool", "moved"):
            status = os.stat(os.path.join(root, name))
            assert (status.st_uid, status.st_mode & 0o7777) == (0, 0o755), (name, oct(status.st_mode))
        assert not os.path.exists(os.path.join(user, "tool"))
        print("ok")
    finally:
        subprocess.run(["umount", base], check=False)


def execute(engine, folder):
    """A program in a folder whose name holds commas, blanks and an unknown "%name%" gets its exact arguments."""
    process = start(engine, folder, "execute")
    peer = client.Engine(folder, "execute")
    odd = os.path.join(folder, "a, b  %no_such_name%")
    os.mkdir(odd)
    script = os.path.join(odd, "show args")
    with open(script, "w") as out:
        out.write("#!/usr/bin/env python3\nimport os, sys\n"
                  "open(sys.argv[1], 'w').write(repr((sys.argv[2:], os.getuid(), os.getcwd())))\n"
                  "sys.exit(int(sys.argv[2]))\n")
    os.chmod(script, 0o755)
    result = os.path.join(folder, "result")
    assert peer.ask(10, params=[("where", odd)])[1] == 1
    line = '"%s" "%s" 3 "x, y" "$(where)/z" 100%%' % (script, result)
    reply = peer.ask(5, params=[("command_line", line), ("current_directory", "$(where)")])
    assert reply[1] == 0, reply
    assert wait_op(peer, reply[2]) == 3
    with open(result) as data:
        assert eval(data.read()) == (["3", "x, y", odd + "/z", "100%"], os.getuid(), odd)
    reply = peer.ask(5, params=[("command_line", "/nonexistent/program")])
    missing = wait_op(peer, reply[2])
    assert missing == 3, missing
    assert peer.raw(client.encode(13)) == b"\x01\x00\x00\x00"
    assert process.wait(60) == 0
    print("ok")


def preload(engine, folder):
    """A library that the client preloads reaches no program that the engine runs."""
    process = start(engine, folder, "preload")
    seen = os.path.join(folder, "environment")
    talk = ("import sys; sys.path.insert(0, sys.argv[1]); import installer_client as client, engine_scenarios as s\n"
            "peer = client.Engine(sys.argv[2], 'preload')\n"
            "reply = peer.ask(5, params=[('command_line', '/bin/sh -c \"/usr/bin/env > %s\"' % sys.argv[3])])\n"
            "assert s.wait_op(peer, reply[2]) == 0\n"
            "assert peer.raw(client.encode(13)) == b'\\x01\\x00\\x00\\x00'\n")
    here = os.path.dirname(os.path.abspath(__file__))
    subprocess.run([sys.executable, "-B", "-c", talk, here, folder, seen], check=True, stderr=subprocess.DEVNULL,
                   env={"LD_PRELOAD": "/nonexistent/zorv-preload.so", "ZORV_MARK": "client"})
    assert process.wait(60) == 0
    with open(seen) as data:
        environment = data.read()
    assert "LD_PRELOAD" not in environment and "ZORV_MARK" not in environment, environment
    print("ok")


def update(engine, _):
    """As root for a user, in a mount namespace: the update stops the user's program and runs the setup as root."""
    for folder in ("/mnt", "/var/cache"):
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755,size=16m", "zorv-engine-test", folder], check=True)
    try:
        user = "/mnt/user"
        odd = os.path.join(user, "a, b  $(id)")
        os.makedirs(odd)
        for path in (user, odd):
            os.chown(path, NOBODY, NOBODY)
        gui = os.path.join(user, "gui")
        shutil.copy("/bin/sleep", gui)
        os.chown(gui, NOBODY, NOBODY)
        setup = os.path.join(odd, "set up")
        with open(setup, "w") as out:
            out.write("#!/bin/sh\nprintf '%s|' \"$(id -u)\" \"$@\" > /mnt/args\nexit ${CODE:-0}\n")
        os.chown(setup, NOBODY, NOBODY)
        os.chmod(setup, 0o755)

        def update_the_running_program(peer):
            lingering = subprocess.Popen([gui, "600"])
            reply = peer.ask(8, params=[("installer_path", setup), ("exe_path", gui), ("kill_timeout", "100"),
                                        ("installer_params", '/S "x, y" $(id)')])
            assert reply[1] == 0, reply
            return wait_op(peer, reply[2]), lingering.wait(60)

        code, killed = as_the_user(engine, "/mnt", "update", update_the_running_program)
        assert (code, killed) == (0, -9), (code, killed)
        with open("/mnt/args") as data:
            assert data.read() == "0|/S|x, y|$(id)|", "args"
        assert not os.path.exists(setup)
        assert os.listdir("/var/cache/zorv_install_engine") == []
        print("ok")
    finally:
        subprocess.run(["umount", "/var/cache"], check=False)
        subprocess.run(["umount", "/mnt"], check=False)


# What the program's desktop session gives it, and what the restarted program must find again.
SESSION = {"DISPLAY": ":42", "WAYLAND_DISPLAY": "wayland-42", "HOME": "/mnt/user", "XDG_RUNTIME_DIR": "/mnt/user/run",
           "DBUS_SESSION_BUS_ADDRESS": "unix:path=/mnt/user/run/bus", "XDG_SESSION_TYPE": "x11", "LANG": "C.UTF-8"}
# Signals 32 and 33, which the C library reserves: a process inherits their state from its parent.
LIBC_SIGNALS = (1 << 31) | (1 << 32)
CALLER = """import sys
sys.path.insert(0, sys.argv[1])
import installer_client as client
peer = client.Engine("/mnt", "restart")
reply = peer.ask(8, params=[("installer_path", sys.argv[2]), ("exe_path", sys.argv[3]), ("kill_timeout", "100"),
                            ("DISPLAY", ":666")])
assert reply[1] == 0, reply
"""


def restart(engine, _):
    """As root for a user: the program that ends after asking for its update comes back in its own session."""
    for folder in ("/mnt", "/var/cache"):
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755,size=16m", "zorv-engine-test", folder], check=True)
    try:
        user = "/mnt/user"
        os.makedirs(user + "/run")
        os.chown(user, NOBODY, NOBODY)
        setup = os.path.join(user, "setup")
        # The setup runs once the program has gone, as on a desktop where the program ends after its request.
        with open(setup, "w") as out:
            out.write("#!/bin/sh\nwhile [ ! -e /mnt/gone ]; do sleep 0.05; done\n")
        program = os.path.join(user, "program")
        with open(program, "w") as out:
            # The shell reads its own signal state before it starts any child: while it forks one it blocks every
            # signal, and a child reading its status then would see that.
            out.write("#!/bin/sh\nwhile read -r name value; do\n"
                      "  case $name in SigBlk:) blocked=$value;; SigIgn:) ignored=$value;; esac\n"
                      "done < /proc/$$/status\n"
                      "{ id -u; id -g; echo \"SigBlk: $blocked\"; echo \"SigIgn: $ignored\"; env; } > /mnt/user/seen.part\n"
                      "mv /mnt/user/seen.part /mnt/user/seen\n")
        for path in (setup, program):
            os.chown(path, NOBODY, NOBODY)
            os.chmod(path, 0o755)
        launcher = os.fork()
        if launcher == 0:
            try:
                start(engine, "/mnt", "restart", {"PKEXEC_UID": str(NOBODY), "PATH": "/usr/bin:/bin"})
                os.setgroups([])
                os.setresgid(NOBODY, NOBODY, NOBODY)
                os.setresuid(NOBODY, NOBODY, NOBODY)
                # The same process, now with the session's environment, as the program that started the engine.
                here = os.path.dirname(os.path.abspath(__file__))
                os.execve("/usr/bin/python3", ["python3", "-B", "-c", CALLER, here, setup, program],
                          dict(SESSION, PATH="/usr/bin:/bin"))
            except BaseException as error:  # noqa: B902
                print("launcher:", repr(error), file=sys.stderr)
                os._exit(1)
        _, status = os.waitpid(launcher, 0)
        assert os.waitstatus_to_exitcode(status) == 0
        open("/mnt/gone", "w").close()
        for _ in range(600):
            if os.path.exists("/mnt/user/seen") and not os.path.exists("/mnt/restart.lock"):
                break
            time.sleep(0.05)
        with open("/mnt/user/seen") as data:
            lines = data.read().splitlines()
        # The user's ids; no signal blocked or ignored (but the two that the C library keeps for itself).
        assert lines[:2] == [str(NOBODY), str(NOBODY)], lines
        for line in lines[2:4]:
            assert int(line.split()[1], 16) & ~LIBC_SIGNALS == 0, line
        seen = dict(line.split("=", 1) for line in lines[4:] if "=" in line)
        for name, value in SESSION.items():
            assert seen.get(name) == value, (name, seen)
        assert "PKEXEC_UID" not in seen, seen
        assert sorted(os.listdir("/mnt")) == ["gone", "user"], os.listdir("/mnt")
        print("ok")
    finally:
        subprocess.run(["umount", "/var/cache"], check=False)
        subprocess.run(["umount", "/mnt"], check=False)


def certificates(engine, _):
    """As root for a user: the machine's trust store takes, replaces and drops the user's authorities."""
    # The anchors folder and the bundle are the system's own, so both are swapped for copies in this namespace.
    anchors = "/usr/local/share/ca-certificates"
    bundle_folder = "/etc/ssl/certs"
    copy = tempfile.mkdtemp()
    shutil.rmtree(copy)
    shutil.copytree(bundle_folder, copy, symlinks=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755,size=16m", "zorv-anchors", anchors], check=True)
    subprocess.run(["mount", "--bind", copy, bundle_folder], check=True)
    # The trust tool runs other packages' hooks after each change; one queues it for the machine's Java store outside
    # this namespace and runs the package manager's triggers. No hooks keep the private store's changes private.
    if os.path.isdir("/etc/ca-certificates/update.d"):
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755,size=1m", "zorv-hooks", "/etc/ca-certificates/update.d"],
                       check=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755,size=16m", "zorv-engine-test", "/mnt"], check=True)
    server = None
    try:
        user = "/mnt/user"
        os.mkdir(user)
        os.chown(user, NOBODY, NOBODY)

        def authority(name, subject):
            path = os.path.join(user, name)
            subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                            "-nodes", "-keyout", "/dev/null", "-subj", subject, "-days", "30", "-out", path],
                           check=True, capture_output=True)
            os.chown(path, NOBODY, NOBODY)
            with open(path) as pem:
                body = pem.read()
            return path, "".join(body.splitlines()[1:-1])

        first = os.path.join(user, "first.pem")
        # A server whose certificate that first authority signs: curl trusts it exactly while the store holds it.
        key = os.path.join("/mnt", "first.key")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-keyout", key, "-subj", "/CN=Zorv Test Authority", "-days", "30", "-out", first,
                        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=keyCertSign"],
                       check=True, capture_output=True)
        os.chown(first, NOBODY, NOBODY)
        with open(first) as pem:
            first_body = "".join(pem.read().splitlines()[1:-1])
        leaf_key, leaf_request, leaf = ("/mnt/leaf.key", "/mnt/leaf.csr", "/mnt/leaf.pem")
        subprocess.run(["openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-keyout", leaf_key, "-subj", "/CN=localhost", "-out", leaf_request],
                       check=True, capture_output=True)
        with open("/mnt/leaf.ext", "w") as ext:
            ext.write("subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n")
        subprocess.run(["openssl", "x509", "-req", "-in", leaf_request, "-CA", first, "-CAkey", key,
                        "-CAcreateserial", "-days", "30", "-extfile", "/mnt/leaf.ext", "-out", leaf],
                       check=True, capture_output=True)
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        port = listener.getsockname()[1]
        listener.close()
        server = subprocess.Popen(["openssl", "s_server", "-accept", "127.0.0.1:%d" % port, "-cert", leaf, "-key",
                                   leaf_key, "-www", "-quiet"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)

        def curl_trusts():
            return subprocess.run(["curl", "-sS", "-o", "/dev/null", "--noproxy", "*", "--resolve",
                                   "localhost:%d:127.0.0.1" % port, "https://localhost:%d/" % port],
                                  capture_output=True).returncode == 0
        second, second_body = authority("second.pem", "/CN=Zorv Test Authority/O=Second")
        junk = os.path.join(user, "junk.pem")
        with open(junk, "w") as out:
            out.write("-----BEGIN CERTIFICATE-----\nnot one\n-----END CERTIFICATE-----\n")
        secret = os.path.join(user, "secret.pem")
        shutil.copy(first, secret)
        os.chown(secret, 0, 0)
        os.chmod(secret, 0o600)

        def bundle():
            with open(os.path.join(bundle_folder, "ca-certificates.crt")) as data:
                return "".join(data.read().split())

        def add_replace_and_remove(peer):
            results = []
            for name, code, params in [
                    ("add", 14, {"cert_path": first}),
                    ("again", 14, {"cert_path": first}),
                    ("junk", 14, {"cert_path": junk}),
                    ("not_readable", 14, {"cert_path": secret}),
                    ("unknown_store", 14, {"cert_path": first, "cert_store": "NOPE"}),
                    ("replace", 14, {"cert_path": second, "cert_cname": "zorv test authority"}),
                    ("remove_by_subject", 15, {"cert_path": "Zorv Test Authority"}),
                    ("remove_again", 15, {"cert_path": "Zorv Test Authority"}),
                    ("add_back", 14, {"cert_path": first}),
                    ("remove_by_file", 15, {"cert_path": first})]:
                params.setdefault("cert_store", "ROOT")
                results.append((name, run_op(peer, code, **params), first_body in bundle(), second_body in bundle()))
                if name in ("add", "add_back", "remove_by_file"):
                    results.append(("curl_" + name, curl_trusts()))
            return results

        results = as_the_user(engine, "/mnt", "certs", add_replace_and_remove, {"PATH": "/nowhere"})
        expected = [("add", 0, True, False), ("curl_add", True), ("again", 0, True, False), ("junk", 13, True, False),
                    ("not_readable", 5, True, False), ("unknown_store", 2, True, False),
                    ("replace", 0, False, True), ("remove_by_subject", 0, False, False),
                    ("remove_again", 2, False, False), ("add_back", 0, True, False),
                    ("curl_add_back", True), ("remove_by_file", 0, False, False), ("curl_remove_by_file", False)]
        assert results == expected, results
        assert os.listdir(anchors) == [], os.listdir(anchors)
        print("ok")
    finally:
        if server is not None:
            server.kill()
            server.wait()
        for mount in ("/mnt", "/etc/ca-certificates/update.d", bundle_folder, anchors):
            subprocess.run(["umount", mount], check=False)
        shutil.rmtree(copy, ignore_errors=True)


if __name__ == "__main__":
    engine, scenario, folder = sys.argv[1:4]
    if scenario == "no_reply":
        assert no_reply(folder, "strangers")
    else:
        globals()[scenario](engine, folder)
