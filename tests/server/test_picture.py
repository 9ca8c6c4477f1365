"""The picture: the simulator renders it and follows its imaging properties,
the server's Media service hands out its stream and snapshot URIs, and
clients that users have (ffmpeg, zeep) take it from there.  Frames are
decoded by Debian's ffmpeg from the URI that GetStreamUri returns.

SPDX-License-Identifier: GPL-2.0-or-later
"""
import os
import shutil
import subprocess
import sys
import time
import unittest
import urllib.request

import harness
from harness import PICTURE_COMPRESSION, PICTURE_RATE, PICTURE_SIZE, Camera

if os.environ.get("LUMO_SIM_PICTURE", "ON").upper() in ("OFF", "0", "NO", "FALSE"):
    print("SKIP: lumo-camera-sim was built without its picture (no GStreamer development files)")
    sys.exit(harness.SKIP)
if os.environ.get("LUMO_PICTURE_EMULATED"):
    print("SKIP: the simulator runs under an emulator here; the decode tests run on the native build")
    sys.exit(harness.SKIP)
FFMPEG, FFPROBE = shutil.which("ffmpeg"), shutil.which("ffprobe")
if not FFMPEG or not FFPROBE:
    print("SKIP: ffmpeg/ffprobe not found (Debian's ffmpeg; scripts/setup.sh test)")
    sys.exit(harness.SKIP)
try:
    from zeep.exceptions import Fault
    from zeep.wsse.username import UsernameToken
except ImportError as e:
    print(f"SKIP: python3-zeep is not installed ({e})")
    sys.exit(harness.SKIP)

import validate

VALIDATE_SH = harness.need("LUMO_VALIDATE")[0]
CLIENTS, RESPONSES = harness.zeep_clients()
W, H = PICTURE_SIZE
FULL_SCALE = 255
RTSP = {"Stream": "RTP-Unicast", "Transport": {"Protocol": "RTSP"}}


