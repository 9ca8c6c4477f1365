#!/usr/bin/env python3
"""The CPU share of one stream of lumo-camera-sim --stream, against a bare
GStreamer pipeline of the same elements (gst-launch-1.0, no RTSP server, no
snapshot, no D-Bus), in interleaved rounds on one machine.

Each round measures, for SECONDS each: the simulator rendering its picture
with nobody watching; the same with one RTSP client (ffmpeg, decoding to
nothing); the bare pipeline encoding the same picture.  A share is the CPU
time of the process's threads (/proc/PID/task/*/schedstat) over the wall time.  The
figures are medians over the rounds, and the ratio is the median of the
rounds' own ratios, so that a round disturbed by the machine counts once.

Usage: stream-cpu.py --sim PATH --profile PATH --private-bus PATH [--rounds N]
                     [--seconds S] [--out DIR]
Writes DIR/stream-cpu.csv and DIR/stream-cpu.txt.  Judges no speed.

SPDX-License-Identifier: MIT
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

WIDTH, HEIGHT, RATE, COMPRESSION = 320, 240, 10, 30


def thread_times(pid):
    """CPU nanoseconds of each thread of pid (/proc/PID/task/TID/schedstat:
    nanosecond resolution, where /proc/PID/stat counts clock ticks)."""
    times = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                times[tid] = int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass  # a thread that has just ended
    return times


def share(pid, seconds):
    """CPU seconds per wall second of pid's threads over the next seconds (a
    thread that ends meanwhile is not counted: the pipelines' threads last)."""
    before, t0 = thread_times(pid), time.monotonic()
    time.sleep(seconds)
    after, wall = thread_times(pid), time.monotonic() - t0
    return sum(ns - before.get(tid, 0) for tid, ns in after.items()) / 1e9 / wall


def read_line(proc, what, timeout=60):
    import select
    deadline = time.monotonic() + timeout
    line = b""
    fd = proc.stdout.fileno()
    while not line.endswith(b"\n"):
        if not select.select([fd], [], [], max(0, deadline - time.monotonic()))[0]:
            raise RuntimeError(f"{what}: no answer")
        c = os.read(fd, 1)
        if not c:
            raise RuntimeError(f"{what}: ended (status {proc.poll()})")
        line += c
    return line.decode().rstrip("\n")


def bare_pipeline():
    # The simulator's render and encode elements, with what links them to
    # RTSP and the snapshot (appsink, appsrc, payloader) left out.
    quantizer = 18 + COMPRESSION * 30 // 100
    caps = f"video/x-raw,width={WIDTH},height={HEIGHT},framerate={RATE}/1"
    launch = (f"videotestsrc is-live=true pattern=smpte horizontal-speed=2 ! {caps} ! videoconvert ! "
              "gaussianblur sigma=0 ! videoconvert ! videobalance ! videoflip ! videoscale ! videoconvert ! "
              f"video/x-raw,width={WIDTH},height={HEIGHT} ! clockoverlay ! videoconvert ! "
              f"video/x-raw,format=I420 ! x264enc tune=zerolatency speed-preset=ultrafast pass=quant "
              f"quantizer={quantizer} key-int-max={RATE} ! fakesink")
    return ["gst-launch-1.0", "-q"] + launch.split()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sim", required=True)
    ap.add_argument("--profile", required=True)
    ap.add_argument("--private-bus", required=True)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--seconds", type=float, default=4.0)
    ap.add_argument("--out", default=".")
    a = ap.parse_args()
    for tool in ("gst-launch-1.0", "ffmpeg"):
        if not shutil.which(tool):
            print(f"SKIP: {tool} not found (scripts/setup.sh bench)")
            return 77
    os.makedirs(a.out, exist_ok=True)
    tmp = tempfile.mkdtemp(prefix="lumo-stream-cpu.")
    procs = []
    try:
        os.mkdir(os.path.join(tmp, "bus"))
        bus = subprocess.Popen([a.private_bus, os.path.join(tmp, "bus")], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, bufsize=0)
        procs.append(bus)
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=read_line(bus, "private bus"))
        with open(a.profile) as f:
            profile = json.load(f)
        profile["stream"] = {"Resolution": {"value": f"{WIDTH}x{HEIGHT}"}, "FrameRate": {"value": RATE},
                             "Compression": {"value": COMPRESSION}}
        path = os.path.join(tmp, "profile.json")
        with open(path, "w") as f:
            json.dump(profile, f)
        sim = subprocess.Popen([a.sim, "--image-control", path, "--stream", "--rtsp-port", "0", "--snapshot-port",
                                "0"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, bufsize=0)
        procs.append(sim)
        uri = None
        while (line := read_line(sim, "lumo-camera-sim")) != "READY":
            if line.startswith("STREAM "):
                uri = line.split(" ", 1)[1]
        rows = []
        for r in range(a.rounds):
            idle = share(sim.pid, a.seconds)
            client = subprocess.Popen(["ffmpeg", "-nostdin", "-loglevel", "error", "-rtsp_transport", "tcp", "-i",
                                       uri, "-f", "null", "-"], stdin=subprocess.DEVNULL)
            procs.append(client)
            time.sleep(1.0)  # connected and past the first key frame
            watched = share(sim.pid, a.seconds)
            client.terminate()
            client.wait(timeout=30)
            bare = subprocess.Popen(bare_pipeline(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            procs.append(bare)
            time.sleep(1.0)
            bare_share = share(bare.pid, a.seconds)
            bare.terminate()
            bare.wait(timeout=30)
            rows.append((r, idle, watched, bare_share))
        # What a broken measurement would show; no speed is judged.
        if any(not (x >= 0) for row in rows for x in row[1:]) or not all(row[2] > 0 for row in rows):
            print(f"stream-cpu: implausible shares {rows}", file=sys.stderr)
            return 1
        with open(os.path.join(a.out, "stream-cpu.csv"), "w") as f:
            f.write("round,sim_no_client,sim_one_client,bare_pipeline\n")
            for r, idle, watched, bare_share in rows:
                f.write(f"{r},{idle:.4f},{watched:.4f},{bare_share:.4f}\n")
        med = lambda i: statistics.median(row[i] for row in rows)
        ratios = [w / b for _, _, w, b in rows if b > 0]
        text = (f"lumo-camera-sim --stream at {WIDTH}x{HEIGHT}, {RATE} frames/s, {a.rounds} rounds of {a.seconds:g} s, "
                f"{os.cpu_count()} CPUs\n"
                f"  CPU share, no client watching:   {100 * med(1):6.1f} % of one core\n"
                f"  CPU share, one RTSP client:      {100 * med(2):6.1f} % of one core\n"
                f"  the stream itself (difference):  {100 * (med(2) - med(1)):6.1f} % of one core\n"
                f"  bare gst-launch-1.0 pipeline:    {100 * med(3):6.1f} % of one core\n"
                f"  simulator with one client / bare pipeline: "
                f"{statistics.median(ratios) if ratios else float('nan'):.2f} (median of the rounds' ratios)\n")
        with open(os.path.join(a.out, "stream-cpu.txt"), "w") as f:
            f.write(text)
        sys.stdout.write(text)
        return 0
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                if p.stdin:
                    p.stdin.close()
                p.terminate()
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
