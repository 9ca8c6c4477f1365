"""lumo-onvif-server under a service manager: the users file read again on
SIGHUP on open connections, readiness told over NOTIFY_SOCKET, start-up
failures with the exit status the unit does not restart, the users file's
group rule, and log lines that all carry the program's name.

SPDX-License-Identifier: GPL-2.0-or-later
"""
import http.client
import os
import pwd
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import unittest

import harness
from harness import PASSWORD, SERVER, USER, Camera
from test_limits import ENVELOPE, GET_SETTINGS, security_header

EXIT_CONFIG = 78


def wait_for(what, predicate, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


class Reload(unittest.TestCase):
    def setUp(self):
        # The service manager's end of the notify protocol.
        self.tmp = tempfile.mkdtemp(prefix="lumo-notify.")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(self.notify.close)
        self.notify.bind(os.path.join(self.tmp, "notify"))
        self.notify.setsockopt(socket.SOL_SOCKET, socket.SO_PASSCRED, 1)
        self.notify.settimeout(30)
        os.environ["NOTIFY_SOCKET"] = os.path.join(self.tmp, "notify")
        self.addCleanup(os.environ.pop, "NOTIFY_SOCKET", None)

    def next_state(self, pid):
        """The next state sent by pid (the bus daemon notifies too)."""
        creds = struct.calcsize("3i")
        while True:
            data, ancillary, _, _ = self.notify.recvmsg(4096, socket.CMSG_SPACE(creds))
            for level, kind, value in ancillary:
                if level == socket.SOL_SOCKET and kind == socket.SCM_CREDENTIALS:
                    if struct.unpack("3i", value[:creds])[0] == pid:
                        return data.decode()

    def test_sighup_reads_the_users_file_again_on_open_connections(self):
        with Camera() as cam:
            self.assertEqual(self.next_state(cam.server.pid), "READY=1")
            host, port = cam.base[len("http://"):].rsplit(":", 1)
            conn = http.client.HTTPConnection(host, int(port), timeout=30)
            self.addCleanup(conn.close)

            def status_with(password):
                body = ENVELOPE.format(header=security_header(USER, password), body=GET_SETTINGS.format(token=0))
                conn.request("POST", "/onvif/imaging_service", body.encode(),
                             {"Content-Type": "application/soap+xml; charset=utf-8"})
                r = conn.getresponse()
                text = r.read().decode()
                self.assertNotEqual(r.getheader("Connection"), "close", text[-400:])
                return r.status, text

            self.assertEqual(status_with(PASSWORD)[0], 200)
            sock = conn.sock
            cases = [
                # (what, new file text, its mode, password that works after, refused, log text)
                ("a changed password", f"{USER}:n3w-Pass\n", 0o600, "n3w-Pass", PASSWORD,
                 "read the users file {path} again: 1 users"),
                ("a file others may read", f"{USER}:other\n", 0o644, "n3w-Pass", "other",
                 "warning: SIGHUP: the users file {path} was not read again, the users read before stay: "
                 "the users file {path} has mode 0644"),
                ("a file of no user", "# none\n", 0o600, "n3w-Pass", PASSWORD,
                 "the users file {path} holds no user"),
            ]
            for what, text, mode, works, refused, logged in cases:
                with self.subTest(what):
                    harness.write_users(cam.tmp, text, mode)
                    expected = logged.format(path=cam.users_file)
                    before = cam.server_log().count(expected)
                    cam.server.send_signal(signal.SIGHUP)
                    self.assertEqual(self.next_state(cam.server.pid), "RELOADING=1")
                    self.assertEqual(self.next_state(cam.server.pid), "READY=1")
                    wait_for(expected, lambda: cam.server_log().count(expected) > before)
                    self.assertEqual(status_with(works)[0], 200)
                    status, answer = status_with(refused)
                    self.assertEqual(status, 400)
                    self.assertIn("NotAuthorized", answer)
                    self.assertIs(conn.sock, sock, "the connection was opened anew")
            self.assertIsNone(cam.server.poll())
            log = cam.server_log()
        self.assertEqual(cam.final_status, 0, cam.final_log[-4000:])
        self.assertEqual(self.next_state(cam.server.pid), "STOPPING=1")
        self.assertIn(f"GetImagingSettings ok user={USER}", log)
        lines = log.splitlines()
        self.assertTrue(lines)
        for line in lines:
            self.assertTrue(line.startswith("lumo-onvif-server: "), line)


def nobody():
    try:
        return pwd.getpwnam("nobody")
    except KeyError:
        return None


class StartUpFailures(unittest.TestCase):
    """Configuration errors end with EXIT_CONFIG, which the unit does not
    restart; a busy address does not (it may pass)."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="lumo-server-test.")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        os.chmod(self.tmp, 0o755)  # other users pass through to their files

    def run_server(self, args, user=None):
        kw = {}
        if user is not None:
            kw = {"user": user.pw_uid, "group": user.pw_gid, "extra_groups": []}
        p = subprocess.Popen([SERVER, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, **kw)
        try:
            out, err = p.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            p.kill()
            out, err = p.communicate()
        return p.returncode, out, err

    def test_exit_statuses(self):
        users = harness.write_users(self.tmp, f"{USER}:{PASSWORD}\n")
        busy = socket.socket()
        self.addCleanup(busy.close)
        busy.bind(("127.0.0.1", 0))
        busy.listen(1)
        cases = [
            ("an address of no interface", ["--listen", "192.0.2.1:8080"], None, EXIT_CONFIG,
             "no network interface of this machine has the address 192.0.2.1"),
            ("an address in use", ["--listen", f"127.0.0.1:{busy.getsockname()[1]}"], None, 1,
             "Address already in use"),
            ("a users file others may read", ["--users", harness.write_users(self.tmp, "a:b\n", 0o644, "open")],
             None, EXIT_CONFIG, "has mode 0644"),
        ]
        if os.geteuid() == 0 and nobody() is not None:
            os.chmod(users, 0o600)
            os.chown(users, nobody().pw_uid, nobody().pw_gid)
            cases.append(("a port below 1024 without the capability", ["--listen", "127.0.0.1:1"], nobody(),
                          EXIT_CONFIG, "lacks the capability CAP_NET_BIND_SERVICE"))
        else:
            cases.append(("a port below 1024 without the capability", None, None, EXIT_CONFIG, None))
        for what, args, user, status, message in cases:
            with self.subTest(what):
                if args is None:
                    self.skipTest("needs root, to run the server as nobody")
                if "--users" not in args:
                    args = args + ["--users", users]
                rc, out, err = self.run_server(args, user)
                self.assertEqual(rc, status, err)
                self.assertIn(message, err)
                self.assertNotIn("READY", out)

    def test_group_read_only_for_the_servers_own_group(self):
        if os.geteuid() != 0 or nobody() is None:
            self.skipTest("needs root, to make files of other owners and run the server as nobody")
        user = nobody()
        other_group = 1  # daemon: the server is made a member, but it is not its own group
        cases = [
            # (owner uid, group gid, mode, accepted)
            (0, user.pw_gid, 0o640, True),       # root's file, read for the server's group
            (0, user.pw_gid, 0o660, False),      # the group may write
            (0, user.pw_gid, 0o644, False),      # others may read
            (0, other_group, 0o640, False),      # readable through a group that is not the server's
            (user.pw_uid, user.pw_gid, 0o640, False),  # the server's own file: no reason for group bits
            (user.pw_uid, user.pw_gid, 0o600, True),
        ]
        for uid, gid, mode, accepted in cases:
            with self.subTest(uid=uid, gid=gid, mode=oct(mode)):
                path = harness.write_users(self.tmp, f"{USER}:{PASSWORD}\n", mode, f"u{uid}-{gid}-{mode:o}")
                os.chown(path, uid, gid)
                p = subprocess.Popen([SERVER, "--listen", "127.0.0.1:0", "--users", path], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     user=user.pw_uid, group=user.pw_gid, extra_groups=[other_group])
                try:
                    line = p.stdout.readline()
                    if accepted:
                        self.assertTrue(line.startswith("READY "), line + p.stderr.read() if not line else line)
                        p.send_signal(signal.SIGTERM)
                    p.wait(timeout=60)
                    err = p.stderr.read()
                finally:
                    if p.poll() is None:
                        p.kill()
                        p.wait()
                    p.stdout.close()
                    p.stderr.close()
                if accepted:
                    self.assertEqual(p.returncode, 0, err)
                else:
                    self.assertEqual(p.returncode, EXIT_CONFIG, err)
                    self.assertIn(f"has mode {mode:04o}", err)


if __name__ == "__main__":
    unittest.main(verbosity=2)
