// WS-Discovery by the npm clients: npm onvif's Discovery.probe, then its
// connect through the discovered XAddr with a read, a set of brightness and
// the read-back; and npm node-onvif's startProbe.  Prints one JSON object of
// what each saw; test_discovery_netns.py asserts on it.
//
// Usage: node discover.js USER PASSWORD BRIGHTNESS
//
// SPDX-License-Identifier: GPL-2.0-or-later
'use strict';

let onvif, nodeOnvif;
try {
  onvif = require('onvif');
  nodeOnvif = require('node-onvif');
} catch (e) {
  console.log('SKIP: npm onvif or node-onvif is not installed (npm ci in tests/server/node): ' + e.message);
  process.exit(77);
}

const [username, password, brightness] = process.argv.slice(2);

function call(cam, method, ...args) {
  return new Promise((resolve, reject) => {
    cam[method](...args, (err, result) => (err ? reject(err) : resolve(result)));
  });
}

function probeOnvif() {
  return new Promise((resolve, reject) => {
    onvif.Discovery.probe({timeout: 3000, resolve: false}, (err, found) => (err ? reject(err) : resolve(found)));
  });
}

async function main() {
  const out = {};
  const found = await probeOnvif();
  out.onvif = found.map((m) => {
    const match = m.probeMatches.probeMatch;
    return {address: match.endpointReference.address, xaddrs: match.XAddrs, scopes: match.scopes,
            types: match.types};
  });
  if (found.length === 1) {
    const url = new URL(String(found[0].probeMatches.probeMatch.XAddrs).split(' ')[0]);
    const cam = await new Promise((resolve, reject) => {
      const c = new onvif.Cam({hostname: url.hostname, port: Number(url.port), path: url.pathname, username,
        password, timeout: 10000}, (err) => (err ? reject(err) : resolve(c)));
    });
    const token = cam.activeSource.sourceToken;
    out.before = (await call(cam, 'getImagingSettings', {token})).brightness;
    await call(cam, 'setImagingSettings', {token, brightness: Number(brightness)});
    out.after = (await call(cam, 'getImagingSettings', {token})).brightness;
  }
  const devices = await nodeOnvif.startProbe();
  out.nodeOnvif = devices.map((d) => ({urn: d.urn, xaddrs: d.xaddrs, scopes: d.scopes, types: d.types}));
  console.log(JSON.stringify(out));
}

main().catch((e) => {
  console.log('ERROR ' + (e && e.stack ? e.stack : e));
  process.exit(1);
});
