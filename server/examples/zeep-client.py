#!/usr/bin/env python3
"""A real ONVIF client (python3-zeep) against lumo-onvif-server: finds the
Imaging service through GetServices, reads a video source's settings,
writes one value the way clients do (the whole record back with one value
changed) and reads it back.  The WSDLs are the vendored ones, loaded offline.
With SNAPSHOT_DIR, it also asks the Media service for the first profile's
stream and snapshot URIs and saves a snapshot before and after the change
there (snapshot-before.jpg, snapshot-after.jpg).

Usage: zeep-client.py DEVICE_URL USER PASSWORD TOKEN BRIGHTNESS [SNAPSHOT_DIR]

SPDX-License-Identifier: GPL-2.0-or-later
"""
import os
import sys
import time
import urllib.request
import xml.etree.ElementTree as ET

from zeep import Client
from zeep.transports import Transport
from zeep.wsse.username import UsernameToken

ONVIF = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "third_party", "onvif")
# onvif.xsd imports four remote schemas; the stand-ins keep the client
# offline.  Their XML catalog says which file stands in for which URL.
CATALOG = os.path.join(ONVIF, "stand-ins", "catalog.xml")


def stand_ins(catalog):
    base = os.path.dirname(os.path.abspath(catalog))
    return {e.get("systemId"): os.path.join(base, e.get("uri"))
            for e in ET.parse(catalog).getroot().iter("{urn:oasis:names:tc:entity:xmlns:xml:catalog}system")}


class Offline(Transport):
    local = stand_ins(CATALOG)

    def load(self, url):
        if url in self.local:
            with open(self.local[url], "rb") as f:
                return f.read()
        if url.startswith(("http:", "https:")):
            raise RuntimeError(f"offline: not fetching {url}")
        return super().load(url)


def snapshot(uri, path):
    # The snapshot URI carries no secret and needs none.
    with urllib.request.urlopen(uri, timeout=10) as r, open(path, "wb") as f:
        f.write(r.read())
    print(f"zeep: snapshot saved to {path}")


def main():
    device_url, user, password, token, brightness = sys.argv[1:6]
    snapshot_dir = sys.argv[6] if len(sys.argv) > 6 else None
    transport = Offline(timeout=10)
    wsse = UsernameToken(user, password, use_digest=True)
    device = Client(os.path.join(ONVIF, "ver10/device/wsdl/devicemgmt.wsdl"), transport=transport, wsse=wsse)
    dev = device.create_service("{http://www.onvif.org/ver10/device/wsdl}DeviceBinding", device_url)
    info = dev.GetDeviceInformation()
    print(f"zeep: connected to {info.Manufacturer} {info.Model} {info.FirmwareVersion}")
    xaddr = [s.XAddr for s in dev.GetServices(IncludeCapability=False)
             if s.Namespace == "http://www.onvif.org/ver20/imaging/wsdl"][0]
    print(f"zeep: Imaging service at {xaddr}")
    imaging = Client(os.path.join(ONVIF, "ver20/imaging/wsdl/imaging.wsdl"), transport=transport, wsse=wsse)
    img = imaging.create_service("{http://www.onvif.org/ver20/imaging/wsdl}ImagingBinding", xaddr)
    snapshot_uri = None
    if snapshot_dir:
        xaddr = [s.XAddr for s in dev.GetServices(IncludeCapability=False)
                 if s.Namespace == "http://www.onvif.org/ver10/media/wsdl"][0]
        media = Client(os.path.join(ONVIF, "ver10/media/wsdl/media.wsdl"), transport=transport, wsse=wsse)
        med = media.create_service("{http://www.onvif.org/ver10/media/wsdl}MediaBinding", xaddr)
        profile = med.GetProfiles()[0]
        setup = {"Stream": "RTP-Unicast", "Transport": {"Protocol": "RTSP"}}
        stream = med.GetStreamUri(StreamSetup=setup, ProfileToken=profile.token).Uri
        print(f"zeep: GetStreamUri({profile.token}): {stream}")
        snapshot_uri = med.GetSnapshotUri(ProfileToken=profile.token).Uri
        print(f"zeep: GetSnapshotUri({profile.token}): {snapshot_uri}")
        snapshot(snapshot_uri, os.path.join(snapshot_dir, "snapshot-before.jpg"))
    settings = img.GetImagingSettings(VideoSourceToken=token)
    print(f"zeep: GetImagingSettings({token}): Brightness {settings.Brightness:g}, "
          f"Exposure.Mode {settings.Exposure.Mode}, IrCutFilter {settings.IrCutFilter}")
    settings.Brightness = float(brightness)
    img.SetImagingSettings(VideoSourceToken=token, ImagingSettings=settings)
    print(f"zeep: SetImagingSettings({token}) with Brightness {float(brightness):g}: accepted")
    print(f"zeep: GetImagingSettings({token}): Brightness {img.GetImagingSettings(VideoSourceToken=token).Brightness:g}")
    if snapshot_uri:
        time.sleep(0.5)  # a few frames later
        snapshot(snapshot_uri, os.path.join(snapshot_dir, "snapshot-after.jpg"))
    settings.Brightness = 1000.0
    try:
        img.SetImagingSettings(VideoSourceToken=token, ImagingSettings=settings)
    except Exception as e:  # the server's ONVIF fault
        print(f"zeep: SetImagingSettings({token}) with Brightness 1000: refused: {e}")


if __name__ == "__main__":
    main()
