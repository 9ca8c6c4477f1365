"""WS-Discovery of lumo-onvif-server between two network namespaces.

SPDX-License-Identifier: GPL-2.0-or-later

The test makes two namespaces of its own joined by a veth pair
(10.231.0.1/24 for the server, 10.231.0.2/24 for the clients, the
multicast route inside each), runs the server in the first and itself in
the second, and deletes both on every way out.  No multicast is ever sent
from the machine's own namespace.  Clients: a probe of our own (raw UDP),
npm onvif's Discovery.probe and its imaging through the discovered XAddr,
npm node-onvif's startProbe, and Debian's onvif-util.  Needs root and ip
(skips otherwise).  Under qemu-user only the server is emulated: the
namespaces and the clients are the machine's own, so the test runs there
the same way.
"""
import base64
import datetime
import hashlib
import json
import os
import secrets
import shutil
import signal
import socket
import struct
import subprocess
import sys
import time
import unittest
import urllib.error
import urllib.request
import uuid
import xml.etree.ElementTree as ET

SKIP = 77
SERVER_ADDR, CLIENT_ADDR = "10.231.0.1", "10.231.0.2"
OTHER_ADDR = "10.231.0.3"  # a second prober, on the client's interface too
GROUP, PORT = "239.255.255.250", 3702
INNER = os.environ.get("LUMO_DISCOVERY_NETNS")  # the server's namespace, set inside the client's


def outer():
    """Makes the namespaces, runs this file in the client's, cleans up."""
    if os.geteuid() != 0:
        print("SKIP: network namespaces need root")
        return SKIP
    if shutil.which("ip") is None:
        print("SKIP: ip (iproute2) not found")
        return SKIP
    tag = secrets.token_hex(3)
    srv, cli = f"lumo-ds-{os.getpid()}-{tag}", f"lumo-dc-{os.getpid()}-{tag}"
    vs, vc = f"lds{tag}", f"ldc{tag}"
    made = []

    def ip(*args, ns=None):
        cmd = (["ip", "netns", "exec", ns, "ip"] if ns else ["ip"]) + list(args)
        r = subprocess.run(cmd, capture_output=True, text=True, timeout=30)
        if r.returncode != 0:
            raise RuntimeError(f"{' '.join(cmd)}: {r.stderr.strip()}")

    def stop(sig, frame):
        raise SystemExit(128 + sig)

    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, stop)
    try:
        try:
            for ns in (srv, cli):
                ip("netns", "add", ns)
                made.append(ns)
            # Made inside the server's namespace and one end moved: the
            # machine's own namespace never holds either end.
            ip("link", "add", vs, "type", "veth", "peer", "name", vc, ns=srv)
            ip("link", "set", vc, "netns", cli, ns=srv)
        except RuntimeError as e:
            print(f"SKIP: cannot make network namespaces here: {e}")
            return SKIP
        for ns, dev, addr in ((srv, vs, SERVER_ADDR), (cli, vc, CLIENT_ADDR)):
            ip("addr", "add", addr + "/24", "dev", dev, ns=ns)
            ip("link", "set", dev, "up", ns=ns)
            ip("link", "set", "lo", "up", ns=ns)
            ip("route", "add", "224.0.0.0/4", "dev", dev, ns=ns)
        ip("addr", "add", OTHER_ADDR + "/24", "dev", vc, ns=cli)
        env = dict(os.environ, LUMO_DISCOVERY_NETNS=srv, LUMO_DISCOVERY_IFACE=vs, LUMO_DISCOVERY_CLIENT_IFACE=vc)
        return subprocess.run(["ip", "netns", "exec", cli, sys.executable, os.path.abspath(__file__)] + sys.argv[1:],
                              env=env).returncode
    finally:
        for ns in made:
            subprocess.run(["ip", "netns", "del", ns], capture_output=True, timeout=30)


if not INNER:
    sys.exit(outer())

# ------------------------------------------------ inside the client's namespace
import harness  # noqa: E402  (skips when the server or the bus is missing)
from harness import PASSWORD, USER, Camera  # noqa: E402

NS = {"s": "http://www.w3.org/2003/05/soap-envelope", "a": "http://schemas.xmlsoap.org/ws/2004/08/addressing",
      "d": "http://schemas.xmlsoap.org/ws/2005/04/discovery"}
