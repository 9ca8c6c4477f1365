"""lumo-onvif-server against clients that connect and send nothing, send
their request a byte at a time, or crowd the server from one address: they
must not keep a well-behaved client from being served.  Loopback only (other
peers are 127.0.0.2 and 127.0.0.3); every client and wait is bounded.

SPDX-License-Identifier: GPL-2.0-or-later
"""
import select
import signal
import socket
import threading
import time
import unittest

from harness import Camera, CameraCase
from test_limits import ENVELOPE, GET_SETTINGS, post, security_header

IDLE = 4.0     # --idle-timeout of these servers
REQUEST = 3.0  # --request-timeout
SLACK = 2.0    # what a generous bound allows beyond a limit


def address(cam):
    host, port = cam.base[len("http://"):].rsplit(":", 1)
    return host, int(port)


def raw_request(cam, header="", connection="close"):
    """GetImagingSettings as the bytes of one HTTP request."""
    body = ENVELOPE.format(header=header, body=GET_SETTINGS.format(token="0")).encode()
    host, port = address(cam)
    head = (f"POST /onvif/imaging_service HTTP/1.1\r\nHost: {host}:{port}\r\n"
            "Content-Type: application/soap+xml; charset=utf-8\r\n"
            + (f"Connection: {connection}\r\n" if connection else "")
            + f"Content-Length: {len(body)}\r\n\r\n").encode()
    return head + body


def connect(cam, source="127.0.0.1"):
    s = socket.create_connection(address(cam), timeout=10, source_address=(source, 0))
    return s


def closed_now(s):
    """Whether the server has closed s (an end of file or a reset); an
    answer to read counts as not closed."""
    if not select.select([s], [], [], 0)[0]:
        return False
    try:
        return s.recv(1, socket.MSG_PEEK) == b""
    except ConnectionError:
        return True


def wait_closed(s, until):
    """Monotonic time at which the server closed s, or None at until."""
    while time.monotonic() < until:
        if closed_now(s):
            return time.monotonic()
        time.sleep(0.02)
    return None


def read_answer(s, until):
    """Everything the server sends until it closes s (or until)."""
    data = b""
    while time.monotonic() < until:
        if select.select([s], [], [], 0.1)[0]:
            try:
                chunk = s.recv(65536)
            except ConnectionError:
                break
            if not chunk:
                break
            data += chunk
    return data.decode(errors="replace")


class Trickler(threading.Thread):
    """A slow-loris client: a request a byte every `interval` seconds, until
    the server answers or closes, at most `limit` seconds."""

    def __init__(self, cam, interval=0.1, limit=30.0):
        super().__init__(daemon=True)
        self.data = raw_request(cam)
        self.opened = time.monotonic()  # never after the server's accept
        self.sock = connect(cam)
        self.interval, self.limit = interval, limit
        self.sent = 0
        self.first = self.ended = self.line = None
        self.first_byte = threading.Event()
        self.stop = threading.Event()

    def run(self):
        try:
            for i in range(len(self.data)):
                if self.stop.is_set():
                    break
                # Taken before the send: the server's clock for the request
                # starts when the byte arrives, never before this.
                before = time.monotonic()
                try:
                    self.sock.send(self.data[i:i + 1])
                except OSError:
                    break
                self.sent += 1
                if self.first is None:
                    self.first = before
                    self.first_byte.set()
                if self.line is None and self.data[i] == ord("\n"):
                    self.line = before  # the request line is whole
                if select.select([self.sock], [], [], self.interval)[0]:
                    break  # an answer or the server's close
                if time.monotonic() - self.first > self.limit:
                    break
        finally:
            self.ended = time.monotonic()
            self.first_byte.set()
            self.sock.close()


def served(test, cam):
    status, text = post(cam, GET_SETTINGS.format(token="0"), security_header())
    test.assertEqual(status, 200, text[:300])
    test.assertIn("GetImagingSettingsResponse", text)


