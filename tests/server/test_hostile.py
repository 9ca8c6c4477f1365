"""lumo-onvif-server against attackers: crowds of kept-alive connections,
slow readers, costly XML shapes before authentication, connection churn, a
user flooding the replay set, writes that say more than they mean, HTTP
framing that RFC 9112 refuses, a users file with a NUL, and the log an
attack makes.  Each attack is one row of a table, run against the real
server on loopback; the attackers run in a process of their own
(attackers.py) from 127.0.0.2 and 127.0.0.3, the good client from 127.0.0.1.

Sizes and times come from the environment, so that slow CI stages run
smaller crowds:
  LUMO_HOSTILE_CROWD    the crowd sizes, e.g. "72,1000,4000" (the default);
                        a size that the open-file limit cannot hold is
                        skipped, with the reason
  LUMO_HOSTILE_SECONDS  how long each crowd attacks (default 6)
  LUMO_HOSTILE_ROUNDS   rounds of the CPU comparison (default 3)
  LUMO_HOSTILE_LOG_SECONDS  the length of each log amplification attack (default 8)
  LUMO_HOSTILE_CPU_SLACK  how far over the CPU goal a shape may measure
                        (default 1.5; more under sanitizers or an emulator,
                        which slow the parsing of each byte far more than the
                        system calls of a small request)

SPDX-License-Identifier: GPL-2.0-or-later
"""
import base64
import datetime
import hashlib
import json
import os
import re
import resource
import select
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import unittest

import harness
from harness import PASSWORD, USER, Camera

HERE = os.path.dirname(os.path.abspath(__file__))
ENV = os.environ
CROWDS = [int(n) for n in ENV.get("LUMO_HOSTILE_CROWD", "72,1000,4000").split(",") if n.strip()]
SECONDS = float(ENV.get("LUMO_HOSTILE_SECONDS", "6"))
ROUNDS = int(ENV.get("LUMO_HOSTILE_ROUNDS", "3"))
LOG_SECONDS = float(ENV.get("LUMO_HOSTILE_LOG_SECONDS", "8"))
CPU_SLACK = float(ENV.get("LUMO_HOSTILE_CPU_SLACK", "1.5"))
GOOD, CROWD, OTHERS = "127.0.0.1", "127.0.0.2", "127.0.0.3"

SOAP = "http://www.w3.org/2003/05/soap-envelope"
WSSE = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd"
WSU = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd"
DIGEST = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest"
TDS, TIMG, TT = ("http://www.onvif.org/ver10/device/wsdl", "http://www.onvif.org/ver20/imaging/wsdl",
                 "http://www.onvif.org/ver10/schema")
TIME = f'<GetSystemDateAndTime xmlns="{TDS}"/>'
SERVICES = f'<GetServices xmlns="{TDS}"><IncludeCapability>true</IncludeCapability></GetServices>'
SETTINGS = f'<GetImagingSettings xmlns="{TIMG}"><VideoSourceToken>0</VideoSourceToken></GetImagingSettings>'
DEVICE, IMAGING = "/onvif/device_service", "/onvif/imaging_service"
BODY_BOUND = 65536


# ------------------------------------------------------------- requests

def created_at(seconds_from_now=0):
    t = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=seconds_from_now)
    return t.strftime("%Y-%m-%dT%H:%M:%SZ")


def security(user=USER, password=PASSWORD, created=None):
    """A Security header with a fresh UsernameToken (PasswordDigest)."""
    nonce, created = os.urandom(16), created or created_at()
    digest = base64.b64encode(hashlib.sha1(nonce + created.encode() + password.encode()).digest()).decode()
    return (f'<wsse:Security s:mustUnderstand="true"><wsse:UsernameToken><wsse:Username>{user}</wsse:Username>'
            f'<wsse:Password Type="{DIGEST}">{digest}</wsse:Password>'
            f'<wsse:Nonce>{base64.b64encode(nonce).decode()}</wsse:Nonce>'
            f'<wsu:Created>{created}</wsu:Created></wsse:UsernameToken></wsse:Security>')


