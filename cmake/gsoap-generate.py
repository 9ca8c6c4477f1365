#!/usr/bin/env python3
"""Generates a gSOAP binding of the vendored ONVIF files, for
lumo_gsoap_binding() (LumoGsoap.cmake).

Usage: gsoap-generate.py REQUEST

REQUEST is the file that lumo_gsoap_binding() writes, one "key value" a line:
  wsdl2h, soapcpp2, gsoap-share   the gSOAP tools and gSOAP's share folder
  onvif                           third_party/onvif (never modified)
  catalog                         the XML catalog of the stand-ins of the
                                  remote schema imports
  out                             the folder that receives the binding
  service WSDL [OPERATION...]     a WSDL under onvif to bind, with the
                                  operations to keep (none: all); repeated
  open-content yes|no             no: wsdl2h -x, no xs:any/anyAttribute members
  import MODULE                   a gSOAP module #imported into the
                                  definitions (wsse.h); repeated

Steps: a working copy in OUT/onvif of onvif.xsd, common.xsd and the WSDLs,
with the remote imports pointed at copies of the stand-ins (wsdl2h would
fetch them over the network) and every operation not asked for (and its
messages) left out, so that the binding and its compile time stay small and
other operations are answered with a fault; then wsdl2h, the imports,
soapcpp2 (C, server side), and one namespace table OUT/soap.nsmap with
ONVIF's error namespace (ter) added for the faults.

SPDX-License-Identifier: GPL-2.0-or-later (it builds the gSOAP parts only)
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

CATALOG_NS = "{urn:oasis:names:tc:entity:xmlns:xml:catalog}"
SCHEMAS = ("ver10/schema/onvif.xsd", "ver10/schema/common.xsd")
TER = '{ "ter", "http://www.onvif.org/ver10/error", NULL, NULL },\n        '


def fail(message):
    sys.exit(f"gsoap-generate: {message}")


def read_request(path):
    request = {"service": [], "import": []}
    with open(path, encoding="utf-8") as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            key, args = words[0], words[1:]
            if key in ("service", "import"):
                request[key].append(args)
            elif len(args) == 1:
                request[key] = args[0]
            else:
                fail(f"{path}: {line.strip()!r}: one value expected")
    for key in ("wsdl2h", "soapcpp2", "gsoap-share", "onvif", "catalog", "out", "open-content"):
        if key not in request:
            fail(f"{path}: no {key}")
    if not request["service"]:
        fail(f"{path}: no service")
    return request


def stand_ins(catalog):
    """systemId -> file of the catalog's system entries (uri relative to the
    catalog)."""
    base = os.path.dirname(os.path.abspath(catalog))
    entries = {e.get("systemId"): os.path.join(base, e.get("uri"))
               for e in ET.parse(catalog).getroot().iter(CATALOG_NS + "system")}
    if not entries:
        fail(f"{catalog}: no system entries")
    for path in entries.values():
        if not os.path.isfile(path):
            fail(f"{catalog}: no stand-in {path}")
    return entries


def prune(path, text, keep):
    """The WSDL text with only the operations in `keep` and their messages."""
    text = re.sub(r'<wsdl:operation name="(\w+)">.*?</wsdl:operation>\s*',
                  lambda m: m.group(0) if m.group(1) in keep else "", text, flags=re.S)
    messages = {op + suffix for op in keep for suffix in ("Request", "Response")}
    text = re.sub(r'<wsdl:message name="(\w+)">.*?</wsdl:message>\s*',
                  lambda m: m.group(0) if m.group(1) in messages else "", text, flags=re.S)
    found = set(re.findall(r'<wsdl:operation name="(\w+)">', text))
    if found != keep:
        fail(f"{path}: no operation {', '.join(sorted(keep - found))}")
    return text


def working_copy(request, copy):
    onvif = request["onvif"]
    remote = stand_ins(request["catalog"])
    shutil.rmtree(copy, ignore_errors=True)
    local = os.path.join(copy, "stand-ins")
    os.makedirs(local)
    for path in remote.values():
        shutil.copy(path, local)
    files = {path: None for path in SCHEMAS}
    for service in request["service"]:
        files[service[0]] = set(service[1:]) or None
    used = set()
    for path, keep in files.items():
        src = os.path.join(onvif, path)
        if not os.path.isfile(src):
            fail(f"no {path} under {onvif}")
        with open(src, encoding="utf-8") as f:
            text = f.read()
        # wsdl2h resolves a location relative to the importing file.
        here = os.path.dirname(os.path.join(copy, path))
        for url, stand_in in remote.items():
            location = f'schemaLocation="{url}"'
            if location in text:
                used.add(url)
                rel = os.path.relpath(os.path.join(local, os.path.basename(stand_in)), here)
                text = text.replace(location, f'schemaLocation="{rel}"')
        left = re.findall(r'schemaLocation="(https?:[^"]*)"', text)
        if left:
            fail(f"{path}: remote import {left[0]} has no stand-in in {request['catalog']}")
        if keep is not None:
            text = prune(path, text, keep)
        os.makedirs(here, exist_ok=True)
        with open(os.path.join(copy, path), "w", encoding="utf-8") as f:
            f.write(text)
    # A stand-in that no file imports any more is a catalog gone stale.
    if used != set(remote):
        fail(f"{request['catalog']}: {', '.join(sorted(set(remote) - used))} imported by no file")


def run(out, *command):
    r = subprocess.run(command, cwd=out, capture_output=True, text=True)
    if r.returncode != 0:
        fail(f"{os.path.basename(command[0])} failed ({r.returncode}):\n{r.stdout}{r.stderr}")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    request = read_request(sys.argv[1])
    out = request["out"]
    share = request["gsoap-share"]
    os.makedirs(out, exist_ok=True)
    copy = os.path.join(out, "onvif")
    working_copy(request, copy)

    # The tools run in OUT on relative names, so that no path of the build
    # ends up in what they write.
    header = "onvif.h"
    wsdl2h = [request["wsdl2h"], "-c", "-P", "-O4", "-L", "-W"]
    if request["open-content"] == "no":
        wsdl2h.append("-x")
    wsdls = [os.path.join("onvif", s[0]) for s in request["service"]]
    run(out, *wsdl2h, "-t", os.path.join(share, "WS/typemap.dat"), "-o", header, *wsdls)
    if request["import"]:
        with open(os.path.join(out, header), encoding="utf-8") as f:
            text = f.read()
        # Before wsdl2h's own imports, where the definitions start.
        at = max(text.find("#import "), 0)
        lines = "".join(f'#import "{i[0]}"\n' for i in request["import"])
        with open(os.path.join(out, header), "w", encoding="utf-8") as f:
            f.write(text[:at] + lines + text[at:])

    for old in glob.glob(os.path.join(out, "*.nsmap")):
        os.remove(old)
    run(out, request["soapcpp2"], "-c", "-S", "-L", "-x", "-w", "-d", ".",
        "-I" + os.path.join(share, "import"), "-I" + os.path.join(share, "plugin"), header)

    # soapcpp2 writes one namespace table per service, all alike: one is
    # kept, under a fixed name.
    tables = sorted(glob.glob(os.path.join(out, "*.nsmap")))
    if not tables:
        fail("soapcpp2 wrote no namespace table")
    with open(tables[0], encoding="utf-8") as f:
        text = f.read()
    if '"ter"' not in text:
        end = text.rfind("{ NULL, NULL, NULL, NULL}")
        if end < 0:
            fail(f"{tables[0]}: no end of the namespace table")
        text = text[:end] + TER + text[end:]
    with open(os.path.join(out, "soap.nsmap"), "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
