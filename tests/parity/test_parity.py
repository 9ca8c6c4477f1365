"""One table of SetImagingSettings cases run through lumo-imaging `set` and
through lumo-onvif-server on both shipped simulator profiles: the two must
give the same verdict (written, or refused with nothing written) and leave
the same settings behind.  Both answer through the imaging service, so they
agree by construction; this shows it end to end, from a command line and
from a SOAP request of an ONVIF client.

Each profile runs on two cameras (bus, simulator, server) started alike: the
tool writes to the one, the server to the other, and after every case the
settings of both are read back and compared.

SPDX-License-Identifier: GPL-2.0-or-later
"""
import json
import os
import subprocess
import sys
import unittest
import urllib.error
import urllib.request
from xml.sax.saxutils import escape, quoteattr

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server"))
import harness  # noqa: E402
from harness import Camera  # noqa: E402

TT = "http://www.onvif.org/ver10/schema"
ENVELOPE = ('<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" '
            'xmlns:timg="http://www.onvif.org/ver20/imaging/wsdl" xmlns:tt="' + TT + '"><s:Body>'
            '<timg:SetImagingSettings><timg:VideoSourceToken>0</timg:VideoSourceToken>'
            '<timg:ImagingSettings>{}</timg:ImagingSettings></timg:SetImagingSettings></s:Body></s:Envelope>')

# The fields of the table of settings, as the build writes them
# (settings/fields.json from src/map/settings.def): where each member of the
# tool's dotted names sits in ImagingSettings20 and in ImagingOptions20, in
# schema order (the order a SOAP request must keep).
with open(os.environ["LUMO_SETTINGS_FIELDS"], encoding="utf-8") as _f:
    FIELDS = json.load(_f)["fields"]
PATH = {f["name"]: f["element"] for f in FIELDS}
ORDER = [f["name"] for f in FIELDS]

# Records whose mode the schema requires: a request that has the record
# carries the current mode (an echo, accepted whatever it is).
REQUIRED_MODE = {f["mode_of"]: f["name"] for f in FIELDS if f["mode_of"]}

# The schema's spelling of the enumerations: the tool takes any letter case
# and sends this spelling to its one check, so a SOAP client sends it too.
ENUMERATIONS = {f["name"]: f["enumeration"] for f in FIELDS if f["enumeration"]}

# What GetOptions offers for each writable member: its place in
# ImagingOptions20, by the kind of the offer.
def offered(*kinds):
    return {f["name"]: f["option"]["element"] for f in FIELDS
            if f["writable"] and f["option"] and f["option"]["kind"] in kinds}


RANGES = offered("RANGE")
MODES = offered("MODES", "REQUIRED_MODES")
LEVELS = list(offered("FLAG"))

# The cases: name, the members of the request as a person gives them to the
# tool, and the verdict both must give (True: written, False: refused, None:
# it depends on the profile).  "every member" cases are added from the
# camera's own options.
CASES = [
    ("valid number", [("Brightness", "70")], True),
    ("valid numbers together", [("Brightness", "20"), ("Contrast", "30"), ("Sharpness", "40")], True),
    ("a little out of range", [("Brightness", "101")], False),
    ("a little below range", [("Brightness", "-1")], False),
    ("far out of range", [("Contrast", "1000000")], False),
    ("not a whole number", [("Contrast", "10.5")], False),
    ("one bad member refuses all", [("Brightness", "21"), ("Contrast", "1000")], False),
    ("level step", [("Extension.Defogging.Level", "0.5")], True),
    ("level off the step by 0.00001", [("Extension.Defogging.Level", "0.50001")], False),
    ("level half a step", [("Extension.Defogging.Level", "0.505")], False),
    ("level a float step", [("Extension.Defogging.Level", "0.57")], True),
    ("level out of range", [("Extension.Defogging.Level", "1.01")], False),
    ("noise reduction level", [("Extension.NoiseReduction.Level", "0.25")], None),
    ("tone compensation level", [("Extension.ToneCompensation.Level", "0.3")], None),
    ("wrong-case enumeration", [("Exposure.Mode", "manual")], True),
    ("wrong-case enumeration back", [("Exposure.Mode", "Auto")], True),
    ("wrong-case IR cut filter", [("IrCutFilter", "off")], True),
    ("wrong-case string mode", [("Extension.Defogging.Mode", "on")], True),
    ("wrong-case tone compensation mode", [("Extension.ToneCompensation.Mode", "On")], None),
    ("mode the camera does not offer", [("Extension.ImageStabilization.Mode", "Extended")], False),
    ("string mode the camera does not offer", [("Extension.Defogging.Mode", "FOGGY")], False),
    ("read-only member changed", [("Exposure.MinIris", "5")], False),
    ("read-only member the camera does not have", [("WideDynamicRange.Level", "0.5")], False),
    ("read-only member changed next to a valid one", [("Brightness", "22"), ("WhiteBalance.CrGain", "3")], False),
    ("focus mode without a focus service", [("Focus.AutoFocusMode", "AUTO")], False),
    ("NaN", [("Brightness", "NaN")], False),
    ("INF", [("Brightness", "INF")], False),
    ("-INF level", [("Extension.Defogging.Level", "-INF")], False),
    ("NaN level", [("Extension.Defogging.Level", "NaN")], False),
    ("hexadecimal", [("Brightness", "0x10")], False),
    ("hexadecimal level", [("Extension.Defogging.Level", "0x1")], False),
    ("hexadecimal next to a valid member", [("Contrast", "33"), ("Brightness", "0x10")], False),
]