NODE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "node")
NODE = os.environ.get("LUMO_NODE") or shutil.which("node")
FIXED_UUID = "5b0e9c1a-7d2f-4e3b-8a6c-9f0e1d2c3b4a"


def probe_text(message_id, types=None, scopes=None, match_by=None):
    inner = ""
    if types is not None:
        inner += f"<d:Types>{types}</d:Types>"
    if scopes is not None:
        rule = f' MatchBy="{match_by}"' if match_by else ""
        inner += f"<d:Scopes{rule}>{scopes}</d:Scopes>"
    return (f'<?xml version="1.0" encoding="UTF-8"?><s:Envelope xmlns:s="{NS["s"]}" xmlns:a="{NS["a"]}" '
            f'xmlns:d="{NS["d"]}" xmlns:dn="http://www.onvif.org/ver10/network/wsdl" '
            f'xmlns:tds="http://www.onvif.org/ver10/device/wsdl"><s:Header>'
            f"<a:MessageID>{message_id}</a:MessageID><a:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To>"
            f"<a:Action>{NS['d']}/Probe</a:Action></s:Header><s:Body><d:Probe>{inner}</d:Probe></s:Body>"
            f"</s:Envelope>").encode()


def resolve_text(message_id, address):
    return (f'<s:Envelope xmlns:s="{NS["s"]}" xmlns:a="{NS["a"]}" xmlns:d="{NS["d"]}"><s:Header>'
            f"<a:MessageID>{message_id}</a:MessageID><a:Action>{NS['d']}/Resolve</a:Action></s:Header>"
            f"<s:Body><d:Resolve><a:EndpointReference><a:Address>{address}</a:Address></a:EndpointReference>"
            f"</d:Resolve></s:Body></s:Envelope>").encode()


def exchange(data, to=(GROUP, PORT), wait=1.0, first=False, source=CLIENT_ADDR, times=1):
    """Sends one datagram (times times) from a fresh socket on the source
    address; every datagram that comes back within wait (only the first when
    first is set): (seconds after sending, source, root)."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.bind((source, 0))
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(source))
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
        start = time.monotonic()
        for _ in range(times):
            s.sendto(data, to)
        got = []
        while True:
            left = start + wait - time.monotonic()
            if left <= 0:
                return got
            s.settimeout(left)
            try:
                text, source = s.recvfrom(65536)
            except socket.timeout:
                return got
            got.append((time.monotonic() - start, source, ET.fromstring(text)))
            if first:
                return got
    finally:
        s.close()


class Listener:
    """The multicast group on the client's interface: Hello and Bye."""

    def __init__(self):
        self.s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.s.bind(("", PORT))
        self.s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                          socket.inet_aton(GROUP) + socket.inet_aton(CLIENT_ADDR))

    def next(self, action, wait=5.0):
        """The next message with the given action (Hello, Bye), or None."""
        end = time.monotonic() + wait
        while time.monotonic() < end:
            self.s.settimeout(max(end - time.monotonic(), 0.01))
            try:
                text, source = self.s.recvfrom(65536)
            except socket.timeout:
                return None
            root = ET.fromstring(text)
            if root.findtext("s:Header/a:Action", namespaces=NS) == f"{NS['d']}/{action}":
                return source, root
        return None

    def drain(self):
        self.s.setblocking(False)
        try:
            while True:
                self.s.recvfrom(65536)
        except BlockingIOError:
            pass
        finally:
            self.s.setblocking(True)

    def close(self):
        self.s.close()


def signed_header():
    """A Security header with a fresh UsernameToken digest."""
    nonce = secrets.token_bytes(16)
    created = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    digest = base64.b64encode(hashlib.sha1(nonce + created.encode() + PASSWORD.encode()).digest()).decode()
    wsse = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd"
    wsu = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd"
    return (f'<Security xmlns="{wsse}"><UsernameToken>'
            f"<Username>{USER}</Username><Password Type=\"http://docs.oasis-open.org/wss/2004/01/"
            f"oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">{digest}</Password>"
            f"<Nonce EncodingType=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0"
            f"#Base64Binary\">{base64.b64encode(nonce).decode()}</Nonce>"
            f'<Created xmlns="{wsu}">{created}</Created></UsernameToken></Security>')


