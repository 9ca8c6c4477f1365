"""A camera for the server's tests: a private D-Bus system bus, the simulator
on it, lumo-onvif-server on loopback, and helpers for the lumo-imaging tool
and for ONVIF clients (zeep) that load the vendored WSDLs offline.

SPDX-License-Identifier: GPL-2.0-or-later

Paths come from the environment that CTest sets (see CMakeLists.txt).  A
missing program or tool makes the test skip (exit 77), never pass.
"""
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

SKIP = 77
ENV = os.environ


def need(*names):
    """The named environment paths, or skip the whole test program."""
    paths = []
    for n in names:
        p = ENV.get(n, "")
        if not p or not os.path.exists(p):
            print(f"SKIP: {n} is not available ({p or 'not set'})")
            sys.exit(SKIP)
        paths.append(p)
    return paths


SERVER, SIM, TOOL, PROFILES, ONVIF, PRIVATE_BUS = need("LUMO_SERVER", "LUMO_SIM", "LUMO_TOOL", "LUMO_PROFILES",
                                                      "LUMO_ONVIF", "LUMO_PRIVATE_BUS")
if shutil.which("dbus-daemon") is None:
    print("SKIP: dbus-daemon not found")
    sys.exit(SKIP)

USER, PASSWORD = "operator", "s3cret-Pass"

def write_users(folder, text, mode=0o600, name="users"):
    """A users file of the given mode in folder; its path."""
    path = os.path.join(folder, name)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)
    with os.fdopen(fd, "w") as f:
        f.write(text)
    os.chmod(path, mode)
    return path


def _read_line(proc, deadline, what):
    """One line of a child's stdout, within the deadline."""
    fd = proc.stdout.fileno()
    buf = b""
    while not buf.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or proc.poll() is not None and not select.select([fd], [], [], 0)[0]:
            raise RuntimeError(f"{what}: no answer (exit status {proc.poll()})")
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            chunk = os.read(fd, 1)
            if not chunk:
                raise RuntimeError(f"{what}: closed its output (exit status {proc.poll()})")
            buf += chunk
    return buf.decode().rstrip("\n")


# The picture of the tests: small, so that rendering and decoding stay cheap.
PICTURE_SIZE = (320, 240)
PICTURE_RATE = 10
PICTURE_COMPRESSION = 30


def picture_profile(path, folder):
    """A copy of the profile at path whose stream category asks for the
    tests' picture; its path."""
    with open(path) as f:
        profile = json.load(f)
    stream = profile.setdefault("stream", {})
    stream["Resolution"] = {"value": "%dx%d" % PICTURE_SIZE}
    stream["FrameRate"] = {"value": PICTURE_RATE, "range": [1, 60]}
    stream["Compression"] = {"value": PICTURE_COMPRESSION, "range": [0, 100]}
    out = os.path.join(folder, "picture-" + os.path.basename(path))
    with open(out, "w") as f:
        json.dump(profile, f)
    return out


