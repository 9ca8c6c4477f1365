"""lumo-onvif-server's command line, start-up refusals, request limits and a
bounded load test on loopback.

SPDX-License-Identifier: GPL-2.0-or-later
"""
import base64
import datetime
import hashlib
import http.client
import os
import re
import shutil
import socket
import statistics
import tempfile
import subprocess
import threading
import time
import unittest

import harness
from harness import PASSWORD, SERVER, USER, Camera

ENVELOPE = ('<?xml version="1.0" encoding="UTF-8"?>'
            '<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"'
            ' xmlns:wsse="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd"'
            ' xmlns:wsu="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd">'
            '<s:Header>{header}</s:Header><s:Body>{body}</s:Body></s:Envelope>')
GET_SETTINGS = ('<GetImagingSettings xmlns="http://www.onvif.org/ver20/imaging/wsdl">'
                '<VideoSourceToken>{token}</VideoSourceToken></GetImagingSettings>')


def security_header(user=USER, password=PASSWORD):
    """A UsernameToken with PasswordDigest and a fresh nonce, as ONVIF
    clients send it."""
    nonce = os.urandom(16)
    created = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    digest = base64.b64encode(hashlib.sha1(nonce + created.encode() + password.encode()).digest()).decode()
    return ('<wsse:Security s:mustUnderstand="true"><wsse:UsernameToken>'
            f'<wsse:Username>{user}</wsse:Username>'
            '<wsse:Password Type="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0'
            f'#PasswordDigest">{digest}</wsse:Password>'
            f'<wsse:Nonce>{base64.b64encode(nonce).decode()}</wsse:Nonce>'
            f'<wsu:Created>{created}</wsu:Created></wsse:UsernameToken></wsse:Security>')


def post(cam, body, header="", path="/onvif/imaging_service", timeout=30):
    host, port = cam.base[len("http://"):].rsplit(":", 1)
    conn = http.client.HTTPConnection(host, int(port), timeout=timeout)
    try:
        conn.request("POST", path, ENVELOPE.format(header=header, body=body).encode(),
                     {"Content-Type": "application/soap+xml; charset=utf-8"})
        r = conn.getresponse()
        return r.status, r.read().decode()
    finally:
        conn.close()


def run_server(*args, timeout=60):
    return subprocess.run([SERVER, *args], capture_output=True, text=True, timeout=timeout,
                          stdin=subprocess.DEVNULL)


class StartUp(unittest.TestCase):
    def test_refusals(self):
        tmp = tempfile.mkdtemp(prefix="lumo-server-test.")
        self.addCleanup(shutil.rmtree, tmp, True)

        def users(text, mode=0o600, name="users"):
            return harness.write_users(tmp, text, mode, name)

        good = users(f"{USER}:{PASSWORD}\n")
        cases = [
            ("no users", ["--listen", "127.0.0.1:0"], 2, "no built-in user"),
            ("users file readable by others", ["--users", users("a:b\n", 0o644, "open")], 78,
             "mode 0644"),
            ("users file of no user", ["--users", users("# nobody\n\n", 0o600, "empty")], 78,
             "holds no user"),
            ("line without a password", ["--users", users("a:b\nc\n", 0o600, "bad")], 78,
             "line 2 is not user:password"),
            ("NUL inside a password", ["--users", users("a:b\n# c\nd:pass\0word\n", 0o600, "nul")], 78,
             "users file " + os.path.join(tmp, "nul") + ": line 3 holds a NUL byte"),
            ("missing users file", ["--users", os.path.join(tmp, "none")], 78, "cannot open"),
            ("no authentication off loopback", ["--listen", "0.0.0.0:0", "--no-auth"], 2, "loopback"),
            ("users and no authentication", ["--users", good, "--no-auth"], 2, "exclude"),
            ("address that is no address", ["--listen", "camera:80", "--users", good], 2, "ADDR:PORT"),
            ("threads out of bounds", ["--users", good, "--threads", "0"], 2, "--threads"),
            ("idle limit out of bounds", ["--users", good, "--idle-timeout", "0"], 2, "--idle-timeout"),
            ("request deadline not a number", ["--users", good, "--request-timeout", "nan"], 2,
             "--request-timeout"),
            ("send time-out out of bounds", ["--users", good, "--send-timeout", "0"], 2, "--send-timeout"),
            ("send time-out a fraction below the bound", ["--users", good, "--send-timeout", "0.05"], 2,
             "--send-timeout takes 0.1 to"),
            ("connection bound out of bounds", ["--users", good, "--max-connections", "0"], 2,
             "--max-connections takes 1 to"),
            ("peer connection bound not a number", ["--users", good, "--max-peer-connections", "x"], 2,
             "--max-peer-connections"),
            ("queue bound out of bounds", ["--users", good, "--max-queued", "100001"], 2, "--max-queued takes 1 to"),
            ("peer queue bound out of bounds", ["--users", good, "--max-peer-queued", "-5"], 2,
             "--max-peer-queued takes 1 to"),
            ("removed option", ["--users", good, "--max-pending", "64"], 2, "--max-pending"),
            ("unknown focus mode", ["--users", good, "--focus", "sideways"], 2, "--focus takes auto or manual"),
        ]
        for name, args, status, message in cases:
            with self.subTest(name):
                r = run_server(*args)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(message, r.stderr)
                self.assertNotIn("READY", r.stdout)