def soap_call(port, path, body, header=None):
    """A request signed with header (a fresh token when None); the response's
    Body element (raises on HTTP errors)."""
    envelope = (f'<s:Envelope xmlns:s="{NS["s"]}" xmlns:tds="http://www.onvif.org/ver10/device/wsdl" '
                f'xmlns:tt="http://www.onvif.org/ver10/schema"><s:Header>{header or signed_header()}</s:Header>'
                f"<s:Body>{body}</s:Body></s:Envelope>")
    req = urllib.request.Request(f"http://{SERVER_ADDR}:{port}{path}", envelope.encode(),
                                 {"Content-Type": "application/soap+xml; charset=utf-8"})
    with urllib.request.urlopen(req, timeout=10) as r:
        return ET.fromstring(r.read()).find("s:Body", NS)[0]


def device_call(port, body):
    """A Device service request with a fresh UsernameToken digest; the
    response's Body element (raises on HTTP errors)."""
    return soap_call(port, "/onvif/device_service", body)


def server_camera(*args):
    # With a stream configured (nothing plays it): npm onvif's connect needs
    # the encoder configuration that only a stream gives, and the server then
    # claims the Streaming profile.
    return Camera("image-control", listen="0.0.0.0:0", prefix=["ip", "netns", "exec", INNER],
                  server_args=["--stream-uri", f"rtsp://{SERVER_ADDR}:9/stream", *args])