def envelope(body, header="", envelope_attrs=""):
    return (f'<?xml version="1.0" encoding="UTF-8"?><s:Envelope xmlns:s="{SOAP}" xmlns:wsse="{WSSE}"'
            f' xmlns:wsu="{WSU}"{envelope_attrs}><s:Header>{header}</s:Header><s:Body>{body}</s:Body>'
            '</s:Envelope>').encode()


def http(data, path=IMAGING, extra="", length=True):
    """One HTTP/1.1 POST of data, kept alive."""
    head = (f"POST {path} HTTP/1.1\r\nHost: camera\r\nContent-Type: application/soap+xml; charset=utf-8\r\n"
            + extra + (f"Content-Length: {len(data)}\r\n" if length else "") + "\r\n")
    return head.encode() + data


def codes(text):
    return re.findall(r"<SOAP-ENV:Value>([^<]*)</SOAP-ENV:Value>", text)


# ---------------------------------------------------------- XML shapes

def fill(make, size=BODY_BOUND - 2048):
    """make(n) with the largest n (by doubling, then halving) whose request
    stays within size bytes: shapes near the body bound, as an attacker
    sends them."""
    n = 1
    while len(make(n * 2)) <= size:
        n *= 2
    step = n // 2
    while step:
        if len(make(n + step)) <= size:
            n += step
        step //= 2
    return make(n)


def attributes(n, width=0):
    return "".join(f' a{i}="{"v" * width}"' for i in range(n))


# Each one before authentication (no Security header) and near the 64 KiB
# bound on a body, with the guard's reason for refusing it; the first three
# are the shapes of the report.
VALUE_16K = f'<e a="{"v" * 16000}"/>'
SHAPES = [
    ("5,428 attributes on the Envelope", "more attributes", lambda: envelope(TIME, envelope_attrs=attributes(5428, 1))),
    ("3,000 attributes, then 7,000 empty header elements", "more attributes",
     lambda: envelope(TIME, header=f"<h{attributes(3000)}/>" + "<h/>" * 7000)),
    ("1,500 namespace declarations and 3,900 prefixed elements", "declares more namespaces",
     lambda: envelope(TIME, envelope_attrs="".join(f' xmlns:p{i}="u"' for i in range(1500)),
                      header="".join(f"<p{i % 1500}:e/>" for i in range(3900)))),
    ("60 levels of nesting, names of 480 characters", "a name longer",
     lambda: envelope(TIME, header="".join(f"<{'n' * 480}{i}>" for i in range(60))
                      + "".join(f"</{'n' * 480}{i}>" for i in reversed(range(60))))),
    ("a flat crowd of small elements", "more elements", lambda: fill(lambda n: envelope(TIME, header="<e/>" * n))),
    ("one attribute value of 60 KB", "more text",
     lambda: fill(lambda n: envelope(TIME, header=f'<e a="{"v" * n}"/>'))),
    ("one element name of 60 KB", "a name longer", lambda: fill(lambda n: envelope(TIME, header=f"<{'e' * n}/>"))),
    ("character references as text", "more text",
     lambda: fill(lambda n: envelope(TIME, header="<e>" + "&#x41;&lt;" * n + "</e>"))),
    ("attributes in many elements", "more attributes",
     lambda: fill(lambda n: envelope(TIME, header=f"<e{attributes(16)}/>" * n))),
    # What the bound on text leaves: 16 KiB of value, then other bytes.
    ("16 KiB of value, then elements with names of 120 characters", "characters of names",
     lambda: fill(lambda n: envelope(TIME, header=VALUE_16K + f"<{'n' * 120}/>" * n))),
    ("16 KiB of value, then one comment", "more comments",
     lambda: fill(lambda n: envelope(TIME, header=VALUE_16K + f"<!--{'c' * n}-->"))),
    ("one comment of 60 KB", "more comments", lambda: fill(lambda n: envelope(TIME, header=f"<!--{'c' * n}-->"))),
    ("one processing instruction of 60 KB", "more comments",
     lambda: fill(lambda n: envelope(TIME, header=f"<?pi {'c' * n}?>"))),
    ("60 KB of white space in one tag", "more text", lambda: fill(lambda n: envelope(TIME, header=f"<e{' ' * n}/>"))),
]
EXPENSIVE = SHAPES[1][2]  # 57 KB