class NoAuthentication(unittest.TestCase):
    def test_loopback_server_without_users(self):
        with Camera(users=False) as cam:
            status, text = post(cam, GET_SETTINGS.format(token="0"))
            self.assertEqual(status, 200, text[:300])
            self.assertIn("GetImagingSettingsResponse", text)
            self.assertIn("no authentication", cam.server_log())
        self.assertEqual(cam.final_status, 0, cam.final_log[-4000:])


class Limits(harness.CameraCase):
    def test_oversized_request_refused_and_server_goes_on(self):
        # Just under the 64 KiB bound the body is read whole and reaches
        # the XML guard, which refuses a comment that long with its own
        # reason (no valid request that large passes the guard's bounds).
        padding = "<!--" + "x" * (60 * 1024) + "-->"
        status, text = post(self.cam, padding + GET_SETTINGS.format(token="0"), security_header())
        self.assertEqual(status, 400, text[:300])
        self.assertIn("more comments and processing instructions", text)
        padding = "<!--" + "x" * (80 * 1024) + "-->"
        try:
            status, _ = post(self.cam, padding + GET_SETTINGS.format(token="0"), security_header())
        except (ConnectionError, http.client.HTTPException, socket.timeout):
            status = None  # closed without an answer: refused as well
        self.assertNotEqual(status, 200)
        # The gate refuses it from its Content-Length, without a worker.
        self.assertIn(status, (413, None))
        pattern = re.compile(r":[0-9]+ - refused: a request body over 65536 bytes \(413\)")
        deadline = time.monotonic() + 30
        while not pattern.search(self.cam.server_log()) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertRegex(self.cam.server_log(), pattern)
        status, text = post(self.cam, GET_SETTINGS.format(token="0"), security_header())
        self.assertEqual(status, 200, text)
        self.assertIn("GetImagingSettingsResponse", text)

    def test_load(self):
        # 8 concurrent clients, a fixed number of requests each; no request
        # may fail.  The times are reported, never asserted.
        clients, per_client = 8, 40
        times, failures = [], []
        lock = threading.Lock()

        def client(n):
            for i in range(per_client):
                start = time.monotonic()
                try:
                    status, text = post(self.cam, GET_SETTINGS.format(token=str((n + i) % 2)), security_header())
                    ok = status == 200 and "GetImagingSettingsResponse" in text
                except Exception as e:  # a failed request is reported, not raised in the thread
                    ok, text = False, repr(e)
                with lock:
                    times.append(time.monotonic() - start)
                    if not ok:
                        failures.append(text[:300])

        threads = [threading.Thread(target=client, args=(n,)) for n in range(clients)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(failures, [])
        self.assertEqual(len(times), clients * per_client)
        q = statistics.quantiles(times, n=100)
        print(f"\nload: {len(times)} GetImagingSettings from {clients} clients: "
              f"p50 {q[49] * 1000:.1f} ms, p99 {q[98] * 1000:.1f} ms")
        self.assertIn("GetImagingSettings ok user=operator", self.cam.server_log())


if __name__ == "__main__":
    unittest.main(verbosity=2)