def window_cases(settings):
    """Whole and partial Windows, echoed and changed, from the current one."""
    window = settings.get("Exposure", {}).get("Window")
    edges = ["bottom", "top", "right", "left"]
    if window is None:
        return [("window on a camera without one", [("Exposure.Window.bottom", "-50")], False)]
    same = [(f"Exposure.Window.{e}", fmt(window[e])) for e in edges]
    changed = [(n, "-10" if n.endswith("left") else v) for n, v in same]
    return [
        ("whole window echoed", same, True),
        ("whole window echoed next to a valid member", same + [("Brightness", "23")], True),
        ("whole window changed", changed, False),
        # An edge not named stays as it is: the tool compares the current
        # one, and a SOAP client sends it (the schema requires all four).
        ("one edge echoed", same[:1], True),
        ("partial window echoed", same[:2], True),
        ("partial window changed", [("Exposure.Window.left", "-10")], False),
    ]


def fmt(v):
    return str(int(v)) if float(v).is_integer() else repr(v)


def member_cases(options, settings):
    """Every member the camera offers: a value it allows other than the
    current one, and one outside its range."""
    out = []

    def at(tree, path):
        for part in path.split("/"):
            if not isinstance(tree, dict) or part not in tree:
                return None
            tree = tree[part]
        return tree

    current = {name: at(settings, PATH[name].replace("/@", "/")) for name in ORDER}
    for name, path in RANGES.items():
        r = at(options, path)
        if r is None:
            continue
        lo, hi = r["Min"], r["Max"]
        value = lo if current[name] != lo else hi
        out.append((f"every member: {name}", [(name, fmt(value))], True))
        out.append((f"every member: {name} above its range", [(name, fmt(hi + 1))], False))
    for name, path in MODES.items():
        offered = at(options, path)
        if offered is None:
            continue
        offered = offered if isinstance(offered, list) else [offered]
        other = [m for m in offered if m != current[name]]
        if other:
            out.append((f"every member: {name}", [(name, other[0])], True))
    for name in LEVELS:
        out.append((f"every member: {name}", [(name, "0.4" if current[name] != 0.4 else "0.6")], None))
    return out


def wire_value(name, value):
    """What a SOAP client sends for the tool's value: an enumeration in the
    schema's spelling (as the tool maps it), anything else as it is."""
    for word in ENUMERATIONS.get(name, []):
        if word.lower() == value.lower():
            return word
    return value


EDGES = ["Exposure.Window.bottom", "Exposure.Window.top", "Exposure.Window.right", "Exposure.Window.left"]


def request_xml(members, settings):
    """ImagingSettings20 of the members (with the required modes of their
    records echoed from the current settings), in schema order, and the
    members for the tool: the same, but for the Window edges not named,
    which the request carries as they are (the schema requires all four)
    and the tool is not given."""
    members = dict(members)
    for record, mode in REQUIRED_MODE.items():
        if any(PATH[n].startswith(record + "/") for n in members if n != mode) and mode not in members:
            path = PATH[mode].split("/")
            cur = settings
            for p in path:
                cur = cur.get(p, {}) if isinstance(cur, dict) else {}
            if cur not in ({}, None):
                members[mode] = cur
    wire = dict(members)
    window = settings.get("Exposure", {}).get("Window")
    if window is not None and any(n in members for n in EDGES):
        for n in EDGES:
            wire.setdefault(n, fmt(window[n.rsplit(".", 1)[1]]))
    tree = {}
    for name in ORDER:
        if name not in wire:
            continue
        parts = PATH[name].split("/")
        node = tree
        for p in parts[:-1]:
            node = node.setdefault(p, {})
        node[parts[-1]] = wire_value(name, str(wire[name]))

    def render(node):
        out = ""
        for key, value in node.items():
            if key.startswith("@"):
                continue
            if isinstance(value, dict):
                attrs = "".join(f" {k[1:]}={quoteattr(v)}" for k, v in value.items() if k.startswith("@"))
                out += f"<tt:{key}{attrs}>{render(value)}</tt:{key}>"
            else:
                out += f"<tt:{key}>{escape(value)}</tt:{key}>"
        return out
    return render(tree), members