# ------------------------------------------------------------- clients

def address(cam):
    host, port = cam.base[len("http://"):].rsplit(":", 1)
    return host, int(port)


class Client:
    """One kept-alive HTTP connection from a given source address, opened
    again when the server closes it; every wait bounded."""

    def __init__(self, cam, source=GOOD):
        self.cam, self.source, self.sock, self.buf, self.reconnects = cam, source, None, b"", -1

    def connect(self, timeout=10):
        self.close()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.bind((self.source, 0))
        self.sock.connect(address(self.cam))
        self.buf = b""
        self.reconnects += 1

    def close(self):
        if self.sock:
            self.sock.close()
            self.sock = None

    def send(self, data):
        if self.sock is None:
            self.connect()
        self.sock.sendall(data)

    def answer(self, timeout):
        """(status, headers, body) of the next answer; (None, {}, why) when
        the server closes first or the time runs out."""
        until = time.monotonic() + timeout
        while True:
            end = self.buf.find(b"\r\n\r\n")
            if end >= 0:
                lines = self.buf[:end].decode("latin-1").split("\r\n")
                headers = {k.strip().lower(): v.strip() for k, _, v in (l.partition(":") for l in lines[1:])}
                n = end + 4 + int(headers.get("content-length", "0"))
                if len(self.buf) >= n:
                    body, self.buf = self.buf[end + 4:n].decode(errors="replace"), self.buf[n:]
                    status = int(lines[0].split()[1])
                    if status == 100:
                        continue
                    if headers.get("connection", "").lower() == "close":
                        self.close()
                    return status, headers, body
            left = until - time.monotonic()
            try:
                if left <= 0 or not select.select([self.sock], [], [], left)[0]:
                    self.close()
                    return None, {}, "no answer in time"
                chunk = self.sock.recv(65536)
            except OSError as e:
                chunk, why = b"", repr(e)
            else:
                why = "closed by the server"
            if not chunk:
                self.close()
                return None, {}, why
            self.buf += chunk

    def ask(self, data, timeout=10):
        """Sends one request and reads its answer; a connection the server
        had closed is opened again first (and counted)."""
        try:
            self.send(data)
        except OSError:
            try:
                self.connect()
                self.send(data)
            except OSError as e:
                self.close()
                return None, {}, repr(e)
        return self.answer(timeout)


def ask_once(cam, data, timeout, source=GOOD):
    c = Client(cam, source)
    try:
        return c.ask(data, timeout)
    except OSError as e:
        return None, {}, repr(e)
    finally:
        c.close()


