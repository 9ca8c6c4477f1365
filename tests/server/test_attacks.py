"""lumo-onvif-server against hostile requests: replayed and malformed
credentials, a full replay set, tokens with two spellings, document type
declarations, deep nesting, operations posted to the wrong service, and
users files that are not what they seem.

SPDX-License-Identifier: GPL-2.0-or-later
"""
import base64
import datetime
import gzip
import hashlib
import http.client
import os
import re
import shutil
import socket
import stat
import tempfile
import time
import unittest

import harness
from harness import PASSWORD, USER, Camera

# A refused request is counted in an episode at the default level; its own
# line (the reason it was refused) is written at debug level, which these
# servers write.
os.environ["G_MESSAGES_DEBUG"] = "lumo-onvif-server"
from test_limits import ENVELOPE, GET_SETTINGS, run_server

UTC = datetime.timezone.utc
DIGEST_TYPE = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest"
DEVICE_INFO = '<GetDeviceInformation xmlns="http://www.onvif.org/ver10/device/wsdl"/>'
SET_BRIGHTNESS = ('<SetImagingSettings xmlns="http://www.onvif.org/ver20/imaging/wsdl"><VideoSourceToken>0'
                  '</VideoSourceToken><ImagingSettings><Brightness xmlns="http://www.onvif.org/ver10/schema">{value}'
                  '</Brightness></ImagingSettings></SetImagingSettings>')


def created_at(seconds_from_now=0):
    t = datetime.datetime.now(UTC) + datetime.timedelta(seconds=seconds_from_now)
    return t.strftime("%Y-%m-%dT%H:%M:%SZ")


def token(nonce=None, created=None, password=PASSWORD, digest=None, nonce_text=None, encoding=None):
    """A UsernameToken with PasswordDigest; the pieces can be chosen."""
    nonce = os.urandom(16) if nonce is None else nonce
    created = created_at() if created is None else created
    if digest is None:
        digest = base64.b64encode(hashlib.sha1(nonce + created.encode() + password.encode()).digest()).decode()
    text = base64.b64encode(nonce).decode() if nonce_text is None else nonce_text
    enc = f' EncodingType="{encoding}"' if encoding else ""
    return ('<wsse:UsernameToken>'
            f'<wsse:Username>{USER}</wsse:Username>'
            f'<wsse:Password Type="{DIGEST_TYPE}">{digest}</wsse:Password>'
            f'<wsse:Nonce{enc}>{text}</wsse:Nonce>'
            f'<wsu:Created>{created}</wsu:Created></wsse:UsernameToken>')


def security(*tokens, must_understand=True):
    mu = ' s:mustUnderstand="true"' if must_understand else ""
    return f'<wsse:Security{mu}>{"".join(tokens)}</wsse:Security>'


def envelope(body=None, header=None, prolog=""):
    body = GET_SETTINGS.format(token="0") if body is None else body
    header = security(token()) if header is None else header
    text = ENVELOPE.format(header=header, body=body)
    return text.replace("?>", "?>" + prolog, 1).encode()


def post(cam, data, path="/onvif/imaging_service", headers=None, chunk=0, source=None):
    """POSTs bytes as they are (in chunks of chunk bytes when chunk > 0),
    from the address source when given; (status, text)."""
    host, port = cam.base[len("http://"):].rsplit(":", 1)
    conn = http.client.HTTPConnection(host, int(port), timeout=30,
                                      source_address=(source, 0) if source else None)
    try:
        h = {"Content-Type": "application/soap+xml; charset=utf-8", **(headers or {})}
        if chunk:
            conn.putrequest("POST", path)
            for k, v in h.items():
                conn.putheader(k, v)
            conn.putheader("Transfer-Encoding", "chunked")
            conn.endheaders()
            for i in range(0, len(data), chunk):
                part = data[i:i + chunk]
                conn.send(b"%x\r\n%s\r\n" % (len(part), part))
            conn.send(b"0\r\n\r\n")
        else:
            conn.request("POST", path, data, h)
        r = conn.getresponse()
        return r.status, r.read().decode(errors="replace")
    finally:
        conn.close()


def wait_for_log(cam, text, count=1, timeout=10):
    """The server's log once it holds text count times: a worker logs a
    request after answering it.  Gives up after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        log = cam.server_log()
        if log.count(text) >= count or time.monotonic() > deadline:
            return log
        time.sleep(0.02)


def codes(text):
    """The fault's code and subcodes, e.g. ['SOAP-ENV:Sender', 'ter:NotAuthorized']."""
    return re.findall(r"<SOAP-ENV:Value>([^<]*)</SOAP-ENV:Value>", text)


