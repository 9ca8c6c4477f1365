"""The member that the scratch-row test gave a row (scratch-row.cmake), end
to end on the simulator: lumo-imaging's options, set and settings, and the
reference server's GetOptions, SetImagingSettings and GetImagingSettings
all carry it.  Run with the scratch build's programs (the environment of
tests/server) and

    LUMO_SCRATCH_RECORD=WideDynamicRange LUMO_SCRATCH_MEMBER=Level

(a NUMBER member of a record whose required mode is Mode, ranged 0..100 in
the profile, with the value 50 there).

SPDX-License-Identifier: GPL-2.0-or-later
"""
import os
import sys
import urllib.request
import xml.etree.ElementTree as ET

sys.path.insert(0, os.environ["LUMO_HARNESS_DIR"])
import harness  # noqa: E402
from harness import Camera  # noqa: E402

RECORD = os.environ["LUMO_SCRATCH_RECORD"]
MEMBER = os.environ["LUMO_SCRATCH_MEMBER"]
NAME = f"{RECORD}.{MEMBER}"
TT = "http://www.onvif.org/ver10/schema"
TIMG = "http://www.onvif.org/ver20/imaging/wsdl"
ENVELOPE = ('<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" xmlns:timg="' + TIMG + '" '
            'xmlns:tt="' + TT + '"><s:Body>{}</s:Body></s:Envelope>')


def soap(cam, body):
    req = urllib.request.Request(cam.base + "/onvif/imaging_service", data=ENVELOPE.format(body).encode(),
                                 headers={"Content-Type": "application/soap+xml"})
    with urllib.request.urlopen(req, timeout=30) as r:
        return ET.fromstring(r.read())


def find(tree, *path):
    node = tree
    for name in path:
        node = node.find(f".//{{{TT}}}{name}") if node is not None else None
    return node


def fail(text):
    print(f"FAIL: {text}")
    sys.exit(1)


def main():
    with Camera(users=False) as cam:
        options = cam.tool("options", "0")
        r = options.get(RECORD, {}).get(MEMBER)
        if r != {"Min": 0, "Max": 100}:
            fail(f"lumo-imaging options: {RECORD}.{MEMBER} is {r!r}, not 0..100: {options.get(RECORD)}")
        settings = cam.tool("settings", "0")
        if settings.get(RECORD, {}).get(MEMBER) != 50:
            fail(f"lumo-imaging settings: {NAME} is not the profile's 50: {settings.get(RECORD)}")
        cam.tool("set", "0", f"{NAME}=70", as_json=False)
        if cam.tool("settings", "0").get(RECORD, {}).get(MEMBER) != 70:
            fail(f"lumo-imaging set {NAME}=70 did not reach the camera")
        print(f"lumo-imaging: options 0..100, settings 50, set to 70")

        token = "<timg:VideoSourceToken>0</timg:VideoSourceToken>"
        o = find(soap(cam, f"<timg:GetOptions>{token}</timg:GetOptions>"), RECORD, MEMBER)
        if o is None or find(o, "Min") is None or float(find(o, "Min").text) != 0 or float(find(o, "Max").text) != 100:
            fail(f"GetOptions: no {RECORD}/{MEMBER} of 0..100")
        mode = find(soap(cam, f"<timg:GetImagingSettings>{token}</timg:GetImagingSettings>"), RECORD, "Mode").text
        soap(cam, f"<timg:SetImagingSettings>{token}<timg:ImagingSettings><tt:{RECORD}><tt:Mode>{mode}</tt:Mode>"
                  f"<tt:{MEMBER}>30</tt:{MEMBER}></tt:{RECORD}></timg:ImagingSettings></timg:SetImagingSettings>")
        got = find(soap(cam, f"<timg:GetImagingSettings>{token}</timg:GetImagingSettings>"), RECORD, MEMBER)
        if got is None or float(got.text) != 30:
            fail(f"GetImagingSettings after SetImagingSettings {MEMBER}=30: {None if got is None else got.text}")
        if cam.tool("settings", "0").get(RECORD, {}).get(MEMBER) != 30:
            fail("the server's SetImagingSettings did not reach the camera")
        print(f"server: GetOptions 0..100, SetImagingSettings {MEMBER}=30, GetImagingSettings 30")
    if cam.final_status != 0:
        fail(f"lumo-onvif-server exited with {cam.final_status}")


if __name__ == "__main__":
    main()