def server_cpu(cam):
    """User and system CPU seconds of the server so far, all threads."""
    with open(f"/proc/{cam.server.pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def raise_nofile():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    return hard


class Attack:
    """attackers.py running against cam; the JSON of what it saw once it
    has stopped by itself."""

    def __init__(self, cam, kind, count, seconds, request=b"", source=CROWD):
        self.tmp = tempfile.NamedTemporaryFile(prefix="lumo-hostile.", delete=False)
        self.tmp.write(request)
        self.tmp.close()
        host, port = address(cam)
        args = [sys.executable, os.path.join(HERE, "attackers.py"), kind, "--host", host, "--port", str(port),
                "--source", source, "--count", str(count), "--seconds", str(seconds)]
        if request:
            args += ["--request", self.tmp.name]
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.seconds = seconds

    def result(self):
        try:
            out, err = self.proc.communicate(timeout=self.seconds + 60)
        finally:
            os.unlink(self.tmp.name)
        if self.proc.returncode != 0:
            raise AssertionError(f"attackers.py failed ({self.proc.returncode}): {err[-2000:]}")
        return json.loads(out.strip().splitlines()[-1])


# --------------------------------------------------------------- rows

def pending(why):
    """Marks a row whose fix has not landed on main yet: its failure is
    reported as a skip that says so, and its pass fails the run, so that the
    mark goes once the fix is there."""
    def mark(test):
        def run(self, *args, **kw):
            try:
                test(self, *args, **kw)
            except (AssertionError, OSError, RuntimeError) as e:
                raise unittest.SkipTest(f"not yet built: {why} (fails today: {str(e).splitlines()[0][:200]})")
            self.fail(f"passes now: remove the pending mark ({why})")
        run.__name__, run.__doc__ = test.__name__, test.__doc__
        return run
    return mark


def rows(table):
    """Adds one test method per row (name, pending reason or None, arguments)
    of table to the class, running cls.row(*arguments)."""
    def add(cls):
        for name, why, *args in table:
            def test(self, args=args):
                self.row(*args)
            test.__name__ = "test_" + re.sub(r"\W+", "_", name).strip("_").lower()
            test.__doc__ = name
            setattr(cls, test.__name__, pending(why)(test) if why else test)
        return cls
    return add


def good_settings():
    return http(envelope(SETTINGS, security()))


def good_time():
    return http(envelope(TIME), DEVICE)


def wrong_password():
    return http(envelope(SETTINGS, security(password="wrong-" + PASSWORD)))


def two_cores():
    """A prefix that runs a program on two of the CPUs this test may use, as
    on a camera; none when there are no more than two."""
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) <= 2 or shutil.which("taskset") is None:
        return []
    return ["taskset", "-c", ",".join(map(str, cpus[:2]))]


class ServerCase(unittest.TestCase):
    def serve(self, *args, **kw):
        """A camera for this test, stopped at its end."""
        cam = Camera(*args, **kw).__enter__()
        self.addCleanup(cam.close)
        return cam

    def assert_survived(self, cam):
        """The server still answers after the attack, and stops with 0 (no
        crash, no sanitizer report)."""
        time.sleep(0.5)
        self.assertIsNone(cam.server.poll(), f"the server died: {cam.server_log()[-3000:]}")
        status, _, body = ask_once(cam, good_time(), 10)
        self.assertEqual(status, 200, body[-500:])
        status = cam.close()
        self.assertEqual(status, 0, f"lumo-onvif-server exited with {status}:\n{cam.final_log[-3000:]}")


# A crowd: attackers (kind, count, source, request) against the server
# started with args (on two cores when asked: CPU is what the attack takes);
# meanwhile the good client sends its request (the function of the camera)
# one at a time, and at least `share` of them must be answered 200 within
# `within` seconds; `all_answered`: none refused either.
CROWD_ROWS = [
    *[(f"{n} kept-alive connections cycle wrong credentials", None, n, [], False,
       [("keepalive", n, CROWD, wrong_password)], good_settings, 3.0, 0.9, False) for n in CROWDS],
    ("8 kept-alive connections with wrong credentials against 1 worker and 2 queued",
     None, 8, ["--threads", "1", "--max-queued", "2"], False,
     [("keepalive", 8, CROWD, wrong_password)], good_settings, 3.0, 0.9, False),
    ("4 slow readers pipeline 50 GetServices each", None, 4, [], False,
     [("slowread", 4, CROWD, lambda: http(envelope(SERVICES), DEVICE) * 50)], good_time, 1.0, 1.0, True),
    ("8 connections send the 57 KB shape to a server on two cores", None, 8, [], True,
     [("keepalive", 8, CROWD, lambda: http(EXPENSIVE()))], good_settings, 1.0, 0.9, True),
    ("100 unauthenticated kept-alive connections send cheap requests", None, 100, [], False,
     [("keepalive", 100, CROWD, lambda: http(envelope(TIME), DEVICE))], good_settings, 1.0, 0.9, True),
    ("100 kept-alive connections read the settings of a server without authentication", None, 100,
     ["--no-auth"], False, [("keepalive", 100, CROWD, lambda: http(envelope(SETTINGS)))], good_settings, 3.0, 0.9,
     False),
    ("the 57 KB shape and 100 cheap connections together, on two cores", None, 108, [], True,
     [("keepalive", 8, CROWD, lambda: http(EXPENSIVE())),
      ("keepalive", 100, OTHERS, lambda: http(envelope(TIME), DEVICE))], good_settings, 1.0, 0.9, True),
]


