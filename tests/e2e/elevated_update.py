"""An update whose last item restarts the program, as a user meets it: the program, run by an ordinary user on a
virtual display, accepts the offer; its "auto_update" item starts the install engine through the real pkexec, which
asks a polkitd of this test's own; the engine ends the program, runs the setup as root and starts the program again,
as that user and in the session the update was asked from."""
import ctypes
import hashlib
import os
import pathlib
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from tests.e2e import update
from tests.support import harness

NOBODY = 65534
AS_NOBODY = ["/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
ENGINE = harness.program("zorv_install_engine")
PROGRAM = harness.program("ZorvDownloader")
RULE = """polkit.addRule(function(action, subject) {
    if (action.id == "org.zorv.install-engine" && subject.user == "nobody") {
        return polkit.Result.YES;
    }
});
"""
_system = {}


def setUpModule():
    """A mount namespace of this module's own, with a system bus and a polkitd that grant the engine to nobody."""
    if os.geteuid() != 0:
        raise RuntimeError("This test cannot run here: it needs root to start a polkitd of its own")
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(0x00020000) != 0:  # CLONE_NEWNS
        raise OSError(ctypes.get_errno(), "unshare of the mount namespace")
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    folder = pathlib.Path(tempfile.mkdtemp(prefix="zorv-polkit-"))
    folder.chmod(0o755)
    _system["folder"] = folder
    actions = folder / "actions"
    shutil.copytree("/usr/share/polkit-1/actions", actions)
    policy = (harness.SOURCE_DIR / "data/org.zorv.install-engine.policy.in").read_text()
    (actions / "org.zorv.install-engine.policy").write_text(policy.replace("@ZORV_INSTALL_ENGINE_PATH@", ENGINE))
    rules = folder / "rules"
    rules.mkdir(mode=0o700)
    (rules / "50-zorv-test.rules").write_text(RULE)
    shutil.chown(rules, "polkitd")
    shutil.chown(rules / "50-zorv-test.rules", "polkitd")
    for source, target in ((actions, "/usr/share/polkit-1/actions"), (rules, "/etc/polkit-1/rules.d")):
        subprocess.run(["mount", "--bind", str(source), target], check=True)
    # The bus, the engine's sockets, its copies of setups and the trust store's anchors, all of this namespace.
    for target in ("/run/dbus", "/run/zorv_install_engine", "/var/cache/zorv_install_engine", "/dev/shm"):
        os.makedirs(target, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755" if target != "/dev/shm" else "mode=1777", "tmpfs",
                        target], check=True)
    bus = subprocess.run(["dbus-daemon", "--system", "--fork", "--print-pid"], capture_output=True, text=True,
                         check=True)
    _system["bus"] = int(bus.stdout.split()[0])
    _system["polkitd"] = subprocess.Popen(["/usr/lib/polkit-1/polkitd", "--no-debug"], stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL)
    harness.eventually(lambda: subprocess.run(
        ["gdbus", "call", "--system", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
         "--method", "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.PolicyKit1"],
        capture_output=True, text=True).stdout.startswith("(true,)"), "polkitd on the system bus", limit=30)


def tearDownModule():
    if "polkitd" in _system:
        _system["polkitd"].terminate()
        _system["polkitd"].wait(timeout=30)
    if "bus" in _system:
        os.kill(_system["bus"], signal.SIGTERM)
    if "folder" in _system:
        shutil.rmtree(_system["folder"], ignore_errors=True)


def running(program, uid=None):
    """The ids of the processes of `program` in this namespace (other tests run the same build in theirs), of `uid`
    only when one is given."""
    own = os.readlink("/proc/self/ns/mnt")
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        try:
            if (entry.name.isdigit() and os.readlink(entry / "exe") == program and
                    (uid is None or entry.stat().st_uid == uid) and os.readlink(entry / "ns/mnt") == own):
                found.append(int(entry.name))
        except OSError:
            continue
    return found


def environment_of(pid):
    entries = pathlib.Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
    return dict(entry.decode().split("=", 1) for entry in entries if b"=" in entry)


class UpdateThatRestartsTheProgram(update.StartupUpdate):
    def start_program(self):
        # The user's own program, in a home that the user owns, with the session of a desktop.
        self.sandbox.env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={self.sandbox.root}/run/bus"
        (self.sandbox.root / "tools/pkexec").symlink_to("/usr/bin/pkexec")
        for path in [self.sandbox.root, *self.sandbox.root.rglob("*")]:
            os.lchown(path, NOBODY, NOBODY)
        errors = self.enterContext(open(self.sandbox.root / "program.stderr", "ab"))
        self.program = self.sandbox.start(*AS_NOBODY, PROGRAM, "--disable_anim", env=self.display.env(self.sandbox),
                                          stdout=subprocess.DEVNULL, stderr=errors)
        return self.program

    def test_the_restarted_program_runs_as_its_user_in_its_session(self):
        ran = self.sandbox.root / "setup.ran"
        setup = f"#!/bin/sh\nid -u > '{ran}'\n".encode()
        target = self.sandbox.home / "downloads/setup.sh"
        answers = {"/files/setup.sh": setup}
        base, certificate, _ = self.https_server(answers)
        answers["/secure/auto_update.php"] = self.signed_answer(
            "status=HAVE_UPDATE\nupdate_flavor=version\nproduct_version=99.0\nproduct_flavor=release\n"
            f"dl_count=1\nid_0=setup\ndownload_link_0={base}/files/setup.sh\n"
            f"file_hash_0={hashlib.sha1(setup).hexdigest()}\nfile_size_0={len(setup)}\ntarget_path_0={target}\n"
            f"ok_action_0=auto_update\nsignts={int(time.time())}\n")
        self.use_services({"update_server": base + "/", "keys": {"0": str(self.public)}, "ca_file": str(certificate)})
        first = self.accept_the_offer()
        asked = environment_of(first.pid)
        # The engine ends the program, runs the setup as root and starts the program again.
        self.assertEqual(first.wait(timeout=120), 0)
        self.eventually(lambda: ran.exists() and ran.read_text().strip() == "0", "the setup, run as root")
        restarted = self.eventually(lambda: running(PROGRAM, NOBODY), "the restarted program", limit=update.STARTUP)
        self.addCleanup(lambda: [os.kill(pid, signal.SIGKILL) for pid in running(PROGRAM, NOBODY)])
        session = environment_of(restarted[0])
        for name in ("DISPLAY", "HOME", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"):
            self.assertEqual(session.get(name), asked[name], name)
        self.assertNotIn("PKEXEC_UID", session)
        self.eventually(lambda: not running(ENGINE), "no engine left", limit=35)


# This module runs its own case only: the update module's cases run there.
for _name in [name for name in dir(update.StartupUpdate) if name.startswith("test_")]:
    setattr(UpdateThatRestartsTheProgram, _name, None)


if __name__ == "__main__":
    unittest.main()
