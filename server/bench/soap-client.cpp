// SPDX-License-Identifier: MIT
#include "soap-client.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <glib.h>

namespace sbench {
namespace {

constexpr size_t kMaxResponse = 1 << 20;  // an answer larger than this is an error
constexpr const char *kDigestType =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest";

// The three operations share one endpoint, so the operation does not affect the path.
const char *path_of(Op op) {
  (void)op;
  return "/onvif/imaging_service";
}

// exchange() looks for these names as plain substrings without a namespace prefix, so the server
// may choose its own prefix.
const char *response_element(Op op) {
  switch (op) {
    case Op::kGet: return "GetImagingSettingsResponse";
    case Op::kOptions: return "GetOptionsResponse";
    case Op::kSet: return "SetImagingSettingsResponse";
  }
  return "";
}

std::string security_header(const Credentials &cred) {
  guint8 nonce[16];
  if (getrandom(nonce, sizeof nonce, 0) != (ssize_t)sizeof nonce) abort();  // never short for 16 bytes
  // The same string is hashed and sent as Created. It is in UTC, as the closing Z says.
  char created[32];
  time_t t = time(nullptr);
  struct tm tm;
  gmtime_r(&t, &tm);
  strftime(created, sizeof created, "%Y-%m-%dT%H:%M:%SZ", &tm);
  GChecksum *sha = g_checksum_new(G_CHECKSUM_SHA1);
  // The order is fixed by PasswordDigest: nonce, creation time, password. The nonce goes in as its
  // 16 raw bytes; the Base64 form is only for the wire, and hashing that instead would give a
  // digest the server cannot match.
  g_checksum_update(sha, nonce, sizeof nonce);
  g_checksum_update(sha, reinterpret_cast<const guchar *>(created), strlen(created));
  g_checksum_update(sha, reinterpret_cast<const guchar *>(cred.password.data()), cred.password.size());
  guint8 digest[20];
  // Holds the buffer's size on entry to g_checksum_get_digest() and the digest's length, 20 for
  // SHA-1, afterwards.
  gsize len = sizeof digest;
  g_checksum_get_digest(sha, digest, &len);
  g_checksum_free(sha);
  g_autofree char *d = g_base64_encode(digest, len);
  g_autofree char *n = g_base64_encode(nonce, sizeof nonce);
  std::string s = "<wsse:Security s:mustUnderstand=\"true\"><wsse:UsernameToken><wsse:Username>";
  s += cred.user;  // from our own users file: no markup in it (checked when read)
  s += "</wsse:Username><wsse:Password Type=\"";
  s += kDigestType;
  s += "\">";
  s += d;
  s += "</wsse:Password><wsse:Nonce>";
  s += n;
  s += "</wsse:Nonce><wsu:Created>";
  s += created;
  s += "</wsu:Created></wsse:UsernameToken></wsse:Security>";
  return s;
}

// Positive when the descriptor is ready, 0 once the deadline has passed, negative when poll()
// fails. The time left is worked out anew on each round, so interruptions by signals do not extend
// the wait.
int wait_fd(int fd, short events, double deadline) {
  for (;;) {
    double left = deadline - now_mono();
    if (left <= 0) return 0;
    struct pollfd p = {fd, events, 0};
    // The added millisecond rounds up: with 0.0004 s left the product truncates to 0, and poll()
    // would return at once and spin until the deadline.
    int r = poll(&p, 1, (int)(left * 1000) + 1);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

bool header_value(const std::string &head, const char *name, std::string *value) {
  size_t pos = 0;
  const size_t n = strlen(name);
  // The search starts behind the first line break, so the status line is never taken for a header.
  while ((pos = head.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    // The length test keeps head[pos + n] inside the string, and the colon stops a name from
    // matching a longer one that begins with it. Header names are compared without regard to case.
    if (head.size() - pos > n && strncasecmp(head.c_str() + pos, name, n) == 0 && head[pos + n] == ':') {
      size_t start = pos + n + 1, end = head.find("\r\n", start);
      while (start < end && (head[start] == ' ' || head[start] == '\t')) start++;
      *value = head.substr(start, end - start);
      return true;
    }
  }
  return false;
}

// Decodes a chunked body in place; false while incomplete (or malformed:
// *bad is set then).
bool dechunk(const std::string &raw, std::string *body, bool *bad) {
  // exchange() calls this again with the whole body after more bytes arrive, so what an earlier
  // incomplete pass decoded has to go. For "4\r\nWiki\r\n0\r\n\r\n" the first size line ends at 1,
  // the data starts at 3, the next size line at 9, and the zero chunk ends the body as "Wiki".
  body->clear();
  size_t pos = 0;
  for (;;) {
    size_t eol = raw.find("\r\n", pos);
    if (eol == std::string::npos) return false;
    char *end = nullptr;
    unsigned long size = strtoul(raw.c_str() + pos, &end, 16);
    // A size line without hex digits is malformed. The upper bound also keeps the sums with pos
    // below from overflowing.
    if (end == raw.c_str() + pos || size > kMaxResponse) {
      *bad = true;
      return false;
    }
    pos = eol + 2;
    if (size == 0) return raw.find("\r\n", pos) != std::string::npos;  // no trailers expected
    // The 2 is the line break that closes the chunk's data; the chunk is taken only once that has
    // arrived too.
    if (raw.size() < pos + size + 2) return false;
    body->append(raw, pos, size);
    pos += size + 2;
  }
}

}  // namespace

const char *op_name(Op op) {
  switch (op) {
    case Op::kGet: return "get";
    case Op::kOptions: return "options";
    case Op::kSet: return "set";
  }
  return "?";
}

// Deadlines use this clock because setting the system time does not move it.
double now_mono() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

double now_real() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

bool read_credentials(const char *path, Credentials *out, std::string *error) {
  g_autofree char *text = nullptr;
  g_autoptr(GError) err = nullptr;
  if (!g_file_get_contents(path, &text, nullptr, &err)) {
    *error = err->message;
    return false;
  }
  g_auto(GStrv) lines = g_strsplit(text, "\n", -1);
  for (char **l = lines; *l; l++) {
    const char *colon = strchr(*l, ':');
    // Comments, lines without a colon and lines with an empty name are passed over; the first line
    // left decides the result.
    if (**l == '#' || !colon || colon == *l) continue;
    out->user.assign(*l, colon - *l);
    // Only the first colon separates, so "admin:a:b" gives the password "a:b".
    out->password.assign(colon + 1);
    // The name is pasted into the XML unescaped, so markup in it would break the envelope. The
    // password needs no such test, as it only enters the digest.
    if (out->user.find_first_of("<>&\"") != std::string::npos) {
      *error = "the user name has XML markup in it";
      return false;
    }
    return true;
  }
  *error = std::string("no user:password line in ") + path;
  return false;
}

// The token is part of the returned text, so build a new envelope for each request: the server
// refuses a nonce it has already seen. A flip of 0 writes brightness 40, any other value 60.
std::string envelope(Op op, const Credentials &cred, int flip) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
      " xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\""
      " xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\""
      " xmlns:timg=\"http://www.onvif.org/ver20/imaging/wsdl\" xmlns:tt=\"http://www.onvif.org/ver10/schema\">";
  if (!cred.user.empty()) s += "<s:Header>" + security_header(cred) + "</s:Header>";
  s += "<s:Body>";
  switch (op) {
    case Op::kGet:
      s += "<timg:GetImagingSettings><timg:VideoSourceToken>0</timg:VideoSourceToken></timg:GetImagingSettings>";
      break;
    case Op::kOptions:
      s += "<timg:GetOptions><timg:VideoSourceToken>0</timg:VideoSourceToken></timg:GetOptions>";
      break;
    case Op::kSet:
      s += "<timg:SetImagingSettings><timg:VideoSourceToken>0</timg:VideoSourceToken><timg:ImagingSettings>"
           "<tt:Brightness>";
      s += flip ? "60" : "40";
      s += "</tt:Brightness></timg:ImagingSettings></timg:SetImagingSettings>";
      break;
  }
  s += "</s:Body></s:Envelope>";
  return s;
}

uint16_t loopback_port(const char *url) {
  const char *prefix = "http://127.0.0.1:";
  if (strncmp(url, prefix, strlen(prefix)) != 0) return 0;
  char *end = nullptr;
  unsigned long port = strtoul(url + strlen(prefix), &end, 10);
  if (port == 0 || port > 65535 || (*end != '/' && *end != '\0')) return 0;
  return (uint16_t)port;
}

Connection::Connection(uint16_t port, double timeout_s, bool keep_alive)
    : port_(port), timeout_s_(timeout_s), keep_alive_(keep_alive) {}

Connection::~Connection() { close(); }

// May be called repeatedly; fd_ at -1 is what tells exchange() to open a new connection.
void Connection::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  served_ = 0;
}

bool Connection::open(std::string *error) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    *error = std::string("socket: ") + strerror(errno);
    return false;
  }
  int one = 1;
  // Without this, Nagle's algorithm could hold back a small last segment and distort the measured
  // times.
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(port_);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
    *error = std::string("connect: ") + strerror(errno);
    close();
    return false;
  }
  opened_++;
  return true;
}