def decode(uri, frames):
    """frames frames of the RTSP stream (RTP interleaved in RTSP) as raw
    yuv420p, decoded by ffmpeg within 15 s; a list of (Y, U, V) planes."""
    r = subprocess.run([FFMPEG, "-nostdin", "-loglevel", "error", "-rtsp_transport", "tcp", "-i", uri,
                        "-frames:v", str(frames), "-an", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"],
                       capture_output=True, timeout=15)
    size = W * H * 3 // 2
    if r.returncode != 0 or len(r.stdout) != frames * size:
        raise AssertionError(f"ffmpeg: status {r.returncode}, {len(r.stdout)} bytes for {frames} frames "
                             f"of {size}: {r.stderr.decode(errors='replace')}")
    out = []
    for i in range(frames):
        f = r.stdout[i * size:(i + 1) * size]
        out.append((f[:W * H], f[W * H:W * H * 5 // 4], f[W * H * 5 // 4:]))
    return out


def mean_luma(frames):
    return sum(sum(y) / len(y) for y, _, _ in frames) / len(frames)


def colourfulness(frames):
    """Mean distance of the chroma from grey (128), 0 for a grey picture."""
    total = 0
    for _, u, v in frames:
        total += (sum(abs(c - 128) for c in u) + sum(abs(c - 128) for c in v)) / (len(u) + len(v))
    return total / len(frames)


class Picture(harness.CameraCase):
    @classmethod
    def camera(cls):
        return Camera("image-control", stream=True)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        base = cls.cam.base
        cls.xaddr = {"device": cls.cam.device_url, "media": base + "/onvif/media_service",
                     "imaging": base + "/onvif/imaging_service"}

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        if cls.cam.sim_status != 0:
            raise AssertionError(f"lumo-camera-sim exited with {cls.cam.sim_status} (its stderr is above)")

    def call(self, service, operation, **kw):
        client = CLIENTS[service]
        wsse = UsernameToken(harness.USER, harness.PASSWORD, use_digest=True)
        svc = harness.service(client, service, self.xaddr[service], wsse)
        try:
            return getattr(svc, operation)(**kw)
        finally:
            client.wsse = None

    def fault(self, service, operation, **kw):
        with self.assertRaises(Fault) as ctx:
            self.call(service, operation, **kw)
        return [q.localname for q in (ctx.exception.subcodes or [])]

    def set_imaging(self, **values):
        settings = self.call("imaging", "GetImagingSettings", VideoSourceToken="0")
        for k, v in values.items():
            setattr(settings, k, v)
        self.call("imaging", "SetImagingSettings", VideoSourceToken="0", ImagingSettings=settings)

    def stream_uri(self):
        return self.call("media", "GetStreamUri", StreamSetup=RTSP, ProfileToken="profile_0").Uri

    def test_profile_offers_the_stream_it_serves(self):
        profile = self.call("media", "GetProfiles")[0]
        e = profile.VideoEncoderConfiguration
        self.assertEqual((e.Encoding, e.Resolution.Width, e.Resolution.Height, e.RateControl.FrameRateLimit,
                          e.Quality), ("H264", W, H, PICTURE_RATE, 100 - PICTURE_COMPRESSION))
        uri = self.stream_uri()
        self.assertEqual(uri, self.cam.stream_uri)
        self.assertTrue(uri.startswith("rtsp://127.0.0.1:"), uri)
        self.assertEqual(len(decode(uri, 10)), 10)
        # The scope that promises a stream is there now.
        scopes = [s.ScopeItem for s in self.call("device", "GetScopes")]
        self.assertIn("onvif://www.onvif.org/Profile/Streaming", scopes)

    def test_encoder_configuration_is_read_only(self):
        profile = self.call("media", "GetProfiles")[0]
        token = profile.VideoEncoderConfiguration.token
        listed = self.call("media", "GetVideoEncoderConfigurations")
        self.assertEqual([c.token for c in listed], [token])
        one = self.call("media", "GetVideoEncoderConfiguration", ConfigurationToken=token)
        self.assertEqual((one.Resolution.Width, one.Resolution.Height), (W, H))
        options = self.call("media", "GetVideoEncoderConfigurationOptions", ConfigurationToken=token)
        self.assertEqual([(r.Width, r.Height) for r in options.H264.ResolutionsAvailable], [(W, H)])
        self.assertEqual((options.H264.FrameRateRange.Min, options.H264.FrameRateRange.Max),
                         (PICTURE_RATE, PICTURE_RATE))
        # The second source has no stream of its own.
        self.assertEqual(self.fault("media", "GetStreamUri", StreamSetup=RTSP, ProfileToken="profile_1"),
                         ["Action", "IncompleteConfiguration"])
        self.assertEqual(self.fault("media", "GetVideoEncoderConfiguration", ConfigurationToken="encoder_1"),
                         ["InvalidArgVal", "NoConfig"])
        self.assertEqual(self.fault("media", "SetVideoEncoderConfiguration", Configuration=one,
                                    ForcePersistence=True), ["ActionNotSupported"])
        multicast = {"Stream": "RTP-Multicast", "Transport": {"Protocol": "UDP"}}
        self.assertEqual(self.fault("media", "GetStreamUri", StreamSetup=multicast, ProfileToken="profile_0"),
                         ["InvalidArgVal", "InvalidStreamSetup"])

    def test_brightness_raises_the_luma(self):
        uri = self.stream_uri()
        try:
            self.set_imaging(Brightness=20)
            dark = mean_luma(decode(uri, 5))
            self.set_imaging(Brightness=80)
            bright = mean_luma(decode(uri, 5))
        finally:
            self.set_imaging(Brightness=50)
        self.assertGreaterEqual(bright - dark, 0.10 * FULL_SCALE, (dark, bright))

    def test_colour_goes_without_saturation_and_at_night(self):
        uri = self.stream_uri()
        colour = colourfulness(decode(uri, 3))
        self.assertGreater(colour, 20)  # the bars are saturated colours
        cases = [("ColorSaturation", 0, 50), ("IrCutFilter", "OFF", "AUTO")]
        for name, grey, back in cases:
            with self.subTest(name):
                try:
                    self.set_imaging(**{name: grey})
                    self.assertLess(colourfulness(decode(uri, 3)), 2, f"{name}={grey}")
                finally:
                    self.set_imaging(**{name: back})
                self.assertGreater(colourfulness(decode(uri, 3)), 20, f"{name}={back}")

    def snapshot_luma(self):
        """The luma plane of a fresh snapshot, as W*H bytes."""
        with urllib.request.urlopen(self.cam.snapshot_uri, timeout=30) as r:
            jpeg = r.read()
        gray = subprocess.run([FFMPEG, "-nostdin", "-loglevel", "error", "-i", "-", "-f", "rawvideo", "-pix_fmt",
                               "gray", "-"], input=jpeg, capture_output=True, timeout=30)
        self.assertEqual(len(gray.stdout), W * H, gray.stderr)
        return gray.stdout

    def until(self, measure, holds):
        """measure() of fresh snapshots until holds(value), within 20 s."""
        deadline = time.monotonic() + 20
        while True:
            value = measure(self.snapshot_luma())
            if holds(value) or time.monotonic() > deadline:
                return value
            time.sleep(0.2)

    def test_sharpness_and_rotation_change_the_picture(self):
        def edges(y):  # mean step between neighbours along the rows
            return sum(abs(y[i] - y[i + 1]) for i in range(0, len(y) - 1, 3) if (i + 1) % W) / (len(y) / 3)

        def left_band(y):  # mean luma of the 16 leftmost columns
            return sum(y[r * W + c] for r in range(H) for c in range(16)) / (16 * H)

        blur = subprocess.run(["gst-inspect-1.0", "gaussianblur"], capture_output=True).returncode == 0
        if blur:
            try:
                self.set_imaging(Sharpness=100)
                sharp = self.until(edges, lambda v: True)
                self.set_imaging(Sharpness=0)
                soft = self.until(edges, lambda v: v < 0.8 * sharp)
                self.assertLess(soft, 0.8 * sharp, "Sharpness 0 (blurred) has as sharp edges as 100")
            finally:
                self.set_imaging(Sharpness=50)
        # ImageRotation is no ONVIF setting: written on the daemon directly.
        # Turned by 90 degrees, the 4:3 picture keeps its size with black
        # bands at the sides, where the bars' white and yellow were.
        wide = left_band(self.snapshot_luma())
        self.assertGreater(wide, 60)
        path = "/com/vorn/ImageControl/0/0"
        try:
            self.cam.sim_command(f"set com.vorn.Configuration.Legacy {path} ImageRotation '90'")
            turned = self.until(left_band, lambda v: v < 40)
            self.assertLess(turned, 40)
        finally:
            self.cam.sim_command(f"set com.vorn.Configuration.Legacy {path} ImageRotation '0'")
        if not blur:
            self.skipTest("gaussianblur (gstreamer1.0-plugins-bad) is not installed: Sharpness left out")

    def test_snapshot_decodes_to_the_configured_resolution(self):
        uri = self.call("media", "GetSnapshotUri", ProfileToken="profile_0").Uri
        self.assertEqual(uri, self.cam.snapshot_uri)
        with urllib.request.urlopen(uri, timeout=30) as r:
            self.assertEqual(r.headers["Content-Type"], "image/jpeg")
            jpeg = r.read()
        probe = subprocess.run([FFPROBE, "-loglevel", "error", "-show_entries", "stream=codec_name,width,height",
                                "-of", "csv=p=0", "-"], input=jpeg, capture_output=True, timeout=30)
        self.assertEqual(probe.stdout.decode().strip(), f"mjpeg,{W},{H}", probe.stderr)
        gray = subprocess.run([FFMPEG, "-nostdin", "-loglevel", "error", "-i", "-", "-f", "rawvideo", "-pix_fmt",
                               "gray", "-"], input=jpeg, capture_output=True, timeout=30)
        self.assertEqual(len(gray.stdout), W * H, gray.stderr)


def main():
    # Every answer of the Media service's new operations is checked against
    # the schema too.
    program = unittest.main(exit=False, verbosity=2)
    problems, checked = validate.validate(RESPONSES.envelopes, harness.ONVIF, VALIDATE_SH)
    print(f"validated {checked} response bodies of {len(RESPONSES.envelopes)} responses")
    for p in problems:
        print("INVALID:", p)
    if checked == 0:
        problems.append("no response body was validated")
    sys.exit(0 if program.result.wasSuccessful() and not problems else 1)


if __name__ == "__main__":
    main()