def reason(text):
    """What the server says of the refusal: the fault's Detail (its Reason
    is the standard text of the subcode)."""
    m = re.search(r"<lumo:Text[^>]*>([^<]*)</lumo:Text>", text)
    return m.group(1) if m else ""


class Attacks(harness.CameraCase):
    def assert_answered(self, data, **kw):
        status, text = post(self.cam, data, **kw)
        self.assertEqual(status, 200, text[-600:])
        self.assertIn("GetImagingSettingsResponse", text)

    def assert_not_authorized(self, data, why):
        status, text = post(self.cam, data)
        self.assertEqual((status, codes(text)), (400, ["SOAP-ENV:Sender", "ter:NotAuthorized"]), text[-600:])
        line = f"GetImagingSettings ter:NotAuthorized ({why})"
        self.assertIn(line, wait_for_log(self.cam, line))

    def test_nonces(self):
        cases = [
            ("16 bytes", os.urandom(16), None, None),
            ("64 bytes", os.urandom(64), None, None),
            ("empty", b"", None, "nonce empty, too long or not Base64"),
            ("65 bytes", os.urandom(65), None, "nonce empty, too long or not Base64"),
            # As large as the XML guard's bound on text lets through (a
            # larger one is refused before the token is read).
            ("11 kB", os.urandom(11000), None, "nonce empty, too long or not Base64"),
            ("not Base64", b"\x01" * 16, "AAEC*wQFBgcICQoLDA0ODw==", "nonce empty, too long or not Base64"),
            ("hexBinary", b"\x01" * 16, "01" * 16, "nonce not Base64"),
        ]
        for name, nonce, text, why in cases:
            with self.subTest(name):
                encoding = ("http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0"
                            "#HexBinary") if name == "hexBinary" else None
                data = envelope(header=security(token(nonce=nonce, nonce_text=text, encoding=encoding)))
                if why is None:
                    self.assert_answered(data)
                else:
                    self.assert_not_authorized(data, why)

    def test_replay_and_times_refused(self):
        nonce, created = os.urandom(16), created_at()
        status, _ = post(self.cam, envelope(header=security(token(nonce=nonce, created=created)),
                                            body=SET_BRIGHTNESS.format(value=3)))
        self.assertEqual(status, 200)
        cases = [
            # A write that repeats the token of a write is a replay at once
            # (the repeat rule: test_repeat_rule).
            ("replayed on a write", token(nonce=nonce, created=created), "replayed"),
            # The same nonce bytes spelled otherwise are the same token.
            ("replayed on a write, nonce spelled with blanks",
             token(nonce=nonce, created=created, nonce_text=" ".join(base64.b64encode(nonce).decode())),
             "replayed"),
            ("created 541 s ago", token(created=created_at(-541)), "created too long ago"),
            ("created 301 s ahead", token(created=created_at(301)), "created in the future"),
            ("wrong password", token(password="s3cret-pass"), "wrong digest"),
            ("creation time changed", token(nonce=nonce, created=created_at(1),
                                            digest=re.search(r"#PasswordDigest\">([^<]*)<",
                                                             token(nonce=nonce, created=created)).group(1)),
             "wrong digest"),
        ]
        for name, tok, why in cases:
            with self.subTest(name):
                if name.startswith("replayed"):
                    status, text = post(self.cam, envelope(header=security(tok), body=SET_BRIGHTNESS.format(value=1)))
                    self.assertEqual((status, codes(text)), (400, ["SOAP-ENV:Sender", "ter:NotAuthorized"]))
                    line = f"SetImagingSettings ter:NotAuthorized ({why})"
                    self.assertIn(line, wait_for_log(self.cam, line))
                else:
                    self.assert_not_authorized(envelope(header=security(tok)), why)
        self.assertNotEqual(self.cam.tool("settings", "0")["Brightness"], 1)
        # The edges of the window are accepted.
        self.assert_answered(envelope(header=security(token(created=created_at(-530)))))
        self.assert_answered(envelope(header=security(token(created=created_at(290)))))

    def test_one_security_header_and_token(self):
        good, bad = token, lambda: token(password="wrong")
        cases = [
            # The second header would be skipped unread without mustUnderstand.
            ("two headers, the first wrong", security(bad()) + security(good(), must_understand=False)),
            ("two headers, the second wrong", security(good()) + security(bad(), must_understand=False)),
            ("two tokens in one header", security(good(), bad())),
            ("the same token twice", security(*[token(nonce=b"n" * 16, created=created_at())] * 2)),
        ]
        for name, header in cases:
            with self.subTest(name):
                self.assert_not_authorized(envelope(header=header), "more than one security token")
        self.assert_answered(envelope(header=security(good())))

    def test_video_source_token_has_one_spelling(self):
        def with_token(raw):
            return envelope(body=GET_SETTINGS.format(token="TOKEN")).replace(b"TOKEN", raw)

        self.assert_answered(with_token(b"0"))
        self.assert_answered(with_token(b"&#48;"))  # XML's own spelling of the character "0"
        for raw in (b"00", b"01", b"+0", b" 0", b"0 ", b"10"):
            with self.subTest(raw):
                status, text = post(self.cam, with_token(raw))
                self.assertEqual(codes(text), ["SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoSource"], text[-600:])
        # Read by gSOAP as "0" if let through: an overlong UTF-8 form, and
        # characters that end the string early.
        for raw, why in ((b"\xc0\xb0", "not UTF-8"), (b"\xe0\x80\xb0", "not UTF-8"), (b"0\x00", "not UTF-8"),
                         (b"0&#0;", "not well-formed"), (b"0&#x0;x", "not well-formed")):
            with self.subTest(raw):
                status, text = post(self.cam, with_token(raw))
                self.assertEqual((status, codes(text)), (400, ["SOAP-ENV:Sender", "ter:InvalidArgs"]), text[-600:])
                self.assertIn(why, reason(text))

    def test_document_type_declaration_refused(self):
        cases = [
            ("internal entity", '<!DOCTYPE s:Envelope [<!ENTITY zero "0">]>', {}),
            ("external subset", '<!DOCTYPE s:Envelope SYSTEM "http://example.invalid/x.dtd">', {}),
            ("chunked", '<!DOCTYPE s:Envelope [<!ENTITY zero "0">]>', {"chunk": 7}),
        ]
        for name, doctype, kw in cases:
            with self.subTest(name):
                data = envelope(body=GET_SETTINGS.format(token="&zero;"), prolog=doctype)
                status, text = post(self.cam, data, **kw)
                self.assertEqual((status, codes(text)), (400, ["SOAP-ENV:Sender", "ter:InvalidArgs"]), text[-600:])
                self.assertEqual(reason(text), "A SOAP message must not have a document type declaration")
        # A comment, a CDATA section and the XML declaration are no
        # declarations; a chunked request is read whole.
        self.assert_answered(envelope(prolog="<!-- <!DOCTYPE x> --><?pi x?>",
                                      body=GET_SETTINGS.format(token="<![CDATA[0]]>")), chunk=5)

    def test_nesting_depth_bounds_skipped_elements(self):
        # Envelope, Header and the elements in it: gSOAP skips the unknown
        # ones, the bound of 64 holds for them too.
        def nested(levels):
            return "<x:a xmlns:x='urn:x'>" * levels + "</x:a>" * levels

        self.assert_answered(envelope(header=security(token()) + nested(62)))
        # 2000 levels: deep, and still under the 64 KiB bound on a body.
        for levels in (63, 2000):
            with self.subTest(levels):
                status, text = post(self.cam, envelope(header=security(token()) + nested(levels)))
                self.assertEqual((status, codes(text)), (400, ["SOAP-ENV:Sender", "ter:InvalidArgs"]), text[-600:])
                self.assertEqual(reason(text), "The XML is nested too deep")
        line = "- refused: The XML is nested too deep"
        self.assertIn(line, wait_for_log(self.cam, line, 2))

    def test_compressed_request_refused(self):
        status, _ = post(self.cam, gzip.compress(envelope()), headers={"Content-Encoding": "gzip"})
        self.assertEqual(status, 415)

    def test_each_path_serves_its_own_service(self):
        cases = [
            ("Device operation at the Imaging path", DEVICE_INFO, "/onvif/imaging_service"),
            ("Imaging operation at the Device path", GET_SETTINGS.format(token="0"), "/onvif/device_service"),
            ("Imaging operation at the Media path", GET_SETTINGS.format(token="0"), "/onvif/media_service"),
        ]
        for name, body, path in cases:
            with self.subTest(name):
                status, text = post(self.cam, envelope(body=body), path=path)
                self.assertEqual((status, codes(text)), (500, ["SOAP-ENV:Receiver", "ter:ActionNotSupported"]),
                                 text[-600:])
        status, text = post(self.cam, envelope(body=DEVICE_INFO), path="/onvif/device_service")
        self.assertEqual(status, 200, text[-600:])
        self.assertIn("GetDeviceInformationResponse", text)
        status, _ = post(self.cam, envelope(), path="/onvif/ptz_service")
        self.assertEqual(status, 404)
        self.assert_answered(envelope(), path="/onvif/imaging_service?x=1")
        # gSOAP reads a bare XML message too; the HTTP layer reads HTTP
        # requests only, so this one never reaches a worker: refused by the
        # HTTP layer (400) or closed without an answer.
        host, port = self.cam.base[len("http://"):].rsplit(":", 1)
        with socket.create_connection((host, int(port)), timeout=30) as sock:
            sock.sendall(envelope(prolog="<!DOCTYPE s:Envelope>"))
            sock.shutdown(socket.SHUT_WR)
            answer = b""
            while chunk := sock.recv(65536):
                answer += chunk
        self.assertTrue(answer == b"" or answer.startswith(b"HTTP/1.1 400 "), answer[:200])
        self.assertNotIn("a message without an HTTP header", self.cam.server_log())


