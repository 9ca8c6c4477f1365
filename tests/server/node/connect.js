// lumo-onvif-server driven by the npm onvif client: its ordinary connect
// with credentials, then getImagingSettings, setImagingSettings and the read
// back; and a connect with a wrong password, which must fail.  Prints one
// JSON object of what it saw; test_npm.py asserts on it.
//
// Usage: node connect.js HOSTNAME PORT USER PASSWORD BRIGHTNESS
//
// SPDX-License-Identifier: GPL-2.0-or-later
'use strict';

let onvif;
try {
  onvif = require('onvif');
} catch (e) {
  console.log('SKIP: npm onvif is not installed (npm ci in tests/server/node): ' + e.message);
  process.exit(77);
}

const [hostname, port, username, password, brightness] = process.argv.slice(2);

function connect(user, pass) {
  return new Promise((resolve, reject) => {
    const cam = new onvif.Cam({hostname, port: Number(port), username: user, password: pass, timeout: 20000},
      (err) => (err ? reject(err) : resolve(cam)));
  });
}

function call(cam, method, ...args) {
  return new Promise((resolve, reject) => {
    cam[method](...args, (err, result) => (err ? reject(err) : resolve(result)));
  });
}

async function main() {
  const out = {};
  const cam = await connect(username, password);
  out.sourceToken = cam.activeSource.sourceToken;
  out.profiles = cam.profiles.length;
  const before = await call(cam, 'getImagingSettings', {});
  out.before = before.brightness;
  await call(cam, 'setImagingSettings', {brightness: Number(brightness)});
  const after = await call(cam, 'getImagingSettings', {});
  out.after = after.brightness;
  try {
    await connect(username, password + '-wrong');
    out.wrongPassword = 'connected';
  } catch (e) {
    out.wrongPassword = 'refused: ' + e.message;
  }
  console.log(JSON.stringify(out));
}

main().catch((e) => {
  console.log(JSON.stringify({error: e.message}));
  process.exit(1);
});