class Discovery(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.listener = Listener()
        cls.cam = server_camera()
        try:
            cls.cam.__enter__()
        except BaseException:
            cls.listener.close()
            raise
        cls.port = int(cls.cam.base.rsplit(":", 1)[1])
        cls.xaddr = f"http://{SERVER_ADDR}:{cls.port}/onvif/device_service"
        cls.hello = cls.listener.next("Hello")

    @classmethod
    def tearDownClass(cls):
        status = cls.cam.close()
        bye = cls.listener.next("Bye", wait=5)
        cls.listener.close()
        if status != 0:
            raise AssertionError(f"lumo-onvif-server exited with {status}:\n{cls.cam.final_log[-4000:]}")
        if bye is None or bye[1].findtext(".//d:Bye/a:EndpointReference/a:Address", namespaces=NS) != cls.address():
            raise AssertionError("no Bye of the server when it stopped")

    @classmethod
    def address(cls):
        return cls.hello[1].findtext(".//d:Hello/a:EndpointReference/a:Address", namespaces=NS)

    def probe(self, **kw):
        mid = f"urn:uuid:{uuid.uuid4()}"
        return mid, exchange(probe_text(mid, **kw))

    def assert_one_match(self, mid, got, what):
        self.assertEqual(len(got), 1, what)
        elapsed, source, root = got[0]
        self.assertLess(elapsed, 0.5, what)
        self.assertEqual(source[0], SERVER_ADDR, what)
        self.assertEqual(root.findtext("s:Header/a:RelatesTo", namespaces=NS), mid)
        seq = root.find("s:Header/d:AppSequence", NS)
        self.assertTrue(seq.get("InstanceId") and seq.get("MessageNumber"), what)
        matches = root.findall("s:Body/d:ProbeMatches/d:ProbeMatch", NS) + \
            root.findall("s:Body/d:ResolveMatches/d:ResolveMatch", NS)
        self.assertEqual(len(matches), 1, what)
        m = matches[0]
        self.assertEqual(m.findtext("a:EndpointReference/a:Address", namespaces=NS), self.address())
        self.assertEqual(m.findtext("d:XAddrs", namespaces=NS), self.xaddr)
        self.assertEqual(m.findtext("d:Types", namespaces=NS), "dn:NetworkVideoTransmitter tds:Device")
        scopes = m.findtext("d:Scopes", namespaces=NS).split()
        for kind in ("type", "name", "hardware", "location", "Profile"):
            self.assertTrue(any(s.startswith(f"onvif://www.onvif.org/{kind}/") for s in scopes), kind)
        return int(seq.get("MessageNumber"))

    def test_hello_on_start(self):
        self.assertIsNotNone(self.hello, "no Hello when the server started")
        source, root = self.hello
        self.assertEqual(source[0], SERVER_ADDR)
        self.assertTrue(self.address().startswith("urn:uuid:"))
        uuid.UUID(self.address()[len("urn:uuid:"):])
        self.assertEqual(root.findtext(".//d:Hello/d:XAddrs", namespaces=NS), self.xaddr)

    def test_probes_answered_and_not(self):
        cases = [
            ({}, True), ({"types": ""}, True), ({"types": "dn:NetworkVideoTransmitter"}, True),
            ({"types": "tds:Device"}, True), ({"types": "dn:NetworkVideoTransmitter tds:Device"}, True),
            ({"scopes": "onvif://www.onvif.org/Profile/Streaming"}, True),
            ({"scopes": "onvif://www.onvif.org/type/NetworkVideoTransmitter"}, True),
            ({"types": "dn:NetworkVideoTransmitter", "scopes": "onvif://www.onvif.org/name"}, True),
            ({"types": "tds:PTZ"}, False), ({"scopes": "onvif://www.onvif.org/name/another"}, False),
            ({"scopes": "onvif://www.onvif.org/hardware", "match_by": NS["d"] + "/strcmp0"}, False),
        ]
        numbers = []
        for kw, answered in cases:
            with self.subTest(**kw):
                mid, got = self.probe(**kw)
                if answered:
                    numbers.append(self.assert_one_match(mid, got, kw))
                else:
                    self.assertEqual(got, [], kw)
        self.assertEqual(numbers, sorted(set(numbers)), "MessageNumber grows with every message")

    def test_resolve(self):
        mid = f"urn:uuid:{uuid.uuid4()}"
        self.assert_one_match(mid, exchange(resolve_text(mid, self.address())), "resolve")
        self.assertEqual(exchange(resolve_text(mid, "urn:uuid:" + str(uuid.uuid4()))), [])

    def test_malformed_datagrams(self):
        good = probe_text("urn:uuid:" + str(uuid.uuid4()))
        rng = __import__("random").Random(21)
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((CLIENT_ADDR, 0))
        s.settimeout(0)
        sent = [b"", b"<", b"\x00" * 100, b"x" * 9000, good * 3, b"<!DOCTYPE x [<!ENTITY a 'b'>]>" + good,
                b"<a>" * 2500]
        for _ in range(400):
            b = bytearray(good)
            for _ in range(rng.randint(1, 6)):
                i = rng.randrange(len(b))
                b[i] = rng.randrange(256)
            sent.append(bytes(b[:rng.randint(1, len(b))]))
        for d in sent:
            s.sendto(d, (SERVER_ADDR, PORT))
            time.sleep(0.001)
        s.close()
        # A slow build (qemu-user, sanitizers) may still be reading the
        # garbage: a first probe waits for it to be done, up to 10 s.
        self.assertIsNone(self.cam.server.poll(), "the server stopped")
        settle = f"urn:uuid:{uuid.uuid4()}"
        got = exchange(probe_text(settle), wait=10.0, first=True)
        self.assertTrue(got, "no answer within 10 s of the garbage")
        self.assertIsNone(self.cam.server.poll(), "the server stopped")
        mid, got = self.probe()
        self.assert_one_match(mid, got, "a probe after the garbage")

    def test_discovery_mode(self):
        mode = "{http://www.onvif.org/ver10/device/wsdl}DiscoveryMode"
        get = "<tds:GetDiscoveryMode/>"
        self.assertEqual(device_call(self.port, get).findtext(mode), "Discoverable")
        self.listener.drain()
        try:
            device_call(self.port, "<tds:SetDiscoveryMode><tds:DiscoveryMode>NonDiscoverable</tds:DiscoveryMode>"
                                   "</tds:SetDiscoveryMode>")
            self.assertIsNotNone(self.listener.next("Bye"), "no Bye on becoming non-discoverable")
            self.assertEqual(device_call(self.port, get).findtext(mode), "NonDiscoverable")
            self.assertEqual(self.probe()[1], [])
        finally:
            device_call(self.port, "<tds:SetDiscoveryMode><tds:DiscoveryMode>Discoverable</tds:DiscoveryMode>"
                                   "</tds:SetDiscoveryMode>")
        self.assertIsNotNone(self.listener.next("Hello"), "no Hello on becoming discoverable")
        mid, got = self.probe()
        self.assert_one_match(mid, got, "discoverable again")
        scopes = device_call(self.port, "<tds:GetScopes/>").findall(
            "{http://www.onvif.org/ver10/device/wsdl}Scopes/{http://www.onvif.org/ver10/schema}ScopeItem")
        self.assertEqual(" ".join(s.text for s in scopes),
                         got[0][2].findtext(".//d:ProbeMatch/d:Scopes", namespaces=NS))

    def test_npm_clients(self):
        if not NODE:
            self.skipTest("node not found")
        if not os.path.isdir(os.path.join(NODE_DIR, "node_modules", "node-onvif")):
            self.skipTest("npm onvif and node-onvif not installed (scripts/setup.sh runs npm ci in tests/server/node)")
        target = 70 if self.cam.tool("settings", "0")["Brightness"] != 70 else 71
        r = subprocess.run([NODE, os.path.join(NODE_DIR, "discover.js"), USER, PASSWORD, str(target)],
                           capture_output=True, text=True, timeout=120, cwd=NODE_DIR)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr + self.cam.server_log()[-3000:])
        out = json.loads(r.stdout.strip().splitlines()[-1])
        self.assertEqual([m["address"] for m in out["onvif"]], [self.address()])
        self.assertEqual(out["onvif"][0]["xaddrs"], self.xaddr)
        self.assertEqual(out["after"], target)
        self.assertEqual(self.cam.tool("settings", "0")["Brightness"], target)
        self.assertEqual([d["urn"] for d in out["nodeOnvif"]], [self.address()])
        self.assertEqual(out["nodeOnvif"][0]["xaddrs"], [self.xaddr])
        self.assertTrue(out["nodeOnvif"][0]["scopes"])

    # onvif-util signs the requests of one second with one token: the nonce
    # rule lets its read-only repeats from the same peer through.
    def test_onvif_util_session(self):
        util = shutil.which("onvif-util")
        if util is None:
            self.skipTest("onvif-util not found (Debian onvif-tools; scripts/setup.sh installs it)")
        r = subprocess.run([util, "-a"], capture_output=True, text=True, timeout=60)
        self.assertIn(SERVER_ADDR, r.stdout + r.stderr, r.stdout + r.stderr)
        before = self.cam.tool("settings", "0")["Brightness"]
        target = 55 if before != 55 else 56
        output = self.onvif_util([util], f"get imaging\nset brightness {target}\nget imaging\n")
        log = self.cam.server_log()
        # The whole session: discovery, get imaging, set brightness, get imaging.
        self.assertIn(f"found host: {SERVER_ADDR}", output)
        self.assertNotIn("ERROR", output, log[-3000:])
        self.assertRegex(output, rf"(?s)Brightness:\s+{before}\b.*Brightness:\s+{target}\b")
        self.assertEqual(self.cam.tool("settings", "0")["Brightness"], target)
        self.assertIn("SetImagingSettings ok", log)

    def onvif_util(self, command, script):
        r = subprocess.run(command + ["-u", USER, "-p", PASSWORD, SERVER_ADDR], capture_output=True, text=True,
                           timeout=60, input=script + "quit\n")
        output = r.stdout + r.stderr
        print("onvif-util:", output[-2000:], file=sys.stderr)
        return output

    # With its clock held still, every request of an onvif-util session
    # carries one token, as when its Gets and its Set fall in the same
    # millisecond: the Set that follows the Gets of its token passes.
    def test_onvif_util_set_sharing_the_token_of_its_gets(self):
        util, faketime = shutil.which("onvif-util"), shutil.which("faketime")
        if util is None or faketime is None:
            self.skipTest("onvif-util or faketime not found (scripts/setup.sh test installs them)")
        instant = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S")
        target = 57 if self.cam.tool("settings", "0")["Brightness"] != 57 else 58
        output = self.onvif_util([faketime, "-f", instant, util], f"set brightness {target}\n")
        log = self.cam.server_log()
        self.assertIn(f"found host: {SERVER_ADDR}", output)
        self.assertNotIn("ERROR", output, log[-3000:])
        self.assertIn(f"Brightness was set to {target}", output)
        self.assertEqual(self.cam.tool("settings", "0")["Brightness"], target)

    def test_replayed_token_refused_on_a_write(self):
        # The other side of the nonce rule: a token carries one write at
        # most; a write that repeats the token of a write is a replay,
        # whoever sends it and however soon.  Reads before the first write
        # (onvif-util's Gets before its Set) do not change that.
        imaging = "http://www.onvif.org/ver20/imaging/wsdl"
        get = (f'<timg:GetImagingSettings xmlns:timg="{imaging}">'
               f"<timg:VideoSourceToken>0</timg:VideoSourceToken></timg:GetImagingSettings>")
        for reads_first in (0, 2):
            with self.subTest(reads_first=reads_first):
                token = signed_header()
                for _ in range(reads_first):
                    self.assertIsNotNone(soap_call(self.port, "/onvif/imaging_service", get, token))
                target = 33 if self.cam.tool("settings", "0")["Brightness"] != 33 else 34
                body = (f'<timg:SetImagingSettings xmlns:timg="{imaging}">'
                        f"<timg:VideoSourceToken>0</timg:VideoSourceToken><timg:ImagingSettings>"
                        f"<tt:Brightness>{target}</tt:Brightness></timg:ImagingSettings></timg:SetImagingSettings>")
                self.assertIsNotNone(soap_call(self.port, "/onvif/imaging_service", body, token))
                with self.assertRaises(urllib.error.HTTPError) as ctx:
                    soap_call(self.port, "/onvif/imaging_service", body.replace(f">{target}<", f">{target + 1}<"),
                              token)
                self.assertIn(b"ter:NotAuthorized", ctx.exception.read())
                self.assertEqual(self.cam.tool("settings", "0")["Brightness"], target)