def tool(cam, *args):
    r = subprocess.run([harness.TOOL, *args], env=cam.env, capture_output=True, text=True, timeout=60)
    return r.returncode, r.stdout, r.stderr


def settings_of(cam):
    code, out, err = tool(cam, "--json", "settings", "0")
    if code != 0:
        raise RuntimeError(f"lumo-imaging settings: {err}")
    return json.loads(out)


def server_set(cam, body):
    """True when the server accepted the request, False on a fault; the
    answer's text."""
    req = urllib.request.Request(cam.base + "/onvif/imaging_service", data=ENVELOPE.format(body).encode(),
                                 headers={"Content-Type": "application/soap+xml"})
    try:
        with urllib.request.urlopen(req, timeout=30) as r:
            return True, r.read().decode()
    except urllib.error.HTTPError as e:
        return False, e.read().decode()


class Parity(unittest.TestCase):
    profile = "image-control"

    @classmethod
    def setUpClass(cls):
        cls.by_tool = Camera(profile=cls.profile, users=False).__enter__()
        cls.by_server = Camera(profile=cls.profile, users=False).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.by_tool.__exit__(None, None, None)
        cls.by_server.__exit__(None, None, None)
        # Under the sanitizers a leak or an error makes the status nonzero.
        if cls.by_server.final_status != 0:
            raise AssertionError(f"lumo-onvif-server exited with {cls.by_server.final_status}:\n"
                                 f"{cls.by_server.final_log[-2000:]}")

    def test_same_verdict_and_read_back(self):
        settings = settings_of(self.by_tool)
        code, out, err = tool(self.by_tool, "--json", "options", "0")
        self.assertEqual(code, 0, err)
        options = json.loads(out)
        cases = CASES + window_cases(settings) + member_cases(options, settings)
        written = refused = 0
        # Each case starts from the settings the last one read back from both
        # cameras (only these requests write to them); the first from a read.
        after = settings_of(self.by_tool)
        self.assertEqual(after, settings_of(self.by_server), "the cameras differ before the first case")
        for name, members, expected in cases:
            with self.subTest(name, members=members):
                before = after
                body, sent = request_xml(members, before)
                args = [f"{n}={v}" for n, v in sent.items()]
                code, out, err = tool(self.by_tool, "set", "0", *args)
                self.assertIn(code, (0, 1), err)
                accepted, answer = server_set(self.by_server, body)
                self.assertEqual(code == 0, accepted,
                                 f"tool: exit {code}: {err.strip()}\nserver: {answer[-600:]}\nrequest: {body}")
                if expected is not None:
                    self.assertEqual(accepted, expected, f"verdict of both\ntool: {err.strip()}\nserver: {answer[-600:]}")
                after = settings_of(self.by_tool)
                by_server = settings_of(self.by_server)
                self.assertEqual(after, by_server, "the settings read back differ")
                if name.endswith("echoed"):
                    # An echo writes nothing, and the tool says so as for any unchanged value.
                    self.assertEqual(after, before, "an echo changed the settings")
                    self.assertIn("nothing was written: every value is the camera's current one", err)
                if not accepted:
                    self.assertEqual(after, before, "a refused request changed the settings")
                    if "Fault" in answer and "Validation constraint" not in answer:
                        self.assertIn("SettingsInvalid", answer)
                written += accepted
                refused += not accepted
        # The table exercises both verdicts on every profile.
        self.assertGreater(written, 5)
        self.assertGreater(refused, 5)
        print(f"{self.profile}: {len(cases)} cases, {written} written, {refused} refused")


class VideoControlParity(Parity):
    profile = "video-control"


if __name__ == "__main__":
    program = unittest.main(exit=False, verbosity=2)
    sys.exit(0 if program.result.wasSuccessful() else 1)
