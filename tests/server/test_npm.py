"""lumo-onvif-server driven by the npm onvif client (tests/server/node).

SPDX-License-Identifier: GPL-2.0-or-later
"""
import json
import os
import shutil
import subprocess
import sys
import unittest

import harness
from harness import PASSWORD, USER, Camera

NODE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "node")
if os.environ.get("LUMO_TEST_OFFLINE"):
    # A package build has no network, and the npm packages come from it.
    print("SKIP: offline build (LUMO_TEST_OFFLINE is set, as in the Debian package build): "
          "the npm onvif client is installed from the network")
    sys.exit(harness.SKIP)
NODE = os.environ.get("LUMO_NODE") or shutil.which("node")
if not NODE:
    print("SKIP: node not found")
    sys.exit(harness.SKIP)
if not os.path.isdir(os.path.join(NODE_DIR, "node_modules", "onvif")):
    print("SKIP: npm onvif not installed (scripts/setup.sh runs npm ci in tests/server/node)")
    sys.exit(harness.SKIP)


class NpmOnvif(unittest.TestCase):
    def test_connect_read_write_and_wrong_password(self):
        # npm onvif's connect needs an encoder configuration in the first
        # profile, which only a configured stream gives; it never plays it.
        with Camera("image-control", server_args=["--stream-uri", "rtsp://127.0.0.1:9/unused"]) as cam:
            host, port = cam.base[len("http://"):].rsplit(":", 1)
            target = 70 if cam.tool("settings", "0")["Brightness"] != 70 else 71
            r = subprocess.run([NODE, os.path.join(NODE_DIR, "connect.js"), host, port, USER, PASSWORD, str(target)],
                               capture_output=True, text=True, timeout=120, cwd=NODE_DIR)
            lines = r.stdout.strip().splitlines()
            if r.returncode == harness.SKIP:
                self.skipTest(r.stdout)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr + cam.server_log())
            out = json.loads(lines[-1])
            self.assertEqual(str(out["sourceToken"]), "0")  # npm onvif reads "0" as a number
            self.assertEqual(out["profiles"], cam.tool("probe")["video_sources"])
            self.assertEqual(out["after"], target)
            self.assertEqual(cam.tool("settings", "0")["Brightness"], target)
            self.assertTrue(out["wrongPassword"].startswith("refused"), out["wrongPassword"])
            self.assertIn("ter:NotAuthorized", cam.server_log())
        self.assertEqual(cam.final_status, 0, cam.final_log[-4000:])


if __name__ == "__main__":
    unittest.main(verbosity=2)