class Floods(unittest.TestCase):
    """Probes as an attacker sends them: a flood from one address, one
    message sent over and over."""

    @classmethod
    def setUpClass(cls):
        cls.cam = server_camera().__enter__()

    @classmethod
    def tearDownClass(cls):
        status = cls.cam.close()
        if status != 0:
            raise AssertionError(f"lumo-onvif-server exited with {status}:\n{cls.cam.final_log[-4000:]}")

    def test_a_flood_from_one_address_leaves_another_prober_answered(self):
        stop = time.monotonic() + 3.0
        sent = [0]

        def flood():  # some 5,000 probes a second, each of its own MessageID, for 3 s
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind((CLIENT_ADDR, 0))
            s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(CLIENT_ADDR))
            with s:
                while time.monotonic() < stop and sent[0] < 20000:
                    for _ in range(50):
                        s.sendto(probe_text(f"urn:uuid:{uuid.uuid4()}"), (GROUP, PORT))
                    sent[0] += 50
                    time.sleep(0.01)

        flooder = __import__("threading").Thread(target=flood)
        flooder.start()
        try:
            time.sleep(0.5)
            answered = []
            for _ in range(10):
                mid = f"urn:uuid:{uuid.uuid4()}"
                got = exchange(probe_text(mid), source=OTHER_ADDR)
                answered.append(any(r.findtext("s:Header/a:RelatesTo", namespaces=NS) == mid for _, _, r in got))
                time.sleep(0.1)
        finally:
            flooder.join()
        self.assertGreater(sent[0], 5000)
        self.assertEqual(answered, [True] * 10, f"{sent[0]} probes flooded from {CLIENT_ADDR}")

    def test_a_repeated_message_id_is_answered_once(self):
        time.sleep(2.5)  # the rate of the address refilled after the flood
        mid = f"urn:uuid:{uuid.uuid4()}"
        got = exchange(probe_text(mid), times=50, wait=1.5)
        self.assertEqual([r.findtext("s:Header/a:RelatesTo", namespaces=NS) for _, _, r in got], [mid])