class Camera:
    """Bus, simulator and server; use as a context manager."""

    def __init__(self, profile="image-control", server_args=None, users=True, tool_args=None,
                 restartable_bus=False, listen="127.0.0.1:0", prefix=None, profile_file=None, stream=False):
        self.profile = profile  # the daemon the simulator plays, and its shipped profile
        self.profile_file = profile_file  # another profile file for that daemon
        # stream: the simulator renders its picture (320x240, 10 frames a
        # second) and the server offers it (see picture_profile).
        self.stream = stream
        self.restartable_bus = restartable_bus
        self.listen = listen
        self.prefix = prefix or []  # e.g. ["ip", "netns", "exec", NAME]: where the server runs
        self.server_args = server_args or []
        self.tool_args = tool_args or []
        self.users = users
        self.tmp = tempfile.mkdtemp(prefix="lumo-server-test.")
        self.procs = []

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.final_status = self.close()

    def _start(self):
        # The project's private bus (scripts/private-bus.sh): it becomes the
        # dbus-daemon, whose first line is its address once it is up.
        self.bus_dir = os.path.join(self.tmp, "bus")
        os.mkdir(self.bus_dir)
        self.bus_log = open(os.path.join(self.tmp, "bus.log"), "w")
        self._start_bus_and_sim()
        args = self.prefix + [SERVER, "--listen", self.listen, "--bus-address", self.address] + self.server_args
        if self.stream:
            args += ["--stream-uri", self.stream_uri, "--snapshot-uri", self.snapshot_uri,
                     "--stream-resolution", "%dx%d" % PICTURE_SIZE, "--stream-rate", str(PICTURE_RATE),
                     "--stream-quality", str(100 - PICTURE_COMPRESSION)]
        if self.users:
            self.users_file = self.write_users(f"{USER}:{PASSWORD}\n")
            args += ["--users", self.users_file]
        elif "--users" not in self.server_args:
            args.append("--no-auth")
        self.log_path = os.path.join(self.tmp, "server.log")
        self.log = open(self.log_path, "w")
        self.server = self._spawn(args, stderr=self.log)
        line = _read_line(self.server, time.monotonic() + 60, "lumo-onvif-server")
        if not line.startswith("READY "):
            raise RuntimeError(f"lumo-onvif-server: unexpected first line {line!r}")
        self.device_url = line.split(" ", 1)[1]
        self.base = self.device_url.rsplit("/onvif/", 1)[0]

    def _start_bus_and_sim(self, sim_delay=0):
        self.bus = self._spawn([PRIVATE_BUS, self.bus_dir], stderr=self.bus_log)
        self.address = _read_line(self.bus, time.monotonic() + 30, "private-bus.sh")
        if self.restartable_bus:
            # Without the bus's guid, the address names the bus that comes
            # after a restart too.
            self.address = ",".join(p for p in self.address.split(",") if not p.startswith("guid="))
        self.env = dict(ENV, DBUS_SYSTEM_BUS_ADDRESS=self.address)
        time.sleep(sim_delay)
        profile = self.profile_file or os.path.join(PROFILES, self.profile + ".json")
        sim_args = []
        if self.stream:
            profile = picture_profile(profile, self.tmp)
            sim_args = ["--stream", "--rtsp-port", "0", "--snapshot-port", "0"]
        self.sim = self._spawn([SIM, "--" + self.profile, profile] + sim_args, stdin=subprocess.PIPE,
                               env=self._sim_env())
        # With --stream, the URIs as bound come first.
        deadline = time.monotonic() + 60
        while (line := _read_line(self.sim, deadline, "lumo-camera-sim")) != "READY":
            word, _, uri = line.partition(" ")
            if word not in ("STREAM", "SNAPSHOT"):
                raise RuntimeError(f"lumo-camera-sim did not start: {line!r}")
            setattr(self, "stream_uri" if word == "STREAM" else "snapshot_uri", uri)

    def restart_bus(self, sim_delay=0):
        """Stops the simulator and the bus, then starts both again at the
        same address (restartable_bus=True); the simulator sim_delay seconds
        after the bus, as a daemon that takes its name late."""
        assert self.restartable_bus
        self.sim.stdin.close()  # the simulator exits when its stdin closes
        self.sim.wait(timeout=30)
        self.bus.terminate()
        self.bus.wait(timeout=30)
        self._start_bus_and_sim(sim_delay)

    def write_users(self, text, mode=0o600, name="users"):
        return write_users(self.tmp, text, mode, name)

    def _sim_env(self):
        env = getattr(self, "env", ENV)
        if self.stream and env.get("ASAN_OPTIONS"):
            # GStreamer's libraries have no frame pointers: LeakSanitizer's
            # fast unwinder would stop in g_malloc, before the frames that
            # tests/lsan.supp names for GLib's and fontconfig's own blocks.
            env = dict(env, ASAN_OPTIONS=env["ASAN_OPTIONS"] + ":fast_unwind_on_malloc=0")
        return env

    def _spawn(self, args, stdin=subprocess.DEVNULL, stderr=None, env=None):
        p = subprocess.Popen(args, stdin=stdin, stdout=subprocess.PIPE, stderr=stderr,
                             env=env or getattr(self, "env", ENV))
        self.procs.append(p)
        return p

    def sim_command(self, command):
        """A control command for the simulator; its one-line answer."""
        self.sim.stdin.write((command + "\n").encode())
        self.sim.stdin.flush()
        answer = _read_line(self.sim, time.monotonic() + 30, "lumo-camera-sim")
        if answer != "OK":
            raise RuntimeError(f"simulator: {command}: {answer}")

    def tool(self, *args, as_json=True):
        """lumo-imaging [--json] ARGS on the same bus: the parsed JSON (or the
        text); a failure raises."""
        r = subprocess.run([TOOL, *self.tool_args, *(["--json"] if as_json else []), *args], env=self.env,
                           capture_output=True,
                           text=True, timeout=60)
        if r.returncode != 0:
            raise RuntimeError(f"lumo-imaging {' '.join(args)}: {r.returncode}: {r.stderr}")
        return json.loads(r.stdout) if as_json else r.stdout

    def server_log(self):
        self.log.flush()
        with open(self.log_path) as f:
            return f.read()

    def close(self):
        """Stops everything; the server's exit status (None if it never
        ran).  The server must stop by itself on SIGTERM: with the sanitizers
        a leak or an error makes that status nonzero."""
        status = None
        if getattr(self, "server", None) is not None:
            if self.server.poll() is None:
                self.server.send_signal(signal.SIGTERM)
                try:
                    self.server.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    pass
            status = self.server.poll()
        for p in reversed(self.procs):
            if p.poll() is None:
                if p.stdin and not p.stdin.closed:
                    p.stdin.close()  # the simulator exits when its stdin closes
                p.terminate()
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        # The simulator's own exit status: with the sanitizers, a leak or an
        # error makes it nonzero.
        self.sim_status = self.sim.returncode if getattr(self, "sim", None) is not None else None
        for p in self.procs:
            if p.stdout:
                p.stdout.close()
        for f in (getattr(self, "log", None), getattr(self, "bus_log", None)):
            if f:
                f.close()
        self.final_log = ""
        if getattr(self, "log_path", None) and os.path.exists(self.log_path):
            with open(self.log_path) as f:
                self.final_log = f.read()
        shutil.rmtree(self.tmp, ignore_errors=True)
        return status


