"""lumo-onvif-server driven by python3-zeep, an ONVIF client nobody here
wrote, with the vendored WSDLs loaded offline: client -> SOAP -> server ->
library -> D-Bus -> simulator and back.  Values are compared with what
lumo-imaging --json says on the same simulator; every response body is
validated against the schema at the end.

SPDX-License-Identifier: GPL-2.0-or-later
"""
import copy
import datetime
import math
import os
import sys
import unittest

import harness
from harness import PASSWORD, USER, Camera

# A refused request is counted in an episode at the default level; its own
# line (the reason it was refused) is written at debug level, which these
# servers write.
os.environ["G_MESSAGES_DEBUG"] = "lumo-onvif-server"

try:
    from lxml import etree
    from zeep.exceptions import Fault
    from zeep.helpers import serialize_object
    from zeep.wsse.username import UsernameToken
except ImportError as e:
    print(f"SKIP: python3-zeep is not installed ({e})")
    sys.exit(harness.SKIP)

import validate

VALIDATE_SH = harness.need("LUMO_VALIDATE")[0]
CLIENTS, RESPONSES = harness.zeep_clients()
TT = "http://www.onvif.org/ver10/schema"


def token(user=USER, password=PASSWORD, **kw):
    return UsernameToken(user, password, use_digest=True, **kw)


def subcodes(fault):
    return [q.localname for q in (fault.subcodes or [])]


def detail(fault):
    """What the server says of a fault beyond its standard reason."""
    return fault.detail.findtext("{urn:lumo-imaging:fault-detail}Text") if fault.detail is not None else None


def xml_to_json(el):
    """An element as lumo-imaging --json spells it: children by local name
    (repeated ones as a list), attributes as members, numbers as numbers."""
    def scalar(text):
        if text in ("true", "false"):
            return text == "true"
        try:
            return float(text)
        except ValueError:
            return text
    if len(el) == 0 and not el.attrib:
        return scalar((el.text or "").strip())
    out = {k: scalar(v) for k, v in el.attrib.items()}
    for child in el:
        name = etree.QName(child).localname
        value = xml_to_json(child)
        if name in out:
            out[name] = out[name] if isinstance(out[name], list) else [out[name]]
            out[name].append(value)
        else:
            out[name] = value
    return out


def same(a, b, path=""):
    """Structural equality with float tolerance; a one-element list equals its
    element (one repeated element in XML reads as a scalar).  The first
    difference, or None."""
    if isinstance(a, list) and not isinstance(b, list):
        b = [b]
    if isinstance(b, list) and not isinstance(a, list):
        a = [a]
    if isinstance(a, dict) and isinstance(b, dict):
        if set(a) != set(b):
            return f"{path}: members {sorted(a)} != {sorted(b)}"
        for k in a:
            d = same(a[k], b[k], f"{path}.{k}")
            if d:
                return d
        return None
    if isinstance(a, list):
        if len(a) != len(b):
            return f"{path}: {a} != {b}"
        for i, (x, y) in enumerate(zip(a, b)):
            d = same(x, y, f"{path}[{i}]")
            if d:
                return d
        return None
    if isinstance(a, bool) or isinstance(b, bool):
        return None if a == b else f"{path}: {a} != {b}"
    if isinstance(a, (int, float)) and isinstance(b, (int, float)):
        return None if math.isclose(a, b, rel_tol=1e-6, abs_tol=1e-6) else f"{path}: {a} != {b}"
    return None if a == b else f"{path}: {a!r} != {b!r}"


def last_body():
    return validate.body_of(RESPONSES.envelopes[-1])


class Services:
    """Service proxies at the server's XAddrs; each call signs with the
    token the test passes (or none)."""

    def __init__(self, cam):
        self.cam = cam
        self.xaddr = {"device": cam.device_url, "media": cam.base + "/onvif/media_service",
                      "imaging": cam.base + "/onvif/imaging_service"}

    def call(self, service, operation, *args, wsse="default", **kw):
        client = CLIENTS[service]
        client.wsse = token() if wsse == "default" else wsse
        svc = harness.service(client, service, self.xaddr[service], client.wsse)
        try:
            return getattr(svc, operation)(*args, **kw)
        finally:
            client.wsse = None


