#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Prepares the server's working copy of the ONVIF files for wsdl2h.

Usage: prepare-wsdl.py prepare SRC DEST
       prepare-wsdl.py import-wsse HEADER
       prepare-wsdl.py nsmap GENERATED.nsmap OUT.nsmap

prepare: SRC is third_party/onvif (never modified); DEST receives a copy in which
- the four remote imports of onvif.xsd point at the local stand-ins, so that
  nothing is fetched over the network;
- each WSDL keeps only the operations the server implements, so that the
  generated binding (and its compile time) stays small.  Requests for any
  other operation are answered with the ActionNotSupported fault.
import-wsse: adds the WS-Security import to wsdl2h's header, so that the
  SOAP header carries wsse:Security (UsernameToken).
nsmap: the namespace table of the binding plus ONVIF's error namespace
  (ter), which the server's faults use.
"""
import os
import re
import shutil
import sys

SERVED = {
    "ver10/device/wsdl/devicemgmt.wsdl": {
        "GetSystemDateAndTime", "GetCapabilities", "GetServices",
        "GetDeviceInformation", "GetServiceCapabilities",
    },
    "ver10/media/wsdl/media.wsdl": {"GetVideoSources", "GetProfiles"},
    # Imaging: all eleven operations.
    "ver20/imaging/wsdl/imaging.wsdl": None,
}

REMOTE = {
    "https://www.w3.org/2005/05/xmlmime": "xmlmime.xsd",
    "https://www.w3.org/2003/05/soap-envelope": "soap-envelope.xsd",
    "http://docs.oasis-open.org/wsn/b-2.xsd": "wsn-b-2.xsd",
    "https://www.w3.org/2004/08/xop/include": "xop-include.xsd",
}


def prune(text, keep):
    def operation(m):
        return m.group(0) if m.group(1) in keep else ""

    text = re.sub(r'<wsdl:operation name="(\w+)">.*?</wsdl:operation>\s*', operation, text, flags=re.S)
    messages = {m + suffix for m in keep for suffix in ("Request", "Response")}
    text = re.sub(r'<wsdl:message name="(\w+)">.*?</wsdl:message>\s*',
                  lambda m: m.group(0) if m.group(1) in messages else "", text, flags=re.S)
    return text


def import_wsse(header):
    with open(header, encoding="utf-8") as f:
        text = f.read()
    if '#import "wsse.h"' not in text:
        i = text.find("#import ")
        if i < 0:
            sys.exit(f"prepare-wsdl: {header} has no #import to put wsse.h before")
        text = text[:i] + '#import "wsse.h"\n' + text[i:]
    with open(header, "w", encoding="utf-8") as f:
        f.write(text)


def nsmap(generated, out):
    with open(generated, encoding="utf-8") as f:
        text = f.read()
    end = text.rfind("{ NULL, NULL, NULL, NULL}")
    if end < 0:
        sys.exit(f"prepare-wsdl: {generated}: no end of the namespace table")
    ter = '{ "ter", "http://www.onvif.org/ver10/error", NULL, NULL },\n        '
    with open(out, "w", encoding="utf-8") as f:
        f.write(text[:end] + ter + text[end:])


def prepare(src, dest):
    os.makedirs(os.path.join(dest, "ver10/schema"), exist_ok=True)
    shutil.copy(os.path.join(src, "ver10/schema/common.xsd"), os.path.join(dest, "ver10/schema"))
    shutil.copytree(os.path.join(src, "stand-ins"), os.path.join(dest, "stand-ins"), dirs_exist_ok=True)
    with open(os.path.join(src, "ver10/schema/onvif.xsd"), encoding="utf-8") as f:
        xsd = f.read()
    for url, local in REMOTE.items():
        if f'schemaLocation="{url}"' not in xsd:
            sys.exit(f"prepare-wsdl: onvif.xsd no longer imports {url}")
        # wsdl2h resolves a location relative to the importing file.
        xsd = xsd.replace(f'schemaLocation="{url}"', f'schemaLocation="../../stand-ins/{local}"')
    with open(os.path.join(dest, "ver10/schema/onvif.xsd"), "w", encoding="utf-8") as f:
        f.write(xsd)
    for path, keep in SERVED.items():
        with open(os.path.join(src, path), encoding="utf-8") as f:
            text = f.read()
        if keep is not None:
            text = prune(text, keep)
            found = set(re.findall(r'<wsdl:operation name="(\w+)">', text))
            if found != keep:
                sys.exit(f"prepare-wsdl: {path}: operations {sorted(keep - found)} not found")
        os.makedirs(os.path.dirname(os.path.join(dest, path)), exist_ok=True)
        with open(os.path.join(dest, path), "w", encoding="utf-8") as f:
            f.write(text)


def main():
    commands = {"prepare": (prepare, 2), "import-wsse": (import_wsse, 1), "nsmap": (nsmap, 2)}
    if len(sys.argv) < 2 or sys.argv[1] not in commands or len(sys.argv) != commands[sys.argv[1]][1] + 2:
        sys.exit(__doc__)
    fn, _ = commands[sys.argv[1]]
    fn(*sys.argv[2:])


if __name__ == "__main__":
    main()
