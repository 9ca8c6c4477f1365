#!/usr/bin/env python3
"""The gSOAP generation (cmake/gsoap-generate.py) on requests of its own:
only the operations asked for are bound, each flavour gets its open
content or none, and a request or catalog that does not fit the vendored
files fails with the reason instead of binding something else.

Usage: generate-test.py GENERATOR WSDL2H SOAPCPP2 GSOAP_SHARE ONVIF

SPDX-License-Identifier: GPL-2.0-or-later
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

GENERATOR, WSDL2H, SOAPCPP2, SHARE, ONVIF = sys.argv[1:6]
CATALOG = os.path.join(ONVIF, "stand-ins", "catalog.xml")
DEVICE = "ver10/device/wsdl/devicemgmt.wsdl"
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def generate(tmp, name, services, open_content="yes", catalog=CATALOG):
    out = os.path.join(tmp, name)
    lines = [f"wsdl2h {WSDL2H}", f"soapcpp2 {SOAPCPP2}", f"gsoap-share {SHARE}", f"onvif {ONVIF}",
             f"catalog {catalog}", f"out {out}", f"open-content {open_content}"]
    lines += ["service " + " ".join(s) for s in services]
    request = os.path.join(tmp, name + ".request")
    with open(request, "w") as f:
        f.write("\n".join(lines) + "\n")
    r = subprocess.run([sys.executable, GENERATOR, request], capture_output=True, text=True, timeout=300)
    return r, out


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def catalog_with(tmp, name, drop=None, extra=None):
    """A copy of the catalog beside copies of the stand-ins, without the
    entry of `drop` and with an entry (systemId, file) `extra`."""
    folder = os.path.join(tmp, name)
    shutil.copytree(os.path.dirname(CATALOG), folder)
    text = read(CATALOG)
    if drop:
        text = re.sub(r'\s*<system systemId="%s"[^>]*/>' % re.escape(drop), "", text)
    if extra:
        text = text.replace("</catalog>", f'  <system systemId="{extra[0]}" uri="{extra[1]}"/>\n</catalog>')
    path = os.path.join(folder, "catalog.xml")
    with open(path, "w") as f:
        f.write(text)
    return path


with tempfile.TemporaryDirectory(prefix="lumo-generate-test.") as tmp:
    # Two Device operations in either flavour: bound alone, and the copy
    # they came from holds them, their messages and no remote import.
    for flavour in ("yes", "no"):
        r, out = generate(tmp, "device-" + flavour, [(DEVICE, "GetSystemDateAndTime", "GetServices")], flavour)
        check(r.returncode == 0, f"open-content {flavour}: failed: {r.stderr}")
        if r.returncode != 0:
            continue
        server = read(os.path.join(out, "soapServer.c"))
        served = set(re.findall(r"soap_serve___tds__(\w+)\(", server))
        check(served == {"GetSystemDateAndTime", "GetServices"}, f"open-content {flavour}: serves {sorted(served)}")
        wsdl = read(os.path.join(out, "onvif", DEVICE))
        check(sorted(re.findall(r'<wsdl:operation name="(\w+)"', wsdl)) ==  # in the portType and the binding
              ["GetServices"] * 2 + ["GetSystemDateAndTime"] * 2, f"open-content {flavour}: operations of the copy")
        check(sorted(re.findall(r'<wsdl:message name="(\w+)"', wsdl)) ==
              ["GetServicesRequest", "GetServicesResponse", "GetSystemDateAndTimeRequest",
               "GetSystemDateAndTimeResponse"], f"open-content {flavour}: messages of the copy")
        xsd = read(os.path.join(out, "onvif", "ver10/schema/onvif.xsd"))
        check(not re.search(r'schemaLocation="https?:', xsd), f"open-content {flavour}: a remote import is left")
        stub = read(os.path.join(out, "soapStub.h"))
        check(("__anyAttribute" in stub) == (flavour == "yes"), f"open-content {flavour}: open content members")
        check('"ter"' in read(os.path.join(out, "soap.nsmap")), f"open-content {flavour}: no ter namespace")

    # What must fail, and the reason it must give; nothing is bound then.
    b2 = "http://docs.oasis-open.org/wsn/b-2.xsd"
    cases = [
        ("an operation the WSDL lacks", [(DEVICE, "GetSystemDateAndTime", "GetNothing")], CATALOG,
         f"{DEVICE}: no operation GetNothing"),
        ("a WSDL that is not vendored", [("ver10/events/wsdl/event.wsdl",)], CATALOG,
         "no ver10/events/wsdl/event.wsdl under"),
        ("a remote import the catalog lacks", [(DEVICE, "GetServices")], catalog_with(tmp, "no-b2", drop=b2),
         f"remote import {b2} has no stand-in"),
        ("a catalog entry nothing imports", [(DEVICE, "GetServices")],
         catalog_with(tmp, "stale", extra=("http://example.org/gone.xsd", "xmlmime.xsd")),
         "http://example.org/gone.xsd imported by no file"),
    ]
    for n, (what, services, catalog, reason) in enumerate(cases):
        r, out = generate(tmp, f"fail-{n}", services, catalog=catalog)
        check(r.returncode != 0, f"{what}: generated")
        check(reason in r.stderr, f"{what}: says {r.stderr.strip()!r}, not {reason!r}")
        check(not os.path.exists(os.path.join(out, "soapServer.c")), f"{what}: bound anyway")

for f in failures:
    print("FAIL:", f)
print(f"{len(failures)} failures")
sys.exit(1 if failures else 0)