class RepeatRule(unittest.TestCase):
    """A token used before: a read may repeat it from the same address
    within 2 s, 8 times, and a write too when no write was accepted with it;
    anything else is a replay."""

    def test_repeat_rule(self):
        def status_of(cam, tok, body=None, source=None):
            return post(cam, envelope(header=security(tok), body=body), source=source)[0]

        with Camera() as cam:
            set_body, other_set = SET_BRIGHTNESS.format(value=2), SET_BRIGHTNESS.format(value=3)
            cases = [
                # name, then (status, body, source, delay before it) of each use
                ("a read repeated 8 times", [(200, None, None, 0)] * 9),
                ("a read repeated a ninth time", [(200, None, None, 0)] * 9 + [(400, None, None, 0)]),
                ("a write repeating a read's token, then another write",
                 [(200, None, None, 0), (200, set_body, None, 0), (400, other_set, None, 0)]),
                ("a write repeating a read's token from another address",
                 [(200, None, None, 0), (400, other_set, "127.0.0.2", 0)]),
                ("a read repeating a write's token", [(200, SET_BRIGHTNESS.format(value=50), None, 0),
                                                      (200, None, None, 0), (400, set_body, None, 0)]),
                ("a read from another address", [(200, None, None, 0), (400, None, "127.0.0.2", 0)]),
                ("a read 2.2 s later", [(200, None, None, 0), (400, None, None, 2.2)]),
            ]
            for name, uses in cases:
                with self.subTest(name):
                    tok = token()
                    for i, (status, body, source, delay) in enumerate(uses):
                        time.sleep(delay)
                        self.assertEqual(status_of(cam, tok, body, source), status, f"use {i}")
            self.assertEqual(cam.tool("settings", "0")["Brightness"], 50)
            # Each refused request's own line (its time after the reason),
            # besides the episode's first line.
            log = wait_for_log(cam, "ter:NotAuthorized (replayed) ", 5)
            self.assertEqual(log.count("ter:NotAuthorized (replayed) "), 6, log[-3000:])
            self.assertEqual(log.count("requests refused: not authorized: started: "), 1, log[-3000:])
            # One line for the episode of refused replays, not one each.
            self.assertEqual(log.count("authentication: replayed tokens refused: started"), 1, log[-3000:])
            # Its end is logged once it has been quiet for 10 s, with no
            # further request to the server.
            log = wait_for_log(cam, "authentication: replayed tokens refused: ended, 6 refused", timeout=20)
            self.assertIn("authentication: replayed tokens refused: ended, 6 refused", log[-3000:])
        with Camera(server_args=["--strict-replay"]) as cam:
            tok = token()
            self.assertEqual(status_of(cam, tok), 200)
            self.assertEqual(status_of(cam, tok), 400)
        self.assertEqual(cam.final_status, 0, cam.final_log[-4000:])