class ImageControlCamera(harness.CameraCase):
    profile = "image-control"
    focus = None  # the focus service the server and the tool play

    @classmethod
    def camera(cls):
        focus = ["--focus", cls.focus] if cls.focus else []
        return Camera(cls.profile, server_args=focus, tool_args=[f"--focus={cls.focus}"] if cls.focus else [])

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.s = Services(cls.cam)

    def fault(self, service, operation, *args, **kw):
        with self.assertRaises(Fault) as ctx:
            self.s.call(service, operation, *args, **kw)
        return ctx.exception

    def imaging(self, operation, **kw):
        return self.s.call("imaging", operation, **kw)

    def sources(self):
        return self.cam.tool("probe")["video_sources"]

    # -------------------------------------------------------- discovery

    def test_discovery_through_device_service(self):
        base = self.cam.base
        for with_caps in (False, True):
            services = self.s.call("device", "GetServices", IncludeCapability=with_caps, wsse=None)
            self.assertEqual({(x.Namespace, x.XAddr) for x in services}, {
                ("http://www.onvif.org/ver10/device/wsdl", base + "/onvif/device_service"),
                ("http://www.onvif.org/ver10/media/wsdl", base + "/onvif/media_service"),
                ("http://www.onvif.org/ver20/imaging/wsdl", base + "/onvif/imaging_service")})
            for x in services:
                self.assertEqual(x.Capabilities is not None, with_caps, x.Namespace)
        imaging = [x for x in services if x.Namespace.endswith("imaging/wsdl")][0]
        caps = imaging.Capabilities._value_1
        probe = self.cam.tool("probe")
        self.assertEqual(caps.get("ImageStabilization"), "true" if probe["image_stabilization"] else "false")
        self.assertEqual(caps.get("Presets"), "true" if probe["image_presets"] else "false")

        caps = self.s.call("device", "GetCapabilities", Category=["All"], wsse=None)
        self.assertEqual(caps.Device.XAddr, base + "/onvif/device_service")
        self.assertEqual(caps.Media.XAddr, base + "/onvif/media_service")
        self.assertEqual(caps.Imaging.XAddr, base + "/onvif/imaging_service")
        only = self.s.call("device", "GetCapabilities", Category=["Imaging"], wsse=None)
        self.assertIsNone(only.Device)
        self.assertEqual(only.Imaging.XAddr, base + "/onvif/imaging_service")
        f = self.fault("device", "GetCapabilities", Category=["PTZ"], wsse=None)
        self.assertEqual(subcodes(f), ["ActionNotSupported", "NoSuchService"])

        caps = self.s.call("device", "GetServiceCapabilities", wsse=None)
        self.assertTrue(caps.Security.UsernameToken)
        info = self.s.call("device", "GetDeviceInformation")
        self.assertEqual(info.Model, "lumo-onvif-server")

    def test_clock_without_credentials(self):
        t = self.s.call("device", "GetSystemDateAndTime", wsse=None).UTCDateTime
        got = datetime.datetime(t.Date.Year, t.Date.Month, t.Date.Day, t.Time.Hour, t.Time.Minute, t.Time.Second,
                                tzinfo=datetime.timezone.utc)
        self.assertLess(abs((datetime.datetime.now(datetime.timezone.utc) - got).total_seconds()), 5)

    def test_an_operation_the_server_lacks(self):
        f = self.fault("device", "SystemReboot")
        self.assertEqual(f.code, "SOAP-ENV:Receiver")
        self.assertEqual(subcodes(f), ["ActionNotSupported"])
        self.assertEqual(f.message, "Optional Action Not Implemented")

    # ------------------------------------------------------------ media

    def test_video_sources_and_profiles(self):
        n = self.sources()
        self.assertGreater(n, 0)
        sources = self.s.call("media", "GetVideoSources")
        self.assertEqual([v.token for v in sources], [str(i) for i in range(n)])
        profiles = self.s.call("media", "GetProfiles")
        self.assertEqual([p.VideoSourceConfiguration.SourceToken for p in profiles], [str(i) for i in range(n)])
        # No stream is configured here: no profile promises an encoder
        # (test_picture.py has the camera with one).
        for p in profiles:
            self.assertIsNone(p.VideoEncoderConfiguration)
        self.assertEqual(self.s.call("media", "GetVideoEncoderConfigurations"), [])
        rtsp = {"StreamSetup": {"Stream": "RTP-Unicast", "Transport": {"Protocol": "RTSP"}}}
        for operation, args, expected in (("GetStreamUri", rtsp, ["Action", "IncompleteConfiguration"]),
                                          ("GetSnapshotUri", {}, ["ActionNotSupported"])):
            f = self.fault("media", operation, ProfileToken=profiles[0].token, **args)
            self.assertEqual(subcodes(f), expected, operation)

    def test_profile_and_source_configurations(self):
        n = self.sources()
        profiles = self.s.call("media", "GetProfiles")
        configs = self.s.call("media", "GetVideoSourceConfigurations")
        self.assertEqual([c.SourceToken for c in configs], [str(i) for i in range(n)])
        for p, c in zip(profiles, configs):
            one = self.s.call("media", "GetProfile", ProfileToken=p.token)
            self.assertEqual((one.token, one.VideoSourceConfiguration.token), (p.token, c.token))
            self.assertIsNone(one.VideoEncoderConfiguration)
            self.assertEqual(self.s.call("media", "GetVideoSourceConfiguration", ConfigurationToken=c.token).token,
                             c.token)
            for args in ({"ConfigurationToken": c.token}, {"ProfileToken": p.token},
                         {"ConfigurationToken": c.token, "ProfileToken": p.token}):
                options = self.s.call("media", "GetVideoSourceConfigurationOptions", **args)
                self.assertEqual(options.VideoSourceTokensAvailable, [c.SourceToken], args)
                self.assertEqual(options.BoundsRange.WidthRange.Max, c.Bounds.width)
        everything = self.s.call("media", "GetVideoSourceConfigurationOptions")
        self.assertEqual(everything.VideoSourceTokensAvailable, [str(i) for i in range(n)])
        # Tokens in one spelling only, of a profile or configuration there is.
        bad = [f"profile_{n}", "profile_00", "profile_+0", "profile_", "profile_0x", "0", "", "source_config_0"]
        for t in bad:
            with self.subTest(profile=t):
                self.assertEqual(subcodes(self.fault("media", "GetProfile", ProfileToken=t)),
                                 ["InvalidArgVal", "NoProfile"])
        for t in [f"source_config_{n}", "source_config_01", "profile_0", "source_config_ 0"]:
            with self.subTest(config=t):
                self.assertEqual(subcodes(self.fault("media", "GetVideoSourceConfiguration", ConfigurationToken=t)),
                                 ["InvalidArgVal", "NoConfig"])
        if n > 1:
            f = self.fault("media", "GetVideoSourceConfigurationOptions", ConfigurationToken="source_config_1",
                           ProfileToken="profile_0")
            self.assertEqual(subcodes(f), ["InvalidArgVal", "NoConfig"])
        f = self.fault("media", "GetProfile", ProfileToken="profile_0", wsse=None)
        self.assertEqual(subcodes(f), ["NotAuthorized"])

    def test_scopes_and_discovery_mode_on_loopback(self):
        scopes = {s.ScopeItem: s.ScopeDef for s in self.s.call("device", "GetScopes")}
        for kind in ("type", "name", "hardware", "location"):
            self.assertTrue(any(k.startswith(f"onvif://www.onvif.org/{kind}/") for k in scopes), kind)
        # Nothing streams: no Profile/Streaming scope.
        self.assertFalse(any(k.startswith("onvif://www.onvif.org/Profile/") for k in scopes), scopes)
        self.assertEqual(set(scopes.values()), {"Fixed"})
        # On a loopback address the server is never discoverable.
        self.assertEqual(self.s.call("device", "GetDiscoveryMode"), "NonDiscoverable")
        self.s.call("device", "SetDiscoveryMode", DiscoveryMode="NonDiscoverable")
        f = self.fault("device", "SetDiscoveryMode", DiscoveryMode="Discoverable")
        self.assertEqual(f.code, "SOAP-ENV:Receiver")
        self.assertEqual(subcodes(self.fault("device", "SetScopes", Scopes=["onvif://www.onvif.org/name/x"])),
                         ["ActionNotSupported"])

    # ---------------------------------------------------------- imaging

    def test_settings_and_options_equal_the_tool(self):
        for i in range(self.sources()):
            t = str(i)
            settings = self.imaging("GetImagingSettings", VideoSourceToken=t)
            # zeep parses the record up to the Extension (see the raw XML
            # below for that), e.g. the numbers.
            self.assertEqual(settings.Brightness, self.cam.tool("settings", t)["Brightness"])
            raw = xml_to_json(last_body()[0])
            self.assertIsNone(same(raw, self.cam.tool("settings", t)), t)
            self.imaging("GetOptions", VideoSourceToken=t)
            raw = xml_to_json(last_body()[0])
            self.assertIsNone(same(raw, self.cam.tool("options", t)), t)

    def test_set_then_get_as_clients_send_it(self):
        before = self.cam.tool("settings", "1")
        other = self.cam.tool("settings", "0")
        s = self.imaging("GetImagingSettings", VideoSourceToken="1")
        # Clients send the whole record back with one value changed.  zeep
        # keeps the Extension it could not parse as raw elements: change the
        # defogging mode there.
        s.Brightness = 61 if s.Brightness != 61 else 62
        s.Exposure.Mode = "MANUAL"
        for el in s.Extension._value_1:
            for mode in el.iter(f"{{{TT}}}Defogging"):
                mode.find(f"{{{TT}}}Mode").text = "AUTO"
        self.imaging("SetImagingSettings", VideoSourceToken="1", ImagingSettings=s, ForcePersistence=True)
        after = self.cam.tool("settings", "1")
        expected = copy.deepcopy(before)
        expected["Brightness"] = s.Brightness
        expected["Exposure"]["Mode"] = "MANUAL"
        expected["Extension"]["Extension"]["Extension"]["Defogging"]["Mode"] = "AUTO"
        self.assertIsNone(same(after, expected))
        self.imaging("GetImagingSettings", VideoSourceToken="1")
        self.assertIsNone(same(xml_to_json(last_body()[0]), after))
        # Token 1 is the second source: the first keeps its settings.
        self.assertIsNone(same(self.cam.tool("settings", "0"), other))

    def test_echo_unchanged_is_accepted(self):
        # Exposure.Window cannot be written, yet an echo of it is fine.
        before = self.cam.tool("settings", "0")
        s = self.imaging("GetImagingSettings", VideoSourceToken="0")
        self.assertEqual(s.Exposure is not None and s.Exposure.Window is not None,
                         "Window" in before.get("Exposure", {}))
        self.imaging("SetImagingSettings", VideoSourceToken="0", ImagingSettings=s)
        self.assertIsNone(same(self.cam.tool("settings", "0"), before))

    def test_invalid_sets_change_nothing(self):
        cases = [
            ("out of range", lambda s: setattr(s, "Brightness", 1000)),
            ("not a whole number", lambda s: setattr(s, "Contrast", 10.5)),
            ("changed window", lambda s: setattr(s.Exposure.Window, "left", -10.0)),
            ("valid change next to a changed window",
             lambda s: (setattr(s, "Brightness", 7), setattr(s.Exposure.Window, "top", 10.0))),
            ("mode the camera does not offer", lambda s: setattr(s.Extension, "ImageStabilization",
                                                                 {"Mode": "Extended"}) or s.Extension._value_1.pop(0)),
            ("member the camera does not have", lambda s: setattr(s.WideDynamicRange, "Level", 0.5)),
            ("vendor element in the open content", lambda s: s.Extension._value_1.insert(
                0, etree.fromstring('<v:Sharpening xmlns:v="urn:example:vendor">3</v:Sharpening>'))),
        ]
        for name, change in cases:
            with self.subTest(name):
                before = self.cam.tool("settings", "0")
                s = self.imaging("GetImagingSettings", VideoSourceToken="0")
                if "window" in name and (s.Exposure is None or s.Exposure.Window is None):
                    continue  # a camera without an exposure window
                change(s)
                f = self.fault("imaging", "SetImagingSettings", VideoSourceToken="0", ImagingSettings=s)
                self.assertEqual(f.code, "SOAP-ENV:Sender")
                self.assertEqual(subcodes(f), ["InvalidArgVal", "SettingsInvalid"])
                self.assertIsNone(same(self.cam.tool("settings", "0"), before))

    def test_daemon_that_refuses_a_valid_write(self):
        before = self.cam.tool("settings", "0")
        # Every attempt of the library's retry policy fails.
        self.cam.sim_command("fail SetProperties 10")
        try:
            f = self.fault("imaging", "SetImagingSettings", VideoSourceToken="0",
                           ImagingSettings={"Brightness": 5 if before["Brightness"] != 5 else 6})
        finally:
            self.cam.sim_command("fail SetProperties 0")
        self.assertEqual(f.code, "SOAP-ENV:Receiver")
        self.assertIsNone(same(self.cam.tool("settings", "0"), before))

    def test_unknown_tokens(self):
        operations = [
            ("GetImagingSettings", {}), ("GetOptions", {}), ("GetMoveOptions", {}), ("GetStatus", {}),
            ("Stop", {}), ("Move", {"Focus": {}}), ("GetPresets", {}), ("GetCurrentPreset", {}),
            ("SetCurrentPreset", {"PresetToken": "p"}), ("SetImagingSettings", {"ImagingSettings": {}}),
        ]
        tokens = [str(self.sources()), "-1", "+1", "1abc", " 0", "", "99999999999"]
        for op, args in operations:
            for t in tokens:
                with self.subTest(op=op, token=t):
                    f = self.fault("imaging", op, VideoSourceToken=t, **args)
                    self.assertEqual(subcodes(f), ["InvalidArgVal", "NoSource"])

    def test_focus_without_support(self):
        # An empty MoveOptions (zeep reads it as None): no focus control.
        # (Presets: test_clients.py.)
        self.imaging("GetMoveOptions", VideoSourceToken="0")
        moves = last_body()
        self.assertEqual([etree.QName(e).localname for e in moves], ["MoveOptions"])
        self.assertEqual(len(moves[0]), 0)
        for op, args in (("Move", {"Focus": {"Continuous": {"Speed": 0.5}}}), ("Stop", {}), ("GetStatus", {})):
            with self.subTest(op):
                f = self.fault("imaging", op, VideoSourceToken="0", **args)
                self.assertEqual(f.code, "SOAP-ENV:Receiver")
                self.assertEqual(subcodes(f), ["ActionNotSupported"])
        caps = self.imaging("GetServiceCapabilities")
        self.assertEqual(caps.ImageStabilization, self.cam.tool("probe")["image_stabilization"])

    def test_incomplete_record_left_out(self):
        # A defogging word that maps to no ONVIF mode: the library leaves the
        # record's required Mode NULL, the server leaves the record out.
        self.cam.sim_command("unchecked-writes on")
        try:
            self.cam.tool("--raw", "set", "0", "Defog=haze", as_json=False)
            self.imaging("GetImagingSettings", VideoSourceToken="0")
            raw = xml_to_json(last_body()[0])
        finally:
            self.cam.tool("--raw", "set", "0", "Defog=off", as_json=False)
            self.cam.sim_command("unchecked-writes off")
        self.assertNotIn("Defogging", raw["Extension"]["Extension"]["Extension"])
        self.assertIn("ToneCompensation", raw["Extension"]["Extension"]["Extension"])
        self.assertIn("Extension.Defogging left out", self.cam.server_log())

    # ----------------------------------------------------- credentials

    def test_credentials(self):
        now = datetime.datetime.now(datetime.timezone.utc)
        cases = [
            ("missing", None),
            ("wrong password", token(password="wrong")),
            ("unknown user", token(user="intruder")),
            ("password in clear text", UsernameToken(USER, PASSWORD)),
            ("stale", token(created=now - datetime.timedelta(hours=1))),
            ("future", token(created=now + datetime.timedelta(hours=1))),
        ]
        for name, wsse in cases:
            for service, op, kw in (("imaging", "GetImagingSettings", {"VideoSourceToken": "0"}),
                                    ("media", "GetProfiles", {}), ("device", "GetDeviceInformation", {})):
                with self.subTest(name, op=op):
                    f = self.fault(service, op, wsse=wsse, **kw)
                    self.assertEqual(f.code, "SOAP-ENV:Sender")
                    self.assertEqual(subcodes(f), ["NotAuthorized"])
            # Discovery answers without credentials but checks those it gets.
            with self.subTest(name, op="GetServices"):
                if wsse is None:
                    self.assertEqual(len(self.s.call("device", "GetServices", IncludeCapability=False, wsse=None)), 3)
                else:
                    f = self.fault("device", "GetServices", IncludeCapability=False, wsse=wsse)
                    self.assertEqual(subcodes(f), ["NotAuthorized"])

    def test_replayed_nonce(self):
        # A read may repeat its token at once (the nonce rule), and the token
        # of the client's reads may carry one write; a second write with it
        # is a replay.
        replay = token(nonce="0123456789abcdef", created=datetime.datetime.now(datetime.timezone.utc))
        s = self.imaging("GetImagingSettings", VideoSourceToken="0", wsse=replay)
        self.imaging("GetImagingSettings", VideoSourceToken="0", wsse=replay)
        self.imaging("SetImagingSettings", VideoSourceToken="0", ImagingSettings=s, wsse=replay)
        f = self.fault("imaging", "SetImagingSettings", VideoSourceToken="0", ImagingSettings=s, wsse=replay)
        self.assertEqual(subcodes(f), ["NotAuthorized"])

    def test_log_names_operations_and_never_secrets(self):
        self.imaging("GetImagingSettings", VideoSourceToken="0")
        self.fault("imaging", "GetImagingSettings", VideoSourceToken="0", wsse=None)
        log = self.cam.server_log()
        self.assertRegex(log, r"GetImagingSettings ok user=operator [0-9.]+ ms")
        self.assertRegex(log, r"GetImagingSettings ter:NotAuthorized \(no UsernameToken\) [0-9.]+ ms")
        self.assertNotIn(PASSWORD, log)
        self.assertNotIn("PasswordDigest", log)
        self.assertNotIn("Nonce", log)