class CameraCase(unittest.TestCase):
    """Tests that share one camera: camera() makes it (a class overrides it
    for other options); when the class is done its server must have exited
    with status 0 (no crash, no sanitizer report)."""

    @classmethod
    def camera(cls):
        return Camera()

    @classmethod
    def setUpClass(cls):
        cls.cam = cls.camera().__enter__()

    @classmethod
    def tearDownClass(cls):
        status = cls.cam.close()
        if status != 0:
            raise AssertionError(f"lumo-onvif-server exited with {status}:\n{cls.cam.final_log[-4000:]}")


# ---------------------------------------------------------------- zeep

def stand_ins(catalog):
    """The remote schema URLs of the stand-ins' XML catalog and the files
    they map to (uri relative to the catalog)."""
    import xml.etree.ElementTree as ET
    base = os.path.dirname(os.path.abspath(catalog))
    return {e.get("systemId"): os.path.join(base, e.get("uri"))
            for e in ET.parse(catalog).getroot().iter("{urn:oasis:names:tc:entity:xmlns:xml:catalog}system")}


WSDL = {
    "device": ("ver10/device/wsdl/devicemgmt.wsdl", "{http://www.onvif.org/ver10/device/wsdl}DeviceBinding"),
    "media": ("ver10/media/wsdl/media.wsdl", "{http://www.onvif.org/ver10/media/wsdl}MediaBinding"),
    "imaging": ("ver20/imaging/wsdl/imaging.wsdl", "{http://www.onvif.org/ver20/imaging/wsdl}ImagingBinding"),
}


def zeep_clients():
    """zeep Clients of the three vendored WSDLs, loaded offline (the four
    remote imports of onvif.xsd come from the stand-ins, as their catalog
    maps them), and the plugin that records every response envelope."""
    from zeep import Client
    from zeep.plugins import Plugin
    from zeep.transports import Transport

    local = stand_ins(os.path.join(ONVIF, "stand-ins", "catalog.xml"))

    class Offline(Transport):
        def load(self, url):
            if url in local:
                with open(local[url], "rb") as f:
                    return f.read()
            if url.startswith(("http:", "https:")):
                raise RuntimeError(f"offline test: refusing to fetch {url}")
            return super().load(url)

    class Responses(Plugin):
        def __init__(self):
            self.envelopes = []

        def ingress(self, envelope, http_headers, operation):
            self.envelopes.append(envelope)
            return envelope, http_headers

    responses = Responses()
    transport = Offline(timeout=30, operation_timeout=30)
    clients = {name: Client(os.path.join(ONVIF, wsdl), transport=transport, plugins=[responses])
               for name, (wsdl, _) in WSDL.items()}
    return clients, responses


def service(client, name, xaddr, wsse=None):
    """A service proxy of client at xaddr, signing with wsse (or not)."""
    svc = client.create_service(WSDL[name][1], xaddr)
    client.wsse = wsse
    return svc
