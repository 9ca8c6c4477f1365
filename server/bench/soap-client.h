// A small SOAP 1.2 client over HTTP/1.1 on loopback, for the server's load
// tool and benchmark: the Imaging requests as ONVIF clients send them, with a
// WS-Security UsernameToken (PasswordDigest, a fresh nonce each request),
// over a kept-alive connection when the server keeps it.  It links no gSOAP:
// it is our own code, talking to the server process over a socket.
//
// SPDX-License-Identifier: MIT
#ifndef LUMO_SERVER_BENCH_SOAP_CLIENT_H
#define LUMO_SERVER_BENCH_SOAP_CLIENT_H

#include <stdint.h>

#include <string>

namespace sbench {

// The requests the load sends.  kSet writes Brightness, alternating between
// two values inside the simulator's range.
enum class Op { kGet, kOptions, kSet };
const char *op_name(Op op);

struct Credentials {
  std::string user, password;  // empty user: no Security header
};

// Reads the first "user:password" line of a users file (the server's
// format); false with a message when there is none.
bool read_credentials(const char *path, Credentials *out, std::string *error);

// The SOAP envelope of one request; with credentials, a Security header whose
// nonce is new (16 random bytes) and whose Created is now.
std::string envelope(Op op, const Credentials &cred, int flip);

struct Response {
  int status = 0;          // HTTP status, 0 when none came
  bool ok = false;         // 200 and the operation's response element, no fault
  bool server_closes = false;  // the server said Connection: close, or closed
  std::string error;       // why not ok (connect, time-out, status, fault)
};

// One client connection to 127.0.0.1:port.  request() reuses the
// connection while the server keeps it alive; when a reused connection turns
// out closed before any answer byte (the server let it go between requests),
// the request is sent once more on a new one, as HTTP clients do.
class Connection {
 public:
  Connection(uint16_t port, double timeout_s, bool keep_alive);
  ~Connection();
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  Response request(Op op, const std::string &body);
  void close();
  // Requests answered on a connection that had served one already.
  uint64_t reused() const { return reused_; }
  // New connections opened.
  uint64_t opened() const { return opened_; }

 private:
  bool open(std::string *error);
  Response exchange(Op op, const std::string &body, bool *retry);

  uint16_t port_;
  double timeout_s_;
  bool keep_alive_;
  int fd_ = -1;
  int served_ = 0;  // answers on the current connection
  uint64_t reused_ = 0, opened_ = 0;
};

// Parses "http://127.0.0.1:PORT/..." (the server's READY line); loopback
// only: any other host is refused.  0 when not such a URL.
uint16_t loopback_port(const char *url);

double now_mono();  // CLOCK_MONOTONIC, seconds
double now_real();  // CLOCK_REALTIME, seconds (to match event stamps of scripts)

}  // namespace sbench

#endif