@rows(CROWD_ROWS)
class Crowds(ServerCase):
    def row(self, size, server_args, on_two_cores, attackers, good, within, share, all_answered):
        hard = raise_nofile()
        if size + 256 > hard:
            self.skipTest(f"{size} connections need more open files than the hard limit of {hard}")
        users = "--no-auth" not in server_args  # the harness gives --no-auth to a server without users
        cam = self.serve(users=users, server_args=[a for a in server_args if a != "--no-auth"],
                         prefix=two_cores() if on_two_cores else None)
        attacks = [Attack(cam, kind, count, SECONDS, make(), source) for kind, count, source, make in attackers]
        time.sleep(min(1.0, SECONDS / 4))  # the crowd connects and sends
        results, until = [], time.monotonic() + SECONDS - 1.0
        connects = []  # the part of each request's time spent connecting
        while time.monotonic() < until:
            start, client = time.monotonic(), Client(cam)
            try:
                client.connect(3 * within)
                connects.append(time.monotonic() - start)
                status, _, body = client.ask(good(), 3 * within)
            except OSError as e:
                status, body = None, repr(e)
            finally:
                client.close()
            results.append((status, time.monotonic() - start, body[-200:]))
            time.sleep(0.1)
        seen = [a.result() for a in attacks]
        in_time = [r for r in results if r[0] == 200 and r[1] <= within]
        report = (f"{len(in_time)} of {len(results)} good requests answered within {within} s; "
                  f"attackers saw {seen}; slowest {max((r[1] for r in results), default=0):.2f} s "
                  f"(connecting: up to {max(connects, default=0):.2f} s), "
                  f"refused: {[r for r in results if r[0] != 200][:3]}")
        print(f"\n{self._testMethodDoc}: {report}")
        self.assertGreaterEqual(len(in_time), share * len(results), report)
        self.assertGreaterEqual(len(results), 3, report)
        if all_answered:
            self.assertEqual([r for r in results if r[0] != 200], [], report)
        self.assert_survived(cam)


class Eviction(ServerCase):
    def test_churn_does_not_close_the_good_kept_alive_connection(self):
        # The churning peer may hold every connection but the good one's.
        cam = self.serve(server_args=["--max-connections", "8", "--max-peer-connections", "8"])
        good = Client(cam)
        self.addCleanup(good.close)
        self.assertEqual(good.ask(good_settings())[0], 200)
        attack = Attack(cam, "churn", 24, 4.0, source=CROWD)
        answers = []
        for _ in range(3):
            time.sleep(1.0)  # silent, kept alive, while new connections churn
            answers.append(good.ask(good_settings(), 3)[0])
        seen = attack.result()
        self.assertEqual((answers, good.reconnects), ([200] * 3, 0), f"attackers saw {seen}")
        self.assertGreater(seen.get("closed_by_server", 0), 0, f"the churn never reached the bound: {seen}")
        self.assert_survived(cam)


# ------------------------------------------------------ CPU per request