class Options(unittest.TestCase):
    def test_interface_uuid_and_off(self):
        listener = Listener()
        try:
            iface = os.environ["LUMO_DISCOVERY_IFACE"]
            with server_camera("--discovery-interface", iface, "--uuid", FIXED_UUID.upper()) as cam:
                hello = listener.next("Hello")
                self.assertIsNotNone(hello)
                self.assertEqual(hello[1].findtext(".//d:Hello/a:EndpointReference/a:Address", namespaces=NS),
                                 "urn:uuid:" + FIXED_UUID)
            self.assertIsNotNone(listener.next("Bye"), "no Bye on stop")
            self.assertEqual(cam.final_status, 0, cam.final_log[-3000:])
            # Without --uuid, the address is the same on every start.
            addresses = []
            for _ in range(2):
                with server_camera():
                    hello = listener.next("Hello")
                    addresses.append(hello[1].findtext(".//d:Hello/a:EndpointReference/a:Address", namespaces=NS))
            self.assertEqual(addresses[0], addresses[1])
            listener.drain()
            with server_camera("--no-discovery"):
                self.assertIsNone(listener.next("Hello", wait=1.5))
                self.assertEqual(exchange(probe_text("urn:uuid:" + str(uuid.uuid4()))), [])
        finally:
            listener.close()
        with self.assertRaises(RuntimeError):
            with server_camera("--discovery-interface", "no-such-if0"):
                pass


if __name__ == "__main__":
    unittest.main(verbosity=2)
