"""lumo-onvif-server's warm start: the daemon, the source count and the
library's bus connection are found before the first request, and again in
the background after a bus restart.  Times are reported by the measurement
mode (--measure), never asserted.

SPDX-License-Identifier: GPL-2.0-or-later
"""
import re
import statistics
import sys
import time
import unittest

from harness import Camera
from test_limits import GET_SETTINGS, post, security_header

SERVED = re.compile(r" GetImagingSettings ok user=\S+ ([0-9.]+) ms")


def get_settings(cam):
    status, text = post(cam, GET_SETTINGS.format(token="0"), security_header())
    if status != 200 or "GetImagingSettingsResponse" not in text:
        raise AssertionError(f"GetImagingSettings failed: {status} {text[:300]}")


def wait_for_log(cam, text, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if text in cam.server_log():
            return True
        time.sleep(0.05)
    return False


class WarmStart(unittest.TestCase):
    def test_warmed_at_start_and_after_a_bus_restart(self):
        with Camera(restartable_bus=True) as cam:
            # Before READY: the first request finds it all done.
            self.assertIn("warmed up at start: 2 video sources, settings of source 1 read", cam.server_log())
            get_settings(cam)
            # The daemon takes its name a while after the new bus accepts:
            # the warm-up waits for it rather than finding no source.
            cam.restart_bus(sim_delay=1.5)
            self.assertTrue(wait_for_log(cam, "the bus connection closed: warming up again once the bus is back"))
            self.assertTrue(wait_for_log(cam, "warmed up after the bus came back: 2 video sources, "
                                              "settings of source 1 read"), cam.server_log()[-2000:])
            get_settings(cam)
        self.assertEqual(cam.final_status, 0, cam.final_log[-4000:])


def measure(rounds=5, following=20):
    """The first GetImagingSettings of a fresh server against the median of
    the next ones, as the server logs their times (and as the client sees
    them), over a few fresh servers."""
    ratios = []
    for r in range(rounds):
        with Camera() as cam:
            client = []
            for _ in range(following + 1):
                start = time.monotonic()
                get_settings(cam)
                client.append((time.monotonic() - start) * 1000)
            deadline = time.monotonic() + 10
            while len(SERVED.findall(cam.server_log())) < following + 1 and time.monotonic() < deadline:
                time.sleep(0.05)
            server = [float(m) for m in SERVED.findall(cam.server_log())]
        first, rest = server[0], statistics.median(server[1:following + 1])
        ratios.append(first / rest)
        print(f"round {r + 1}: first {first:.2f} ms, median of the next {following} {rest:.2f} ms "
              f"({first / rest:.2f} x); client side {client[0]:.2f} ms against "
              f"{statistics.median(client[1:]):.2f} ms ({client[0] / statistics.median(client[1:]):.2f} x)")
    print(f"median ratio over {rounds} servers: {statistics.median(ratios):.2f} x")


if __name__ == "__main__":
    if sys.argv[1:] == ["--measure"]:
        measure()
    else:
        unittest.main(verbosity=2)