class FocusCamera(ImageControlCamera):
    """A focus service with autofocus (and no motor): the focus mode comes
    from it, in the settings and the options, and it cannot be written."""
    focus = "auto"

    # What the focus service does not touch is covered above.
    test_discovery_through_device_service = test_clock_without_credentials = None
    test_an_operation_the_server_lacks = test_video_sources_and_profiles = None
    test_invalid_sets_change_nothing = test_daemon_that_refuses_a_valid_write = None
    test_unknown_tokens = test_incomplete_record_left_out = None
    test_credentials = test_replayed_nonce = test_log_names_operations_and_never_secrets = None

    def test_focus_mode_reported_and_not_writable(self):
        s = self.imaging("GetImagingSettings", VideoSourceToken="0")
        self.assertEqual(s.Focus.AutoFocusMode, "AUTO")
        self.assertEqual(self.imaging("GetOptions", VideoSourceToken="0").Focus.AutoFocusModes, ["AUTO", "MANUAL"])
        s.Focus.AutoFocusMode = "MANUAL"
        f = self.fault("imaging", "SetImagingSettings", VideoSourceToken="0", ImagingSettings=s)
        self.assertEqual(subcodes(f), ["InvalidArgVal", "SettingsInvalid"])
        self.assertIn("Focus.AutoFocusMode", detail(f))

    def test_focus_without_support(self):
        # Autofocus without a motor: moves are still not supported.
        self.imaging("GetMoveOptions", VideoSourceToken="0")
        self.assertEqual(len(last_body()[0]), 0)
        for op, args in (("Move", {"Focus": {"Continuous": {"Speed": 0.5}}}), ("Stop", {}), ("GetStatus", {})):
            with self.subTest(op):
                f = self.fault("imaging", op, VideoSourceToken="0", **args)
                self.assertEqual(subcodes(f), ["ActionNotSupported"])
                self.assertEqual(detail(f), "This server drives no focus motor")


class VideoControlCamera(ImageControlCamera):
    profile = "video-control"

    # Tests that need a second source or an image-control property.
    test_set_then_get_as_clients_send_it = None
    test_incomplete_record_left_out = None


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
