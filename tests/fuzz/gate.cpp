// The server's HTTP layer (server/src/net.c, on libmicrohttpd) driven by
// connection events in the order the input gives: connect, a partial send, a
// whole or pipelined request, raw bytes, close (or reset), read, stop
// reading, idle.  The layer runs in-process on 127.0.0.1 with small limits and
// two workers that answer every request at once.  After each input every
// client socket is closed, and a fresh connection must still be answered.
//
// Bounded: at most 12 client connections (from two peer addresses), 64 events and 20 ms of idling an
// input.
//
// SPDX-License-Identifier: GPL-2.0-or-later
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <glib.h>

#include <string>

#include "fuzz.h"

extern "C" {
#include "net.h"
}

namespace {

constexpr int kSlots = 12;
constexpr int kEvents = 64;
constexpr int kWorkers = 2;

int port;
GThread *workers[kWorkers];

const char kRequest[] =
    "POST /onvif/device_service HTTP/1.1\r\nHost: camera\r\nContent-Type: application/soap+xml\r\n"
    "Content-Length: 5\r\n\r\nhello";

// A worker that answers every request with its length, and closes every
// third connection.
gpointer serve(gpointer) {
  for (SrvJob *job; (job = srv_net_next()) != nullptr;) {
    char text[32];
    g_snprintf(text, sizeof text, "%zu", job->request_len);
    g_byte_array_append(job->answer, reinterpret_cast<const guint8 *>(text), strlen(text));
    job->status = 200;
    g_strlcpy(job->content_type, "text/plain", sizeof job->content_type);
    job->close = job->request_len % 3 == 0;
    srv_net_done(job);
  }
  return nullptr;
}

void stop() {
  srv_net_close_queue();
  for (GThread *t : workers) g_thread_join(t);
  srv_net_stop();
}

void start() {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  FUZZ_CHECK(listener >= 0);
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  FUZZ_CHECK(bind(listener, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) == 0);
  FUZZ_CHECK(listen(listener, 64) == 0);
  socklen_t len = sizeof addr;
  FUZZ_CHECK(getsockname(listener, reinterpret_cast<struct sockaddr *>(&addr), &len) == 0);
  port = ntohs(addr.sin_port);
  SrvNetLimits limits;
  srv_net_default_limits(&limits, kWorkers);
  // Below the slots, which two peer addresses share: the bound and its
  // eviction, and the peer limit, are reached.
  limits.max_connections = 8;
  limits.max_per_peer = 5;
  limits.max_queued = 4;
  limits.max_queued_per_peer = 2;
  limits.idle_timeout_s = limits.keepalive_timeout_s = limits.send_timeout_s = limits.request_timeout_s = 1;
  limits.max_requests = 3;
  limits.max_body = 256;
  limits.body_memory = 1024;
  limits.connection_memory = 4096;
  g_autoptr(GError) error = nullptr;
  FUZZ_CHECK(srv_net_start(listener, &limits, &error));
  for (GThread *&t : workers) t = g_thread_new("fuzz-worker", serve, nullptr);
  atexit(stop);
}

// From 127.0.0.1, or 127.0.0.2 for a second peer address.
int connect_client(int peer = 0) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  struct sockaddr_in from = {};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + static_cast<uint32_t>(peer));
  if (bind(fd, reinterpret_cast<struct sockaddr *>(&from), sizeof from) != 0) {
    close(fd);
    return -1;
  }
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
    close(fd);
    return -1;
  }
  return fd;
}

void drain(int fd) {
  char buf[4096];
  while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) continue;
}

// A whole request on a new connection is answered within a few seconds
// (the layer may first have to time out what the input left behind).
bool answered() {
  for (int attempt = 0; attempt < 20; attempt++) {
    int fd = connect_client();
    if (fd < 0) continue;
    struct pollfd p = {fd, POLLOUT, 0};
    poll(&p, 1, 1000);
    send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL);
    std::string got;
    for (int i = 0; i < 40 && got.find("\r\n\r\n") == std::string::npos; i++) {
      p = {fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    if (got.rfind("HTTP/1.1 200 ", 0) == 0) return true;
    if (got.rfind("HTTP/1.1 503 ", 0) != 0 && !got.empty()) {
      fprintf(stderr, "gate: unexpected answer: %.80s\n", got.c_str());
      return false;
    }
    g_usleep(100000);  // refused or closed at the bound: the rest is closing
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = false;
  if (!started) {
    start();
    started = true;
  }
  lumofuzz::Input in(data, size);
  int fds[kSlots];
  bool reading[kSlots];
  for (int i = 0; i < kSlots; i++) fds[i] = -1, reading[i] = true;
  int idle_ms = 0;
  for (int e = 0; e < kEvents && e < static_cast<int>(size); e++) {
    const uint8_t op = in.byte();
    const int s = in.byte() % kSlots;
    int &fd = fds[s];
    switch (op % 8) {
      case 0:  // connect
        if (fd < 0) fd = connect_client(s % 2), reading[s] = true;
        break;
      case 1:  // a partial request
        if (fd >= 0) send(fd, kRequest, 1 + in.byte() % (sizeof kRequest - 2), MSG_NOSIGNAL | MSG_DONTWAIT);
        break;
      case 2: {  // one to four whole requests in one send (pipelined)
        if (fd < 0) break;
        std::string many;
        for (int k = 0, n = 1 + in.byte() % 4; k < n; k++) many += kRequest;
        send(fd, many.data(), many.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        break;
      }
      case 3: {  // raw bytes of the input
        const size_t n = in.byte() % 64;
        std::string raw;
        for (size_t k = 0; k < n; k++) raw += static_cast<char>(in.byte());
        if (fd >= 0) send(fd, raw.data(), raw.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        break;
      }
      case 4:  // close, or reset
        if (fd >= 0) {
          if (in.byte() & 1) {
            struct linger reset = {1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
          }
          close(fd);
          fd = -1;
        }
        break;
      case 5:  // read what has come
        if (fd >= 0 && reading[s]) drain(fd);
        break;
      case 6:  // stop reading: answers pile up on the server's side
        if (fd >= 0) {
          reading[s] = false;
          int small = 1024;
          setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        }
        break;
      default:  // idle a little
        if (idle_ms < 20) {
          g_usleep(1000);
          idle_ms++;
        }
        break;
    }
  }
  for (int &fd : fds)
    if (fd >= 0) close(fd), fd = -1;
  FUZZ_CHECK(answered());
  return 0;
}