class FullReplaySet(unittest.TestCase):
    """A server whose replay set holds 6 tokens (a hidden option for tests),
    3 for each of its two users.  (A user who sends more tokens of now than
    their share keeps being served, their own window narrowed: replay-test.c,
    and the soak run at a bound of 10,000.)"""

    def test_a_user_who_floods_refuses_only_their_own_tokens(self):
        tmp = tempfile.mkdtemp(prefix="lumo-server-test.")
        self.addCleanup(shutil.rmtree, tmp, True)
        users = harness.write_users(tmp, f"{USER}:{PASSWORD}\nother:other-Pass1\n")
        with Camera(users=False, server_args=["--users", users, "--replay-bound", "6"]) as cam:
            def status_of(tok):
                return post(cam, envelope(header=security(tok)))[0]

            def other(created):
                return token(created=created, password="other-Pass1").replace(f">{USER}<", ">other<")

            # The operator fills their share with tokens dated 290 s ahead:
            # their tokens of now are refused (no token dated ahead narrows
            # a window past now), and the other user's tokens, on time or
            # from a clock 60 s behind, are all taken.
            flood = [token(created=created_at(290)) for i in range(3)] + [token() for i in range(3)]
            self.assertEqual([status_of(tok) for tok in flood], [200] * 3 + [400] * 3)
            for created in (created_at(0), created_at(-60), created_at(-60), created_at(0)):
                self.assertEqual(status_of(other(created)), 200, created)
            why = "the user's share of the replay set is full of tokens dated ahead"
            log = wait_for_log(cam, f"ter:NotAuthorized ({why}) ", 3)
            self.assertEqual(log.count(f"ter:NotAuthorized ({why}) "), 3, log)
            self.assertEqual(log.count("for a full share of the replay set or its narrowed window: started"), 1, log)
            # Replays stay refused (from another address: from the same one,
            # a write may follow the reads of its token once), and so do
            # stale, future and wrong tokens.
            for tok, why, source in ((flood[0], "replayed", "127.0.0.2"),
                                     (token(created=created_at(-600)), "created too long ago", None),
                                     (token(created=created_at(400)), "created in the future", None),
                                     (token(password="wrong"), "wrong digest", None)):
                self.assertEqual(post(cam, envelope(header=security(tok), body=SET_BRIGHTNESS.format(value=3)),
                                      source=source)[0], 400, why)
                self.assertIn(f"ter:NotAuthorized ({why})", wait_for_log(cam, f"ter:NotAuthorized ({why})"))
        self.assertEqual(cam.final_status, 0, cam.final_log[-4000:])