class XmlShapes(ServerCase, harness.CameraCase):
    """Server CPU per request of each shape against a GetSystemDateAndTime's,
    interleaved in rounds on one kept-alive connection; the least disturbed
    round of each side, their ratio at most 5.  Each shape is refused (400,
    the guard's reason in the fault) at that cost.  The
    clock ticks of 10 ms and a busy machine move a round's ratio by some
    tens of percent: a row fails above CPU_SLACK (1.5) times the goal, where
    the amplifications this table was made for were 14 to 1,440 times."""
    GOAL = 5.0

    def per_request(self, client, data, path):
        """Server CPU seconds per request of data (a batch long enough for
        some 30 clock ticks of server CPU, bounded in count and time), and
        the last answer's status and body."""
        request = http(data, path)
        cpu0, wall, n = server_cpu(self.cam), time.monotonic() + 8, 0
        while n < 3000 and time.monotonic() < wall and server_cpu(self.cam) - cpu0 < 0.3:
            for _ in range(10):
                status, _, body = client.ask(request, 30)
                n += 1
        return (server_cpu(self.cam) - cpu0) / n, status, body

    def row(self, refusal, make):
        data, client = make(), Client(self.cam)
        self.addCleanup(client.close)
        self.assertLessEqual(len(data), BODY_BOUND)
        bases, costs = [], []
        for _ in range(ROUNDS):
            base, status, _ = self.per_request(client, envelope(TIME), DEVICE)
            self.assertEqual(status, 200)
            bases.append(base)
            cost, status, body = self.per_request(client, data, DEVICE)
            costs.append(cost)
        # A busy machine only adds to a batch's CPU, and more to a large
        # request's (caches) than to a small one's: each side's least
        # disturbed round, not the median of the rounds' ratios, is the cost.
        base = min(bases)
        ratio = min(costs) / max(base, 1e-6)
        print(f"\n{self._testMethodDoc}: {len(data)} bytes, answered {status}, "
              f"{ratio:.1f} x a GetSystemDateAndTime ({base * 1e6:.0f} us); rounds "
              f"{[round(c / max(b, 1e-6), 1) for b, c in zip(bases, costs)]}")
        self.assertLessEqual(ratio, self.GOAL * CPU_SLACK, f"{len(data)} bytes answered {status}")
        self.assertEqual(status, 400, body[-800:])
        self.assertIn(refusal, body)


rows([(name, None, refusal, make) for name, refusal, make in SHAPES])(XmlShapes)


# ----------------------------------------------------- the replay set

class ReplaySet(ServerCase):
    BOUND = 60

    def row(self, flood_created):
        tmp = tempfile.mkdtemp(prefix="lumo-hostile.")
        self.addCleanup(shutil.rmtree, tmp, True)
        users = harness.write_users(tmp, f"{USER}:{PASSWORD}\nbea:b-{PASSWORD}\n")
        cam = self.serve(users=False, server_args=["--users", users, "--replay-bound", str(self.BOUND)])
        a, b = Client(cam), Client(cam)
        self.addCleanup(a.close)
        self.addCleanup(b.close)
        for _ in range(3 * self.BOUND):  # user A's fresh tokens, all distinct
            a.ask(http(envelope(SETTINGS, security(created=created_at(flood_created)))), 10)
        answers = [b.ask(http(envelope(SETTINGS, security("bea", f"b-{PASSWORD}", created_at(skew)))), 10)[0]
                   for skew in (0, -60) for _ in range(10)]
        self.assertEqual(answers, [200] * 20, cam.server_log()[-1500:])
        self.assert_survived(cam)


rows([("user A floods tokens created 299 s ahead", None, 299),
      ("user A floods tokens created now", None, 0)])(ReplaySet)


# ---------------------------------------------------- strict writes

def set_settings(inner):
    return (f'<timg:SetImagingSettings xmlns:timg="{TIMG}" xmlns:tt="{TT}">'
            '<timg:VideoSourceToken>0</timg:VideoSourceToken>'
            f'<timg:ImagingSettings>{inner}</timg:ImagingSettings></timg:SetImagingSettings>')


class Writes(ServerCase, harness.CameraCase):
    """SetImagingSettings that carries more than ImagingSettings20 knows:
    each refused with a Sender fault, and nothing written."""

    def write(self, inner):
        status, _, body = ask_once(self.cam, http(envelope(set_settings(inner), security())), 30)
        return status, body

    def row(self, inner):
        # From a known value, so that a write of any case shows.
        self.assertEqual(self.write("<tt:Brightness>50</tt:Brightness>")[0], 200)
        before = self.cam.tool("settings", "0")
        self.assertEqual(before["Brightness"], 50)
        status, body = self.write(inner)
        self.assertEqual((status, codes(body)), (400, ["SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:SettingsInvalid"]),
                         body[-800:])
        self.assertEqual(self.cam.tool("settings", "0"), before)

    def test_a_write_that_says_what_it_means_is_written(self):
        self.assertEqual(self.write("<tt:Brightness>50</tt:Brightness>")[0], 200)
        self.assertEqual(self.write("<tt:Brightness>61</tt:Brightness>")[0], 200)
        self.assertEqual(self.cam.tool("settings", "0")["Brightness"], 61)