class SlowClients(CameraCase):
    @classmethod
    def camera(cls):
        return Camera(server_args=["--threads", "2", "--idle-timeout", str(IDLE), "--request-timeout", str(REQUEST)])

    def test_silent_connections_hold_no_worker_and_are_closed_at_the_idle_limit(self):
        silent = []
        for _ in range(4):  # twice the workers
            silent.append((connect(self.cam), time.monotonic()))
            self.addCleanup(silent[-1][0].close)
        trickler = Trickler(self.cam)
        trickler.start()
        self.addCleanup(trickler.join)
        self.assertTrue(trickler.first_byte.wait(10))
        start = time.monotonic()
        served(self, self.cam)
        self.assertLess(time.monotonic() - start, IDLE + SLACK)
        # Answered while every silent connection still waited: none of them
        # held a worker until its idle limit.
        self.assertEqual([closed_now(s) for s, _ in silent], [False] * len(silent))
        for s, opened in silent:
            closed = wait_closed(s, opened + IDLE + SLACK)
            self.assertIsNotNone(closed, "a silent connection outlived the idle limit")
            self.assertGreaterEqual(closed - opened, IDLE)

    def test_trickling_requests_are_cut_off_at_the_request_deadline(self):
        # As many slow clients as workers; none holds a worker.  Each is cut
        # off once its request is not whole REQUEST after its request line,
        # which must itself come within a second past the idle limit.
        tricklers = [Trickler(self.cam) for _ in range(2)]
        for t in tricklers:
            t.start()
            self.addCleanup(t.join)
        for t in tricklers:
            self.assertTrue(t.first_byte.wait(10))
        start = time.monotonic()
        served(self, self.cam)
        self.assertLess(time.monotonic() - start, REQUEST + SLACK)
        for t in tricklers:
            # The request line, a byte every 0.1 s, takes about 3.8 s; under
            # load it can take up to the idle limit and a second.
            t.join(max(0.0, t.first + IDLE + 1 + REQUEST + SLACK - time.monotonic()))
            self.assertFalse(t.is_alive())
            self.assertLess(t.sent, len(t.data), "a trickled request was waited for to its end")
            if t.line is not None:
                self.assertGreaterEqual(t.ended - t.line, REQUEST)
                self.assertLess(t.ended - t.line, REQUEST + SLACK)
            else:
                self.assertGreaterEqual(t.ended - t.opened, IDLE + 1)
                self.assertLess(t.ended - t.first, IDLE + 1 + SLACK)
        # Logged as one episode, not a line a connection.
        self.assertEqual(self.cam.server_log().count(f" - closed: a request not whole within {REQUEST:g} s"), 1)


def good_requests(cam, count):
    """count GetImagingSettings one after the other, each on a new
    connection; their times in seconds."""
    times = []
    for _ in range(count):
        start = time.monotonic()
        status, text = post(cam, GET_SETTINGS.format(token="0"), security_header())
        times.append(time.monotonic() - start)
        if status != 200 or "GetImagingSettingsResponse" not in text:
            raise AssertionError(f"a good request failed: {status} {text[:300]}")
    return times


def start_tricklers(cam, count, limit):
    tricklers = [Trickler(cam, limit=limit) for _ in range(count)]
    for t in tricklers:
        t.start()
    for t in tricklers:
        if not t.first_byte.wait(10):
            raise AssertionError("a trickler could not start")
    return tricklers


def stop_tricklers(tricklers):
    for t in tricklers:
        t.stop.set()
    for t in tricklers:
        t.join(10)


class ManyTricklers(unittest.TestCase):
    def test_more_tricklers_than_workers_do_not_delay_a_good_client(self):
        # 64 tricklers, 2 workers: each trickled request would take over a
        # minute, and none holds a worker meanwhile.
        trickle = 60.0
        with Camera(server_args=["--threads", "2", "--idle-timeout", str(trickle),
                                 "--request-timeout", str(trickle)]) as cam:
            tricklers = start_tricklers(cam, 64, trickle)
            try:
                times = good_requests(cam, 20)
                self.assertLess(max(times), SLACK, f"a good request waited {max(times):.2f} s")
                self.assertEqual([t.is_alive() for t in tricklers], [True] * len(tricklers),
                                 "a trickler was cut off")
            finally:
                stop_tricklers(tricklers)
        self.assertEqual(cam.final_status, 0, cam.final_log[-4000:])


def measure(requests=200, tricklers=64):
    """The good client's p99 alone and with tricklers holding connections,
    against a server of the default worker count."""
    import statistics
    with Camera(server_args=["--idle-timeout", "120", "--request-timeout", "120"]) as cam:
        good_requests(cam, 20)  # warm
        alone = good_requests(cam, requests)
        held = start_tricklers(cam, tricklers, 120.0)
        try:
            attacked = good_requests(cam, requests)
            alive = sum(t.is_alive() for t in held)
        finally:
            stop_tricklers(held)
    p99 = [statistics.quantiles(t, n=100)[98] * 1000 for t in (alone, attacked)]
    print(f"good client, {requests} GetImagingSettings: p99 alone {p99[0]:.2f} ms, "
          f"with {tricklers} tricklers ({alive} still trickling) {p99[1]:.2f} ms: {p99[1] / p99[0]:.2f} x")