class UsersFile(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="lumo-server-test.")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def serves_with(self, path):
        """Starts a server on the users file at path; its log once it has
        answered one authenticated request."""
        with Camera(users=False, server_args=["--users", path]) as cam:
            status, text = post(cam, envelope())
            self.assertEqual(status, 200, text[-600:])
            log = cam.server_log()
        self.assertEqual(cam.final_status, 0, cam.final_log[-4000:])
        return log

    def test_fifo_refused_at_once(self):
        fifo = os.path.join(self.tmp, "users")
        os.mkfifo(fifo, 0o600)
        r = run_server("--users", fifo, timeout=10)
        self.assertEqual(r.returncode, 78, r.stderr)
        self.assertIn("is not a regular file", r.stderr)

    def test_modes(self):
        for mode in (0o600, 0o400):
            with self.subTest(oct(mode)):
                log = self.serves_with(harness.write_users(self.tmp, f"{USER}:{PASSWORD}\n", mode, f"u{mode:o}"))
                self.assertNotIn("warning", log)
        for mode in (0o640, 0o604, 0o610, 0o601):
            with self.subTest(oct(mode)):
                path = harness.write_users(self.tmp, f"{USER}:{PASSWORD}\n", mode, f"u{mode:o}")
                r = run_server("--users", path)
                self.assertEqual(r.returncode, 78, r.stderr)  # a configuration error
                self.assertIn(f"has mode {mode:04o}", r.stderr)

    def test_warning_for_a_folder_others_may_write(self):
        for mode, who in ((0o777, "anyone"), (0o1777, "anyone"), (0o770, "its group")):
            with self.subTest(oct(mode)):
                folder = os.path.join(self.tmp, f"d{mode:o}")
                os.mkdir(folder)
                os.chmod(folder, mode)
                path = harness.write_users(folder, f"{USER}:{PASSWORD}\n")
                log = self.serves_with(path)
                self.assertIn(f"warning: the users file {path} is in {folder}, a folder that {who} may write to",
                              log)
                self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), mode)


if __name__ == "__main__":
    unittest.main(verbosity=2)
