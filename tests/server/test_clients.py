"""What common ONVIF clients call when they add the camera, driven by
python3-zeep against lumo-onvif-server on the simulator: Home Assistant's
add-camera sequence, the Device service's read-only system facts, the
standard fault reasons, the device's identity and the imaging presets (both
shipped profiles, and one without a scene profile).  Every response body is
validated against the schema at the end.

SPDX-License-Identifier: GPL-2.0-or-later
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest
import urllib.error
import urllib.request

import harness
from harness import PASSWORD, USER, Camera

try:
    from lxml import etree
    from zeep.exceptions import Fault
    from zeep.wsse.username import UsernameToken
except ImportError as e:
    print(f"SKIP: python3-zeep is not installed ({e})")
    sys.exit(harness.SKIP)

import validate

VALIDATE_SH = harness.need("LUMO_VALIDATE")[0]
CLIENTS, RESPONSES = harness.zeep_clients()
DETAIL = "{urn:lumo-imaging:fault-detail}Text"

# ONVIF Core's generic faults: subcode, SOAP code, reason.
CORE_FAULTS = {
    "NotAuthorized": ("Sender", "Sender not Authorized"),
    "InvalidArgs": ("Sender", "Invalid Args"),
    "InvalidArgVal": ("Sender", "Argument Value Invalid"),
    "ActionNotSupported": ("Receiver", "Optional Action Not Implemented"),
    "Action": ("Receiver", "Action Failed"),
}


class Client:
    """Service proxies at a camera's XAddrs, signing every call with a fresh
    digest token (or none)."""

    def __init__(self, cam):
        self.cam = cam
        self.xaddr = {"device": cam.device_url, "media": cam.base + "/onvif/media_service",
                      "imaging": cam.base + "/onvif/imaging_service"}

    def __call__(self, service, operation, signed=True, **kw):
        client = CLIENTS[service]
        wsse = UsernameToken(USER, PASSWORD, use_digest=True) if signed else None
        svc = harness.service(client, service, self.xaddr[service], wsse)
        try:
            return getattr(svc, operation)(**kw)
        finally:
            client.wsse = None

    def fault(self, service, operation, **kw):
        try:
            self(service, operation, **kw)
        except Fault as f:
            return f
        raise AssertionError(f"{operation}: no fault")


def subcodes(fault):
    return [q.localname for q in (fault.subcodes or [])]


def detail(fault):
    return fault.detail.findtext(DETAIL) if fault.detail is not None else None


def last_body():
    return validate.body_of(RESPONSES.envelopes[-1])


def version():
    return subprocess.run([harness.SERVER, "--version"], capture_output=True, text=True,
                          timeout=30).stdout.split()[-1]


def ip_addresses():
    """Interface name -> (IPv4, IPv6 addresses) as iproute2 reports them, or
    None without ip."""
    if shutil.which("ip") is None:
        return None
    out = json.loads(subprocess.run(["ip", "-j", "addr", "show"], capture_output=True, text=True,
                                    timeout=30).stdout)
    return {i["ifname"]: ({a["local"] for a in i.get("addr_info", []) if a["family"] == "inet"},
                          {a["local"] for a in i.get("addr_info", []) if a["family"] == "inet6"}) for i in out}


def resolv_conf():
    servers, domains = [], []
    try:
        with open("/etc/resolv.conf") as f:
            for line in f:
                w = line.split("#")[0].split(";")[0].split()
                if len(w) >= 2 and w[0] == "nameserver":
                    servers.append(w[1].split("%")[0])
                elif len(w) >= 2 and w[0] in ("search", "domain"):
                    domains = w[1:]
    except FileNotFoundError:
        pass
    return servers, domains


STREAM_URI = "rtsp://127.0.0.1:9/stream"


class DeviceCamera(harness.CameraCase):
    @classmethod
    def camera(cls):
        # Home Assistant adds only a camera with an H264 profile, which a
        # configured stream gives (test_picture.py plays one).
        return Camera("image-control", server_args=["--uuid", "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9",
                                                    "--stream-uri", STREAM_URI])

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.call = Client(cls.cam)

    def test_home_assistant_adds_the_camera(self):
        # Home Assistant's ONVIF config flow, in our words: discovery calls,
        # then a device id from an enabled interface's MAC (a fault counts as
        # "no interfaces" only when its reason contains "not implemented",
        # letter case and all, which ONVIF's standard "Optional Action Not
        # Implemented" does not: so the interfaces must be answered), else
        # the serial number, then a profile with an H264 encoder.
        self.call("device", "GetCapabilities", Category="All")
        self.call("device", "GetServices", IncludeCapability=False)
        mac = None
        try:
            for interface in self.call("device", "GetNetworkInterfaces"):
                if interface.Enabled:
                    mac = interface.Info.HwAddress
        except Fault as f:
            if "not implemented" not in f.message:
                raise
        info = self.call("device", "GetDeviceInformation")
        self.assertNotIn(info.SerialNumber, (None, "", "0"))
        device_id = mac or info.SerialNumber
        self.assertTrue(device_id)
        profiles = self.call("media", "GetProfiles")
        h264 = [p for p in profiles if p.VideoEncoderConfiguration and p.VideoEncoderConfiguration.Encoding == "H264"]
        self.assertTrue(h264)
        setup = {"Stream": "RTP-Unicast", "Transport": {"Protocol": "RTSP"}}
        self.assertEqual(self.call("media", "GetStreamUri", StreamSetup=setup, ProfileToken=h264[0].token).Uri,
                         STREAM_URI)

    def test_device_operations(self):
        port = int(self.cam.base.rsplit(":", 1)[1])
        servers, domains = resolv_conf()
        addresses = ip_addresses()

        def interfaces(answer):
            self.assertTrue(answer)
            for ni in answer:
                with open(f"/sys/class/net/{ni.token}/address") as f:
                    self.assertEqual(ni.Info.HwAddress, f.read().strip(), ni.token)
                with open(f"/sys/class/net/{ni.token}/flags") as f:
                    self.assertEqual(ni.Enabled, bool(int(f.read(), 16) & 1), ni.token)
                if addresses is not None:
                    v4 = {a.Address for a in ni.IPv4.Config.Manual} | (
                        {ni.IPv4.Config.LinkLocal.Address} if ni.IPv4.Config.LinkLocal else set())
                    v6 = {a.Address for a in ni.IPv6.Config.Manual + ni.IPv6.Config.LinkLocal}
                    self.assertEqual((v4, v6), addresses[ni.token], ni.token)
            self.assertNotIn("lo", [ni.token for ni in answer])

        def dns(answer):
            self.assertFalse(answer.FromDHCP)
            self.assertEqual([a.IPv4Address or a.IPv6Address for a in answer.DNSManual], servers)
            self.assertEqual(answer.SearchDomain, domains)

        def ntp(answer):
            self.assertFalse(answer.FromDHCP)
            for h in answer.NTPManual:
                self.assertTrue(h.DNSname or h.IPv4Address or h.IPv6Address)

        def users(answer):
            self.assertEqual([(u.Username, u.UserLevel) for u in answer], [(USER, "Administrator")])
            self.assertNotIn(PASSWORD, etree.tostring(last_body()).decode())
            self.assertNotIn("Password", etree.tostring(last_body()).decode())

        # Operation, its arguments, and the check of its answer; None: the
        # standard ActionNotSupported fault (this server does not own the
        # camera's network).
        cases = [
            ("GetNetworkInterfaces", {}, interfaces),
            ("GetHostname", {}, lambda a: self.assertEqual((a.Name, a.FromDHCP), (socket.gethostname(), False))),
            ("GetDNS", {}, dns),
            ("GetNTP", {}, ntp),
            ("GetNetworkProtocols", {}, lambda a: self.assertEqual([(p.Name, p.Enabled, p.Port) for p in a],
                                                                  [("HTTP", True, [port])])),
            ("GetUsers", {}, users),
            ("SetNetworkInterfaces", {"InterfaceToken": "eth0", "NetworkInterface": {"Enabled": False}}, None),
            ("SetHostname", {"Name": "camera"}, None),
            ("SetHostnameFromDHCP", {"FromDHCP": True}, None),
            ("SetDNS", {"FromDHCP": True}, None),
            ("SetNTP", {"FromDHCP": True}, None),
            ("SetNetworkProtocols", {"NetworkProtocols": [{"Name": "HTTP", "Enabled": True, "Port": [80]}]}, None),
            ("CreateUsers", {"User": [{"Username": "x", "Password": "y", "UserLevel": "User"}]}, None),
            ("DeleteUsers", {"Username": [USER]}, None),
            ("SetUser", {"User": [{"Username": USER, "Password": "y", "UserLevel": "User"}]}, None),
        ]
        for op, args, check in cases:
            with self.subTest(op):
                if check is None:
                    f = self.call.fault("device", op, **args)
                    self.assertEqual((f.code, subcodes(f), f.message),
                                     ("SOAP-ENV:Receiver", ["ActionNotSupported"], "Optional Action Not Implemented"))
                    self.assertIn("does not change them", detail(f))
                else:
                    check(self.call("device", op, **args))
        # Nothing changed: the users are as before.
        users(self.call("device", "GetUsers"))

    def test_fault_reasons(self):
        # One request per generic subcode the server answers with: the code
        # and reason are Core's, what the server has to say is in Detail.
        def raw_truncated():
            req = urllib.request.Request(self.cam.device_url, data=b'<s:Envelope xmlns:s="http://www.w3.org/'
                                         b'2003/05/soap-envelope"><s:Body><GetHostname',
                                         headers={"Content-Type": "application/soap+xml"})
            try:
                urllib.request.urlopen(req, timeout=30)
            except urllib.error.HTTPError as e:
                text = e.read()
            root = etree.fromstring(text)
            ns = {"s": "http://www.w3.org/2003/05/soap-envelope"}
            return ([v.split(":")[-1] for v in root.xpath("//s:Value/text()", namespaces=ns)],
                    root.xpath("string(//s:Reason/s:Text)", namespaces=ns), root.findtext(".//" + DETAIL))

        def zeep_fault(service, op, sim=None, **kw):
            def run():
                if sim:
                    self.cam.sim_command(f"fail {sim} 10")
                try:
                    f = self.call.fault(service, op, **kw)
                finally:
                    if sim:
                        self.cam.sim_command(f"fail {sim} 0")
                return [f.code.split(":")[-1]] + subcodes(f), f.message, detail(f)
            return run

        cases = [
            ("no credentials", zeep_fault("device", "GetHostname", signed=False), ["NotAuthorized"], None),
            ("cut-off XML", raw_truncated, ["InvalidArgs"], "ended before"),
            ("unknown video source", zeep_fault("imaging", "GetImagingSettings", VideoSourceToken="7"),
             ["InvalidArgVal", "NoSource"], "'7'"),
            ("setting out of range", zeep_fault("imaging", "SetImagingSettings", VideoSourceToken="0",
                                                ImagingSettings={"Brightness": 1000}),
             ["InvalidArgVal", "SettingsInvalid"], "Brightness"),
            ("unknown service category", zeep_fault("device", "GetCapabilities", Category=["PTZ"]),
             ["ActionNotSupported", "NoSuchService"], "does not have"),
            ("operation not served", zeep_fault("device", "SystemReboot"), ["ActionNotSupported"], "not supported"),
            ("daemon does not answer", zeep_fault("imaging", "GetImagingSettings", sim="GetAll",
                                                  VideoSourceToken="0"), ["Action"], "did not answer"),
        ]
        for name, run, subs, said in cases:
            with self.subTest(name):
                codes, reason, text = run()
                code, standard = CORE_FAULTS[subs[0]]
                self.assertEqual(codes, [code] + subs)
                self.assertEqual(reason, standard)
                if said is None:
                    self.assertIsNone(text)
                else:
                    self.assertIn(said, text or "")

    def test_identity(self):
        uuid = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"
        info = self.call("device", "GetDeviceInformation")
        self.assertEqual((info.SerialNumber, info.HardwareId, info.FirmwareVersion),
                         (uuid.replace("-", "").upper(), "urn:uuid:" + uuid, version()))
        # Another identity, the same one again, and the serial given.
        serials = {}
        for name, args in (("other", ["--uuid", "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0fa"]),
                           ("same", ["--uuid", uuid.upper()]), ("given", ["--uuid", uuid, "--serial", "SN-42"]),
                           ("machine", []), ("machine again", [])):
            with Camera("image-control", server_args=args) as cam:
                got = Client(cam)("device", "GetDeviceInformation")
                serials[name] = (got.SerialNumber, got.HardwareId)
            self.assertEqual(cam.final_status, 0, cam.final_log[-2000:])
        self.assertNotEqual(serials["other"][0], info.SerialNumber)
        self.assertEqual(serials["same"], (info.SerialNumber, info.HardwareId))
        self.assertEqual(serials["given"], ("SN-42", info.HardwareId))
        self.assertEqual(serials["machine"], serials["machine again"])
        self.assertNotEqual(serials["machine"][0], "0")
        for bad in ("", "two words", "x" * 65, "new\nline"):
            with self.subTest(serial=bad):
                r = subprocess.run([harness.SERVER, "--no-auth", "--serial", bad], capture_output=True, text=True,
                                   timeout=30)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn("--serial", r.stderr)


def profile_without_scene_profile(folder):
    with open(os.path.join(harness.PROFILES, "image-control.json")) as f:
        profile = json.load(f)
    for section in profile.values():
        if isinstance(section, dict):
            section.pop("SceneProfile", None)
    path = os.path.join(folder, "no-scene-profile.json")
    with open(path, "w") as f:
        json.dump(profile, f)
    return path


class Presets(unittest.TestCase):
    """The daemon's scene profile as imaging presets, by the server and by
    the tool, on every shipped profile; without one, ActionNotSupported."""

    def shipped(self, profile):
        with open(os.path.join(harness.PROFILES, profile + ".json")) as f:
            data = json.load(f)
        for section in data.values():
            if isinstance(section, dict) and "SceneProfile" in section:
                return section["SceneProfile"]
        raise AssertionError(f"{profile}: no SceneProfile")

    def test_presets_on_the_shipped_profiles(self):
        types = {"indoor": "Indoor"}  # the words of the shipped ranges that name an ImagingPresetType
        for profile in ("image-control", "video-control"):
            with self.subTest(profile), Camera(profile) as cam:
                call = Client(cam)
                scene = self.shipped(profile)
                presets = call("imaging", "GetPresets", VideoSourceToken="0")
                self.assertEqual([(p.token, p.Name, p.type) for p in presets],
                                 [(w, w, types.get(w, "Custom")) for w in scene["range"]])
                self.assertEqual(call("imaging", "GetCurrentPreset", VideoSourceToken="0").token, scene["value"])
                self.assertTrue(call("imaging", "GetServiceCapabilities").Presets)
                self.assertEqual(cam.tool("presets", "0"), {
                    "presets": [{"token": p.token, "type": p.type} for p in presets], "current": scene["value"]})
                # Every preset in turn, through the server and through the tool.
                for i, word in enumerate(scene["range"]):
                    if i % 2:
                        cam.tool("preset", "0", word.upper(), as_json=False)
                    else:
                        call("imaging", "SetCurrentPreset", VideoSourceToken="0", PresetToken=word)
                    self.assertEqual(call("imaging", "GetCurrentPreset", VideoSourceToken="0").token, word)
                    self.assertEqual(cam.tool("presets", "0")["current"], word)
                before = cam.tool("settings", "0")
                f = Client(cam).fault("imaging", "SetCurrentPreset", VideoSourceToken="0", PresetToken="sunny")
                self.assertEqual((f.code, subcodes(f), f.message),
                                 ("SOAP-ENV:Sender", ["InvalidArgVal"], "Argument Value Invalid"))
                self.assertIn(scene["range"][0], detail(f))
                with self.assertRaises(RuntimeError):
                    cam.tool("preset", "0", "sunny", as_json=False)
                self.assertEqual(cam.tool("presets", "0")["current"], scene["range"][-1])
                self.assertEqual(cam.tool("settings", "0"), before)
            self.assertEqual(cam.final_status, 0, cam.final_log[-2000:])

    def test_presets_capability_reads_the_daemon_not_per_request(self):
        # GetServices answers without credentials: its Presets capability
        # must not make the daemon read out its properties and ranges for
        # each request.  Once read, failing reads of the ranges do not
        # change what the next few requests are told.
        with Camera("image-control") as cam:
            call = Client(cam)

            def presets_capability():
                services = call("device", "GetServices", signed=False, IncludeCapability=True)
                imaging = [s for s in services if s.Namespace.endswith("imaging/wsdl")][0]
                return imaging.Capabilities._value_1.get("Presets")

            self.assertEqual(presets_capability(), "true")
            cam.sim_command("fail GetRanges 1000")
            try:
                self.assertEqual([presets_capability() for _ in range(5)], ["true"] * 5)
            finally:
                cam.sim_command("fail GetRanges 0")
        self.assertEqual(cam.final_status, 0, cam.final_log[-2000:])

    def test_without_a_scene_profile(self):
        with tempfile.TemporaryDirectory() as tmp, \
                Camera("image-control", profile_file=profile_without_scene_profile(tmp)) as cam:
            call = Client(cam)
            for op, args in (("GetPresets", {}), ("GetCurrentPreset", {}), ("SetCurrentPreset", {"PresetToken": "x"})):
                with self.subTest(op):
                    f = call.fault("imaging", op, VideoSourceToken="0", **args)
                    self.assertEqual((f.code, subcodes(f), f.message),
                                     ("SOAP-ENV:Receiver", ["ActionNotSupported"], "Optional Action Not Implemented"))
            self.assertFalse(call("imaging", "GetServiceCapabilities").Presets)
            services = call("device", "GetServices", IncludeCapability=True)
            imaging = [s for s in services if s.Namespace.endswith("imaging/wsdl")][0]
            self.assertEqual(imaging.Capabilities._value_1.get("Presets"), "false")
            with self.assertRaises(RuntimeError):
                cam.tool("presets", "0")


def main():
    program = unittest.main(exit=False, verbosity=2)
    ok = program.result.wasSuccessful()
    problems, checked = validate.validate(RESPONSES.envelopes, harness.ONVIF, VALIDATE_SH)
    print(f"validated {checked} response bodies of {len(RESPONSES.envelopes)} responses")
    for p in problems:
        print("INVALID:", p)
    if checked == 0:
        problems.append("no response body was validated")
    sys.exit(0 if ok and not problems else 1)


if __name__ == "__main__":
    main()