// The body must be the envelope of the same op, since op selects the response element that counts
// as success. A second attempt sends the identical text, and its result replaces the first.
Response Connection::request(Op op, const std::string &body) {
  bool retry = false;
  Response r = exchange(op, body, &retry);
  if (retry) r = exchange(op, body, &retry);
  return r;
}

Response Connection::exchange(Op op, const std::string &body, bool *retry) {
  Response r;
  const bool reused = fd_ >= 0;
  // Read before *retry is cleared: on the second attempt it is still true, which limits a request
  // to two attempts.
  const bool may_retry = reused && !*retry;
  *retry = false;
  if (!reused && !open(&r.error)) return r;
  // One deadline covers sending and receiving together, so an answer that trickles in cannot renew
  // it.
  const double deadline = now_mono() + timeout_s_;
  char head[256];
  snprintf(head, sizeof head,
           "POST %s HTTP/1.1\r\nHost: 127.0.0.1:%u\r\nContent-Type: application/soap+xml; charset=utf-8\r\n"
           "Content-Length: %zu\r\nConnection: %s\r\n\r\n",
           path_of(op), (unsigned)port_, body.size(), keep_alive_ ? "keep-alive" : "close");
  std::string out = head + body;
  size_t sent = 0;
  while (sent < out.size()) {
    if (wait_fd(fd_, POLLOUT, deadline) <= 0) {
      r.error = "time-out sending";
      close();
      return r;
    }
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the process. send() may take only part of the data, hence the loop.
    ssize_t n = send(fd_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (may_retry) *retry = true;
      r.error = std::string("send: ") + strerror(errno);
      close();
      return r;
    }
    sent += (size_t)n;
  }
  std::string in;
  size_t body_at = std::string::npos;
  long length = -1;
  bool chunked = false;
  std::string decoded;
  for (;;) {
    // Tested before waiting, because the body may have come with the head. With body_at 124 and a
    // length of 300, the answer is complete at 424 bytes.
    if (body_at != std::string::npos) {
      if (length >= 0 && in.size() - body_at >= (size_t)length) {
        decoded = in.substr(body_at, length);
        break;
      }
      if (chunked) {
        bool bad = false;
        if (dechunk(in.substr(body_at), &decoded, &bad)) break;
        if (bad) {
          r.error = "malformed chunked answer";
          close();
          return r;
        }
      }
    }
    int w = wait_fd(fd_, POLLIN, deadline);
    if (w <= 0) {
      r.error = "time-out waiting for the answer";
      close();
      return r;
    }
    char buf[16384];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (in.empty() && may_retry) *retry = true;  // let go between requests
      // With neither a length nor chunks, the close is the only mark of the body's end, so here it
      // completes the answer.
      if (body_at != std::string::npos && length < 0 && !chunked) {
        decoded = in.substr(body_at);  // an answer delimited by the close
        r.server_closes = true;
        break;
      }
      r.error = in.empty() ? "closed before an answer" : "closed in the middle of the answer";
      close();
      return r;
    }
    in.append(buf, (size_t)n);
    // The limit counts everything received, head and chunk framing included.
    if (in.size() > kMaxResponse) {
      r.error = "answer too large";
      close();
      return r;
    }
    if (body_at == std::string::npos) {
      size_t end = in.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      body_at = end + 4;
      // Keeps the last header's line break, which header_value() needs to find the end of that
      // value.
      std::string h = in.substr(0, end + 2);
      // The minor version is read but not counted, so 1 means that the status was found.
      if (sscanf(h.c_str(), "HTTP/1.%*d %d", &r.status) != 1) {
        r.error = "no HTTP status line";
        close();
        return r;
      }
      std::string v;
      if (header_value(h, "Content-Length", &v)) length = strtol(v.c_str(), nullptr, 10);
      if (header_value(h, "Transfer-Encoding", &v) && strcasestr(v.c_str(), "chunked")) chunked = true;
      if (header_value(h, "Connection", &v) && strcasestr(v.c_str(), "close")) r.server_closes = true;
      // HTTP/1.0 closes after an answer unless keep-alive is stated, the reverse of HTTP/1.1.
      if (strncmp(h.c_str(), "HTTP/1.0", 8) == 0 &&
          !(header_value(h, "Connection", &v) && strcasestr(v.c_str(), "keep-alive")))
        r.server_closes = true;
    }
  }
  // Counted only for a complete answer, whatever its status. The failures above close the
  // connection, so no remainder of a broken answer is read as the next one.
  if (reused) reused_++;
  served_++;
  if (r.server_closes || !keep_alive_) close();
  if (r.status != 200) {
    r.error = "HTTP " + std::to_string(r.status);
  } else if (decoded.find(":Fault>") != std::string::npos || decoded.find("<Fault>") != std::string::npos) {
    r.error = "SOAP fault";
  } else if (decoded.find(response_element(op)) == std::string::npos) {
    r.error = std::string("no ") + response_element(op) + " in the answer";
  } else {
    r.ok = true;
  }
  if (!r.ok && r.status != 0) {
    // The fault's reason, for the report (short, from our own server).
    size_t t = decoded.find(":Text");
    if (t != std::string::npos) {
      size_t gt = decoded.find('>', t), lt = decoded.find('<', gt);
      if (gt != std::string::npos && lt != std::string::npos && lt - gt < 200)
        r.error += ": " + decoded.substr(gt + 1, lt - gt - 1);
    }
  }
  return r;
}

}  // namespace sbench
