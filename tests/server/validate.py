"""Schema validation of the server's response bodies.

SPDX-License-Identifier: GPL-2.0-or-later

Imaging bodies go to ../shared/onvif/validate.sh (the offline validator beside the project).
That validator knows the imaging WSDL's schema and onvif.xsd only, so Device
and Media bodies are validated the same way (xmllint, offline, the remote
imports mapped to the stand-ins) against the schemas embedded in the vendored
devicemgmt.wsdl and media.wsdl, extracted into a temporary folder; the remote
imports come from the stand-ins through their catalog
(third_party/onvif/stand-ins/catalog.xml).
"""
import os
import subprocess
import tempfile

from lxml import etree

SOAP12 = "http://www.w3.org/2003/05/soap-envelope"
NS_IMAGING = "http://www.onvif.org/ver20/imaging/wsdl"
NS_DEVICE = "http://www.onvif.org/ver10/device/wsdl"
NS_MEDIA = "http://www.onvif.org/ver10/media/wsdl"


def body_of(envelope):
    """The first element of the envelope's Body, or None."""
    body = envelope.find(f"{{{SOAP12}}}Body")
    return body[0] if body is not None and len(body) else None


def _schemas(onvif, folder):
    os.makedirs(os.path.join(folder, "ver10/schema"), exist_ok=True)
    with open(os.path.join(onvif, "ver10/schema/onvif.xsd"), encoding="utf-8") as f:
        xsd = f.read()
    # The one wildcard XSD 1.0 tools reject as non-deterministic (ONVIF
    # writes its schemas for XSD 1.1), relaxed as validate.sh relaxes it.
    i = xsd.index('<xs:complexType name="VideoSourceConfigurationOptionsExtension2">')
    j = xsd.index("</xs:complexType>", i)
    xsd = xsd[:i] + xsd[i:j].replace('namespace="##targetNamespace"', 'namespace="##other"') + xsd[j:]
    with open(os.path.join(folder, "ver10/schema/onvif.xsd"), "w", encoding="utf-8") as f:
        f.write(xsd)
    with open(os.path.join(onvif, "ver10/schema/common.xsd"), "rb") as src, \
            open(os.path.join(folder, "ver10/schema/common.xsd"), "wb") as dst:
        dst.write(src.read())
    out = {}
    for ns, wsdl in ((NS_DEVICE, "ver10/device/wsdl/devicemgmt.wsdl"), (NS_MEDIA, "ver10/media/wsdl/media.wsdl")):
        tree = etree.parse(os.path.join(onvif, wsdl))
        schema = tree.find(".//{http://www.w3.org/2001/XMLSchema}schema")
        path = os.path.join(folder, wsdl.replace(".wsdl", ".xsd"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(etree.tostring(schema, xml_declaration=True, encoding="UTF-8"))
        out[ns] = path
    return out


def validate(envelopes, onvif, validate_sh):
    """Validates the body of every envelope that is not a fault.  Returns a
    list of problems (empty when all are valid) and the number checked."""
    problems = []
    with tempfile.TemporaryDirectory(prefix="lumo-validate.") as tmp:
        schemas = _schemas(onvif, os.path.join(tmp, "schema"))
        catalog = os.path.join(onvif, "stand-ins", "catalog.xml")
        files = {NS_IMAGING: [], NS_DEVICE: [], NS_MEDIA: []}
        checked = 0
        for n, envelope in enumerate(envelopes):
            body = body_of(envelope)
            if body is None:
                problems.append(f"response {n}: no body")
                continue
            ns = etree.QName(body).namespace
            if ns == SOAP12:
                continue  # a fault
            if ns not in files:
                problems.append(f"response {n}: body {body.tag} of no known service")
                continue
            path = os.path.join(tmp, f"body-{n}.xml")
            with open(path, "wb") as f:
                f.write(etree.tostring(body))
            files[ns].append(path)
            checked += 1
        runs = [([validate_sh], files[NS_IMAGING], dict(os.environ))]
        for ns in (NS_DEVICE, NS_MEDIA):
            runs.append((["xmllint", "--nonet", "--noout", "--schema", schemas[ns]], files[ns],
                         dict(os.environ, XML_CATALOG_FILES=catalog)))
        for command, paths, env in runs:
            if not paths:
                continue
            r = subprocess.run(command + paths, env=env, capture_output=True, text=True)
            if r.returncode != 0:
                problems.append(f"{' '.join(command[:1])}: {r.stdout}{r.stderr}")
    return problems, checked