rows([("Brightness in no namespace", None, "<Brightness>67</Brightness>"),
      ("Brightness twice", None, "<tt:Brightness>61</tt:Brightness><tt:Brightness>62</tt:Brightness>"),
      ("unknown tt:Foo next to Brightness", None, "<tt:Brightness>63</tt:Brightness><tt:Foo>1</tt:Foo>"),
      ("unknown element inside Extension", None,
       "<tt:Brightness>64</tt:Brightness><tt:Extension><tt:Foo>1</tt:Foo></tt:Extension>"),
      ("Brightness of another namespace next to ours", None,
       '<tt:Brightness>65</tt:Brightness><x:Brightness xmlns:x="urn:x">66</x:Brightness>')])(Writes)


# ------------------------------------------------------------ framing

def raw_status(cam, data, timeout=10):
    """The status of the server's first answer to the bytes sent as they
    are, or None when it closes (or stays silent) without one."""
    with socket.create_connection(address(cam), timeout=timeout) as s:
        s.sendall(data)
        buf, until = b"", time.monotonic() + timeout
        while b"\r\n" not in buf and time.monotonic() < until:
            if not select.select([s], [], [], until - time.monotonic())[0]:
                break
            try:
                chunk = s.recv(4096)
            except OSError:
                break
            if not chunk:
                break
            buf += chunk
    m = re.match(rb"HTTP/1\.[01] (\d{3}) ", buf)
    return int(m.group(1)) if m else None


FRAMED = envelope(TIME)
CHUNKED = b"%x\r\n%s\r\n0\r\n\r\n" % (len(FRAMED), FRAMED)
HEAD = f"POST {DEVICE} HTTP/1.1\r\nHost: camera\r\nContent-Type: application/soap+xml\r\n"


class Framing(ServerCase, harness.CameraCase):
    def row(self, head, body, statuses):
        self.assertIn(raw_status(self.cam, head.encode() + b"\r\n" + body), statuses)
        # Framed as it should be, the same request is answered.
        self.assertEqual(raw_status(self.cam, http(FRAMED, DEVICE)), 200)


