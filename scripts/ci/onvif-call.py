#!/usr/bin/python3
"""A small ONVIF client for the booted-system checks of
scripts/ci/packages.sh: GetImagingSettings or SetImagingSettings of source 0,
or Media GetStreamUri of the first profile, with a WS-Security UsernameToken
digest, standard library only.

  onvif-call.py URL USER PASSWORD get
  onvif-call.py URL USER PASSWORD set BRIGHTNESS
  onvif-call.py URL USER PASSWORD streamuri

URL is the server's base (http://127.0.0.1:8080).  Prints the HTTP status
and the answer; exit status 0 for HTTP 200, 1 otherwise.
"""
import base64
import datetime
import hashlib
import os
import sys
import urllib.error
import urllib.request

IMAGING = "http://www.onvif.org/ver20/imaging/wsdl"
MEDIA = "http://www.onvif.org/ver10/media/wsdl"
SCHEMA = "http://www.onvif.org/ver10/schema"


def security(user, password):
    nonce = os.urandom(16)
    created = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    digest = base64.b64encode(hashlib.sha1(nonce + created.encode() + password.encode()).digest()).decode()
    return ('<wsse:Security s:mustUnderstand="true"'
            ' xmlns:wsse="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd"'
            ' xmlns:wsu="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd">'
            f'<wsse:UsernameToken><wsse:Username>{user}</wsse:Username>'
            '<wsse:Password Type="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0'
            f'#PasswordDigest">{digest}</wsse:Password>'
            f'<wsse:Nonce>{base64.b64encode(nonce).decode()}</wsse:Nonce>'
            f'<wsu:Created>{created}</wsu:Created></wsse:UsernameToken></wsse:Security>')


def main(argv):
    if len(argv) < 5 or argv[4] not in ("get", "set", "streamuri") or (argv[4] == "set") != (len(argv) == 6):
        print(__doc__, file=sys.stderr)
        return 2
    url, user, password, op = argv[1:5]
    service = "/onvif/imaging_service"
    if op == "streamuri":
        service = "/onvif/media_service"
        body = (f'<GetStreamUri xmlns="{MEDIA}"><StreamSetup><Stream xmlns="{SCHEMA}">RTP-Unicast</Stream>'
                f'<Transport xmlns="{SCHEMA}"><Protocol>RTSP</Protocol></Transport></StreamSetup>'
                '<ProfileToken>profile_0</ProfileToken></GetStreamUri>')
    elif op == "get":
        body = f'<GetImagingSettings xmlns="{IMAGING}"><VideoSourceToken>0</VideoSourceToken></GetImagingSettings>'
    else:
        body = (f'<SetImagingSettings xmlns="{IMAGING}"><VideoSourceToken>0</VideoSourceToken>'
                f'<ImagingSettings><Brightness xmlns="{SCHEMA}">{float(argv[5]):g}</Brightness></ImagingSettings>'
                '</SetImagingSettings>')
    envelope = ('<?xml version="1.0" encoding="UTF-8"?>'
                '<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope">'
                f'<s:Header>{security(user, password)}</s:Header><s:Body>{body}</s:Body></s:Envelope>')
    request = urllib.request.Request(url.rstrip("/") + service, data=envelope.encode(),
                                     headers={"Content-Type": "application/soap+xml; charset=utf-8"})
    try:
        with urllib.request.urlopen(request, timeout=10) as r:
            status, text = r.status, r.read().decode()
    except urllib.error.HTTPError as e:
        status, text = e.code, e.read().decode()
    except OSError as e:
        print(f"no answer: {e}")
        return 1
    print(f"HTTP {status}")
    print(text)
    return 0 if status == 200 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