def served_on(test, cam, source):
    """A good GetImagingSettings from source on a new connection; its time."""
    start = time.monotonic()
    with connect(cam, source) as c:
        c.sendall(raw_request(cam, security_header()))
        answer = read_answer(c, time.monotonic() + 10)
    test.assertTrue(answer.startswith("HTTP/1.1 200"), answer[:300])
    test.assertIn("GetImagingSettingsResponse", answer)
    return time.monotonic() - start


class ConnectionBounds(unittest.TestCase):
    def test_idle_connection_of_the_peer_with_the_most_makes_room(self):
        with Camera(server_args=["--max-connections", "4", "--idle-timeout", "60"]) as cam:
            crowd = [connect(cam, "127.0.0.2") for _ in range(3)]
            mine = connect(cam)  # the good client's kept-alive connection, older than two of the crowd's
            crowd += [connect(cam, "127.0.0.2")]
            for c in crowd + [mine]:
                self.addCleanup(c.close)
            until = time.monotonic() + 10
            # Four were open; the fifth closed the crowd's oldest idle one.
            self.assertIsNotNone(wait_closed(crowd[0], until))
            served_on(self, cam, "127.0.0.3")
            self.assertIsNotNone(wait_closed(crowd[1], until))
            time.sleep(0.5)  # time enough to close more, were the choice wrong
            self.assertEqual([closed_now(c) for c in crowd[2:] + [mine]], [False] * 3)
            self.assertEqual(cam.server_log().count(" - closed: idle, of the peer with the most connections"), 1)
        self.assertEqual(cam.final_status, 0, cam.final_log[-4000:])

    def test_peer_over_its_connection_limit_is_refused_others_are_not(self):
        with Camera(server_args=["--max-peer-connections", "2", "--idle-timeout", "60"]) as cam:
            crowd = [connect(cam, "127.0.0.2") for _ in range(3)]
            for c in crowd:
                self.addCleanup(c.close)
            self.assertIsNotNone(wait_closed(crowd[2], time.monotonic() + 10))
            self.assertEqual([closed_now(c) for c in crowd[:2]], [False, False])
            served_on(self, cam, "127.0.0.1")
        self.assertEqual(cam.final_status, 0, cam.final_log[-4000:])

    def test_queue_takes_peers_in_turn_and_refuses_a_peer_over_its_share(self):
        with Camera(server_args=["--threads", "1", "--max-peer-queued", "4"]) as cam:
            # A stopped simulator holds the one worker in its D-Bus call.
            cam.sim.send_signal(signal.SIGSTOP)
            try:
                held = connect(cam, "127.0.0.2")
                self.addCleanup(held.close)
                held.sendall(raw_request(cam, security_header()))
                time.sleep(1)  # the worker takes it
                crowd = []
                for _ in range(5):
                    c = connect(cam, "127.0.0.2")
                    self.addCleanup(c.close)
                    c.sendall(raw_request(cam, security_header()))
                    crowd.append(c)
                # The fifth is over the peer's share of the queue: 503 at once.
                refused = read_answer(crowd[4], time.monotonic() + 10)
                self.assertTrue(refused.startswith("HTTP/1.1 503"), refused[:300])
                self.assertIn("Retry-After: 1", refused)
                mine = connect(cam)
                self.addCleanup(mine.close)
                mine.sendall(raw_request(cam, security_header()))
                time.sleep(0.5)
            finally:
                cam.sim.send_signal(signal.SIGCONT)
            answers = [read_answer(c, time.monotonic() + 30) for c in [held] + crowd[:4] + [mine]]
            for a in answers:
                self.assertTrue(a.startswith("HTTP/1.1 200"), a[:300])
            # Served in turn: the good peer's one request right after the
            # crowd's first queued one, not behind all four.
            served = [line for line in cam.server_log().splitlines() if "GetImagingSettings ok" in line]
            peers = [line.split(" - ")[0].split()[-1].split(":")[0] if " - " in line else
                     line.split("GetImagingSettings")[0].split()[-1].rsplit(":", 1)[0] for line in served]
            self.assertEqual(peers.index("127.0.0.1"), 2, served)
        self.assertEqual(cam.final_status, 0, cam.final_log[-4000:])


if __name__ == "__main__":
    import sys
    if sys.argv[1:] == ["--measure"]:
        measure()  # by hand: reports the figures, asserts nothing of speed
    else:
        unittest.main(verbosity=2)