N = len(FRAMED)
# What RFC 9112 answers each one with.  An obs-fold may be refused or read
# as a space; either way it is answered.
rows([
    ("space before the colon of Content-Length", None, HEAD + f"Content-Length : {N}\r\n", FRAMED, {400}),
    ("chunked and a length", None, HEAD + f"Transfer-Encoding: chunked\r\nContent-Length: {N}\r\n", CHUNKED,
     {400}),
    ("space before the colon of Transfer-Encoding, and a length", None,
     HEAD + f"Transfer-Encoding : chunked\r\nContent-Length: {N}\r\n", FRAMED, {400}),
    ("POST with neither a length nor chunks", None, HEAD, FRAMED, {411}),
    ("bare CR in a header value", None, HEAD + f"X-Note: a\rb\r\nContent-Length: {N}\r\n", FRAMED, {400}),
    ("NUL in a header value", None, HEAD + f"X-Note: a\0b\r\nContent-Length: {N}\r\n", FRAMED, {400}),
    ("unknown transfer coding", None, HEAD + "Transfer-Encoding: x-unknown, chunked\r\n", CHUNKED, {501}),
    ("two different lengths", None, HEAD + f"Content-Length: {N}\r\nContent-Length: {N + 1}\r\n", FRAMED, {400}),
    ("a folded header line", None, HEAD + f"X-Note: a\r\n b\r\nContent-Length: {N}\r\n", FRAMED, {200, 400}),
    ("HTTP/1.1 without Host", None, HEAD.replace("Host: camera\r\n", "") + f"Content-Length: {N}\r\n", FRAMED,
     {400}),
    # Over the bounds of a header: refused, never read on.
    ("a header line of 64 KiB", None, HEAD + "X-Note: " + "x" * 65536 + f"\r\nContent-Length: {N}\r\n", FRAMED,
     {400, 413, 431}),
    ("a target of 64 KiB", None, HEAD.replace(DEVICE, DEVICE + "?" + "x" * 65536, 1) + f"Content-Length: {N}\r\n",
     FRAMED, {400, 414, 431}),
    ("10,000 header lines", None, HEAD + "X-N: 1\r\n" * 10000 + f"Content-Length: {N}\r\n", FRAMED, {400, 413, 431}),
    ("a length past 64 bits", None, HEAD + "Content-Length: 184467440737095516160\r\n", FRAMED, {400, 413}),
    ("a negative length", None, HEAD + "Content-Length: -1\r\n", FRAMED, {400}),
    ("a chunk size past 64 bits", None, HEAD + "Transfer-Encoding: chunked\r\n",
     b"10000000000000000\r\n" + FRAMED + b"\r\n0\r\n\r\n", {400, 413}),
    ("the HTTP/2 connection preface", None, "PRI * HTTP/2.0\r\n", b"SM\r\n\r\n", {400, 505}),
    ("header lines smuggled in the percent-encoded path", None, HEAD.replace(
        DEVICE, DEVICE + "%20HTTP/1.1%0D%0AContent-Encoding:%20gzip%0D%0AX:", 1) + f"Content-Length: {N}\r\n",
     FRAMED, {400}),
])(Framing)


# --------------------------------------------------- a users file's NUL

class UsersFile(unittest.TestCase):
    def row(self, text, line):
        tmp = tempfile.mkdtemp(prefix="lumo-hostile.")
        self.addCleanup(shutil.rmtree, tmp, True)
        path = harness.write_users(tmp, text)
        cam = Camera(users=False, server_args=["--users", path])
        try:
            cam.__enter__()
        except RuntimeError:
            log = cam.final_log
        else:
            cam.close()
            self.fail(f"the server started on {text!r}")
        self.assertIn(path, log)
        self.assertIn(f"line {line}", log)
        self.assertEqual(cam.server.returncode, 78, log)  # a configuration error


rows([("NUL in a password", None, f"{USER}:s3c\0ret\n", 1),
      ("NUL in the second line's password", None, f"a:b\n{USER}:{PASSWORD}\0x\n", 2),
      ("NUL in a user name", None, f"op\0x:{PASSWORD}\n", 1)])(UsersFile)


# ----------------------------------------------------------- the log

class LogAmplification(ServerCase):
    """The lines of the server's log that an attack of LOG_SECONDS writes:
    a few a minute (an episode's start, a count a minute, its end) for each
    kind of refusal it meets."""

    def row(self, attackers):
        cam = self.serve(server_args=["--max-connections", "16"])
        lines = len(cam.server_log().splitlines())
        attacks = [Attack(cam, kind, count, LOG_SECONDS, make(), source) for kind, count, source, make in attackers]
        seen = [a.result() for a in attacks]
        time.sleep(1)
        written = cam.server_log().splitlines()[lines:]
        allowed = 6 + 3 * LOG_SECONDS / 60
        self.assertLessEqual(len(written), allowed, f"attackers saw {seen}; the log: {written[:5]} ... {written[-3:]}")
        self.assert_survived(cam)


rows([("the 57 KB shape and connection churn", None,
       [("keepalive", 8, CROWD, lambda: http(EXPENSIVE())), ("churn", 64, OTHERS, lambda: b"")]),
      ("connection churn", None, [("churn", 64, OTHERS, lambda: b"")]),
      ("wrong credentials on kept-alive connections", None,
       [("keepalive", 4, CROWD, wrong_password)])])(LogAmplification)


if __name__ == "__main__":
    unittest.main(verbosity=2)
