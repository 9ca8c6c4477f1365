// lumo-server-bench: lumo-onvif-server end to end, from a client of our own
// over loopback, against the bare GDBus calls of lumo-bench.
//
// It starts a private bus (scripts/private-bus.sh) with the simulator, and
// two servers on it: one with a users file (mode 0600, a random password)
// and one with --no-auth.  Sections, each interleaved (a new random order
// every round; the seed is printed, --seed repeats it):
//   latency     warm GetImagingSettings with a UsernameToken digest (a fresh
//               nonce each request) over a kept-alive connection, when the
//               server keeps it (else a new connection each request, and the
//               report says so), against the bare two GetAll calls
//   auth        the server's authentication check against the tokens held
//               (lumo-auth-bench, run as a program and its report read)
//   throughput  1, 4, 8 and 16 clients, with and without authentication;
//               then, once the authenticated server has served 30,000
//               requests, 8 clients of each again and their ratio
//   first       the first request after a server start against the median
//               of the next twenty (each on a new connection)
// Writes DIR/server-bench.csv (the columns of lumo-bench's bench.csv) and
// DIR/server-bench.txt; server/bench/server-bench.gp draws the CSV.
//
// It links no gSOAP (MIT): the servers are separate processes.
//
// SPDX-License-Identifier: MIT
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "launcher.h"
#include "requests.h"
#include "soap-client.h"
#include "stats.h"

namespace {

using sbench::Op;

// The values here are the defaults of a full run. main() replaces some of them for a quick pass
// first, then with the options given, and checks the upper bounds before anything starts.
// auth_rounds and auth_held have no option in main().
struct Config {
  int rounds = 1000;          // latency rounds
  double window = 0.5;        // seconds of one throughput window
  int repeats = 10;           // throughput rounds
  int held = 30000;           // authenticated requests before the last comparison
  int starts = 5;             // server starts for the first request
  int auth_rounds = 50;       // lumo-auth-bench --rounds
  int auth_held = 100000;     // lumo-auth-bench --held
  // Also makes auth_check() pass --quick to lumo-auth-bench, in which case auth_rounds and
  // auth_held are not used.
  bool quick = false;
  guint32 seed = 0;
  std::string out = ".";
  std::string server = LUMO_SERVER_PATH;
  std::string auth_bench = LUMO_AUTH_BENCH_PATH;
  std::string sim = LUMO_SIM_PATH;
  std::string profile = LUMO_SIM_PROFILE;
};

// Collects both outputs in memory: row() adds to the CSV, say() to the text. Nothing reaches the
// disk until write(), which main() calls after the last section, so a run that ends in die()
// leaves the output files of an earlier run as they were.
class Report {
 public:
  // The fields are joined with commas and not quoted, so no argument may hold a comma or a line
  // break. The order must match the heading in write(); the profile column is the constant
  // "shipped".
  void row(const char *section, const char *operation, const char *side, size_t entries, int threads,
           const std::string &run, const char *statistic, double value, const char *unit) {
    // A ratio over a zero median is infinite or not a number. Such a row is left out, so that a
    // reader of the CSV meets only finite numbers.
    if (!std::isfinite(value)) return;
    char num[64];
    // Six significant digits: 1234.5678 is written as 1234.57, and 1234567 as 1.23457e+06.
    g_snprintf(num, sizeof num, "%.6g", value);
    csv_ += std::string(section) + "," + operation + "," + side + ",shipped," + std::to_string(entries) + "," +
            std::to_string(threads) + "," + run + "," + statistic + "," + num + "," + unit + "\n";
  }
  void say(const char *fmt, ...) G_GNUC_PRINTF(2, 3) {
    va_list ap;
    va_start(ap, fmt);
    g_autofree char *line = g_strdup_vprintf(fmt, ap);
    va_end(ap);
    fputs(line, stdout);
    // Flushed at once, so that progress shows during a long run even when stdout is a pipe or a
    // file.
    fflush(stdout);
    text_ += line;
  }
  bool write(const std::string &dir, std::string *error) const {
    g_autoptr(GError) err = nullptr;
    const std::string csv = "section,operation,side,profile,entries,threads,run,statistic,value,unit\n" + csv_;
    // The CSV comes first. If it fails, the text file is not attempted; if only the text file
    // fails, the new CSV stays. Either way the caller gets the GLib message in *error.
    if (!g_file_set_contents((dir + "/server-bench.csv").c_str(), csv.c_str(), -1, &err) ||
        !g_file_set_contents((dir + "/server-bench.txt").c_str(), text_.c_str(), -1, &err)) {
      *error = err->message;
      return false;
    }
    return true;
  }

 private:
  std::string csv_, text_;
};

// A lumo-onvif-server process on 127.0.0.1, port chosen by the kernel.
class Server {
 public:
  ~Server() { stop(); }
  // Spawns the server and waits for its first output line, which gives the port. An empty users
  // path means --no-auth. On a failure after the spawn pid_ stays set, so stop() or the destructor
  // can still end the child.
  bool start(const Config &cfg, const std::string &bus, const std::string &users, std::string *error) {
    std::vector<std::string> args = {cfg.server, "--listen", "127.0.0.1:0", "--bus-address", bus};
    if (users.empty()) {
      args.push_back("--no-auth");
    } else {
      args.push_back("--users");
      args.push_back(users);
    }
    // argv borrows the character buffers of args, so args must not change from here until the
    // spawn. The list ends with a null pointer, as exec needs.
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out = -1;
    g_autoptr(GError) err = nullptr;
    // Its log (a line per request) is not wanted here.
    if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr,
                                  GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                                  nullptr, &pid_, nullptr, &out, nullptr, &err)) {
      *error = err->message;
      return false;
    }
    std::string line;
    // One deadline of 30 s covers the whole line, not each byte, so a server that prints slowly
    // cannot stretch the wait.
    const double deadline = sbench::now_mono() + 30;
    while (line.empty() || line.back() != '\n') {
      struct pollfd p = {out, POLLIN, 0};
      double left = deadline - sbench::now_mono();
      char c;
      // One byte per read, so that each read follows a poll that reported the pipe ready and does
      // not block. The added 1 makes up for the cast rounding down: with 0.0004 s left the
      // time-out is 1 ms instead of 0. End of file, when the child exits early, makes read return
      // 0 and ends the wait as a failure.
      if (left <= 0 || poll(&p, 1, (int)(left * 1000) + 1) <= 0 || read(out, &c, 1) != 1) {
        close(out);
        *error = "lumo-onvif-server printed no READY line";
        return false;
      }
      line += c;
    }
    close(out);
    // The text after the six characters of "READY " is handed on as the URL. Port 0 serves as the
    // mark of failure, both for a line without that prefix and for a URL that yields no port.
    port_ = line.rfind("READY ", 0) == 0 ? sbench::loopback_port(line.c_str() + 6) : 0;
    if (port_ == 0) {
      *error = "lumo-onvif-server: unexpected first line " + line;
      return false;
    }
    return true;
  }
  // Asks with SIGTERM, then looks every 100 ms up to 100 times, about 10 s in all, before it falls
  // back to SIGKILL and a blocking wait. Reaping here is what G_SPAWN_DO_NOT_REAP_CHILD in start()
  // makes possible. pid_ returns to 0, so a second call, such as the destructor's, does nothing.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100; i++) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = 0;
        return;
      }
      g_usleep(100000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  uint16_t port() const { return port_; }

 private:
  GPid pid_ = 0;
  uint16_t port_ = 0;
};

// Everything the run starts. The order of the members matters: destruction goes backwards, so the
// two servers stop before the simulator, and the simulator before the bus they use.
struct Camera {
  bench::PrivateBus bus;
  bench::Simulator sim;
  bench::Target target;
  std::string users;
  sbench::Credentials cred;
  Server auth, open;
};
// Lets die() reach the processes of the run. It is set once main() has its Camera and cleared
// before that local goes away.
Camera *active = nullptr;

// exit() does not run the destructors of main()'s locals, so the Camera is taken down by hand
// here, servers first and bus last. The users file goes too, as it holds a password. Call it from
// the main thread only: the workers of window() hand their error back instead.
[[noreturn]] void die(const std::string &message) {
  fprintf(stderr, "lumo-server-bench: %s\n", message.c_str());
  if (active) {
    active->auth.stop();
    active->open.stop();
    active->sim.stop();
    active->bus.stop();
    if (!active->users.empty()) g_unlink(active->users.c_str());
  }
  exit(1);
}

double since_us(double t0) { return (sbench::now_mono() - t0) * 1e6; }

// One GetImagingSettings; dies on a failure (a benchmark of failures is no
// benchmark).
double timed_get(sbench::Connection *c, const sbench::Credentials &cred) {
  // The envelope is built before the clock starts, so the client's work on it is not part of the
  // latency.
  std::string body = sbench::envelope(Op::kGet, cred, 0);
  double t0 = sbench::now_mono();
  sbench::Response r = c->request(Op::kGet, body);
  double us = since_us(t0);
  if (!r.ok) die("GetImagingSettings failed: " + r.error);
  return us;
}

// ---------------------------------------------------------------- latency
// The bare calls are timed twice: alone in their turn (the figure the ratio
// is against), and right after another run of them, which shows what a bus,
// a simulator and a thread that were idle the instant before cost.

void latency(Report *rep, const Config &cfg, Camera *cam, std::mt19937 *rng) {
  // Does the server keep a connection alive?  Two requests on one.
  sbench::Connection probe(cam->auth.port(), 10, true);
  timed_get(&probe, cam->cred);
  timed_get(&probe, cam->cred);
  const bool kept = probe.reused() > 0;
  rep->say("== latency: warm GetImagingSettings, authenticated (a fresh nonce each request), %s, against the bare "
           "two GetAll calls; %d rounds\n",
           kept ? "over one kept-alive connection"
                : "a NEW CONNECTION PER REQUEST (the server does not keep connections alive)",
           cfg.rounds);
  rep->row("connection", "settings", "server", cam->target.legacy_entries, 1, "all", "kept_alive", kept, "bool");
  sbench::Connection auth(cam->auth.port(), 10, kept), open(cam->open.port(), 10, kept);
  bench::Requests rq(cam->target);
  const sbench::Credentials none;
  std::vector<double> s_auth, s_open, s_bare, s_bare_again, ratios;
  const int warm = std::max(5, cfg.rounds / 20);
  for (int r = -warm; r < cfg.rounds; r++) {
    int order[4] = {0, 1, 2, 3};
    std::shuffle(order, order + 4, *rng);
    double t[4];
    for (int k : order) {
      if (k == 3) {
        // The same bare calls right after another run of them: the bus, the
        // simulator and this thread busy the instant before, as in
        // lumo-bench's back-to-back rounds.
        if (!rq.bare_settings()) die("the bare GetAll calls failed");
        double t0 = sbench::now_mono();
        if (!rq.bare_settings()) die("the bare GetAll calls failed");
        t[3] = since_us(t0);
      }
      if (k == 0) t[0] = timed_get(&auth, cam->cred);
      if (k == 1) t[1] = timed_get(&open, none);
      if (k == 2) {
        double t0 = sbench::now_mono();
        if (!rq.bare_settings()) die("the bare GetAll calls failed");
        t[2] = since_us(t0);
      }
    }
    if (r < 0) continue;
    s_auth.push_back(t[0]);
    s_open.push_back(t[1]);
    s_bare.push_back(t[2]);
    s_bare_again.push_back(t[3]);
    ratios.push_back(t[0] / t[2]);
  }
  const size_t n = cam->target.legacy_entries;
  const struct {
    const char *side, *name;
    const std::vector<double> &v;
  } rows[] = {{"server", "server, authenticated", s_auth},
              {"server-noauth", "server, --no-auth", s_open},
              {"bare", "bare GetAll calls", s_bare},
              {"bare-back-to-back", "bare, right after bare", s_bare_again}};
  rep->say("%-24s %12s %12s\n", "", "median us", "p99 us");
  for (const auto &row : rows) {
    double m = bench::median(row.v), p99 = bench::quantile(row.v, 0.99);
    rep->say("%-24s %12.1f %12.1f\n", row.name, m, p99);
    rep->row("latency", "settings", row.side, n, 1, "all", "median", m, "us");
    rep->row("latency", "settings", row.side, n, 1, "all", "p99", p99, "us");
  }
  const double ratio = bench::median(s_auth) / bench::median(s_bare);
  const bench::Interval ci = bench::median_interval(ratios);
  rep->say("authenticated server / bare: %.3f (ratio of medians; per-round median %.3f, 95 %% interval %.3f..%.3f; "
           "goal <= 1.20)\n",
           ratio, bench::median(ratios), ci.low, ci.high);
  rep->row("latency", "settings", "ratio", n, 1, "all", "ratio_of_medians", ratio, "ratio");
  rep->row("latency", "settings", "ratio", n, 1, "all", "median_of_ratios", bench::median(ratios), "ratio");
  rep->row("latency", "settings", "ratio", n, 1, "all", "ci_low", ci.low, "ratio");
  rep->row("latency", "settings", "ratio", n, 1, "all", "ci_high", ci.high, "ratio");
}

// ---------------------------------------------------------------- throughput

std::atomic<uint64_t> auth_served{0};

// Requests per second of `clients` clients, each on its own connection, for
// one window.
double window(const Camera &cam, bool with_auth, int clients, double seconds) {
  const sbench::Credentials none;
  // A reference to one of two objects that both outlive the threads, since all of them are joined
  // before this function returns.
  const sbench::Credentials &cred = with_auth ? cam.cred : none;
  const uint16_t port = with_auth ? cam.auth.port() : cam.open.port();
  std::atomic<uint64_t> done{0};
  std::atomic<bool> failed{false};
  std::string why;
  std::vector<std::thread> threads;
  // One deadline for all clients, fixed before the first thread starts, so starting the threads
  // takes its time out of the window. A client checks it only between requests.
  const double end = sbench::now_mono() + seconds;
  for (int c = 0; c < clients; c++) {
    threads.emplace_back([&] {
      sbench::Connection conn(port, 10, true);
      while (sbench::now_mono() < end && !failed) {
        // Unlike in timed_get(), the envelope is made inside the measured time, for both servers,
        // so the rates include that work of the client.
        sbench::Response r = conn.request(Op::kGet, sbench::envelope(Op::kGet, cred, 0));
        if (!r.ok) {
          // exchange() lets only the first failing thread write the string, so it needs no lock.
          // The main thread reads it after the joins. The other clients see the flag before their
          // next request and stop.
          if (!failed.exchange(true)) why = r.error;
          return;
        }
        done++;
      }
    });
  }
  for (auto &t : threads) t.join();
  if (failed) die("GetImagingSettings failed under load: " + why);
  if (with_auth) auth_served += done;
  return (double)done / seconds;
}

// One setting to measure, with one rate for each round run so far.
struct Phase {
  bool auth;
  int clients;
  std::vector<double> rates;
};

// Each round measures every phase exactly once and appends one rate to it. So rates[i] of every
// phase comes from round i, whatever the shuffled order was, and throughput() may pair them by
// index.
void run_phases(std::vector<Phase> *phases, const Camera &cam, const Config &cfg, std::mt19937 *rng) {
  std::vector<size_t> order(phases->size());
  for (int r = 0; r < cfg.repeats; r++) {
    for (size_t i = 0; i < order.size(); i++) order[i] = i;
    std::shuffle(order.begin(), order.end(), *rng);
    for (size_t i : order) (*phases)[i].rates.push_back(window(cam, (*phases)[i].auth, (*phases)[i].clients, cfg.window));
  }
}

void throughput(Report *rep, const Config &cfg, Camera *cam, std::mt19937 *rng) {
  const size_t n = cam->target.legacy_entries;
  std::vector<Phase> phases;
  // The authenticated phase is pushed first for each client count. The table loop below relies on
  // this: phase i is authenticated, and phase i + 1 is the same count without authentication.
  for (int c : {1, 4, 8, 16})
    for (bool a : {true, false}) phases.push_back({a, c, {}});
  rep->say("== throughput: GetImagingSettings, kept-alive connections where the server keeps them; %d rounds of "
           "%.2f s windows\n",
           cfg.repeats, cfg.window);
  run_phases(&phases, *cam, cfg, rng);
  rep->say("%-8s %16s %16s %8s\n", "clients", "authenticated/s", "--no-auth/s", "ratio");
  for (size_t i = 0; i < phases.size(); i += 2) {
    double a = bench::median(phases[i].rates), o = bench::median(phases[i + 1].rates);
    rep->say("%-8d %16.0f %16.0f %8.3f\n", phases[i].clients, a, o, a / o);
    rep->row("throughput", "settings", "server", n, phases[i].clients, "all", "median", a, "req/s");
    rep->row("throughput", "settings", "server-noauth", n, phases[i].clients, "all", "median", o, "req/s");
    rep->row("throughput", "settings", "ratio", n, phases[i].clients, "all", "ratio_of_medians", a / o, "ratio");
  }
  // The replay set filled by a steady authenticated load, then 8 clients of
  // each server again.
  const double fill_end = sbench::now_mono() + 300;
  while (auth_served < (uint64_t)cfg.held && sbench::now_mono() < fill_end) window(*cam, true, 8, 1.0);
  // Read before the last comparison, whose own authenticated windows raise the counter further.
  const uint64_t before = auth_served;
  if (before < (uint64_t)cfg.held) die("the authenticated server did not serve " + std::to_string(cfg.held) +
                                       " requests within 300 s");
  // Twice the rounds: this ratio is the one with a goal.
  std::vector<Phase> last = {{true, 8, {}}, {false, 8, {}}};
  Config twice = cfg;
  twice.repeats = cfg.repeats * 2;
  run_phases(&last, *cam, twice, rng);
  double a = bench::median(last[0].rates), o = bench::median(last[1].rates);
  std::vector<double> per_round;
  // Safe to pair by index because run_phases() gives both phases one rate per round.
  for (size_t i = 0; i < last[0].rates.size(); i++) per_round.push_back(last[0].rates[i] / last[1].rates[i]);
  const double mr = bench::median(per_round);
  rep->say("after %llu authenticated requests (all within the replay window): 8 clients %.0f/s authenticated, "
           "%.0f/s --no-auth, ratio %.3f (per-round median %.3f; goal >= 0.9), %d rounds\n",
           (unsigned long long)before, a, o, a / o, mr, twice.repeats);
  rep->row("throughput", "settings", "ratio", n, 8, "held", "median_of_ratios", mr, "ratio");
  rep->row("throughput", "settings", "server", n, 8, "held", "served_before", (double)before, "requests");
  rep->row("throughput", "settings", "server", n, 8, "held", "median", a, "req/s");
  rep->row("throughput", "settings", "server-noauth", n, 8, "held", "median", o, "req/s");
  rep->row("throughput", "settings", "ratio", n, 8, "held", "ratio_of_medians", a / o, "ratio");
}

// ---------------------------------------------------------------- first request

void first_request(Report *rep, const Config &cfg, Camera *cam) {
  const size_t n = cam->target.legacy_entries;
  std::vector<double> firsts, nexts, ratios;
  // Each start gives one first request, so the number of starts is the sample size. The server is
  // stopped before the next one starts, and these servers are separate from cam->auth and
  // cam->open.
  for (int s = 0; s < cfg.starts; s++) {
    Server srv;
    std::string error;
    if (!srv.start(cfg, cam->bus.address(), cam->users, &error)) die(error);
    std::vector<double> t;
    for (int i = 0; i < 21; i++) {
      sbench::Connection c(srv.port(), 10, false);  // a new connection for each, the first's too
      t.push_back(timed_get(&c, cam->cred));
    }
    srv.stop();
    // Entry 0 is the first request after the start; entries 1 to 20 are the ones it is compared
    // with.
    std::vector<double> rest(t.begin() + 1, t.end());
    firsts.push_back(t[0]);
    nexts.push_back(bench::median(rest));
    ratios.push_back(t[0] / bench::median(rest));
  }
  const double ratio = bench::median(ratios);
  rep->say("== first request: authenticated GetImagingSettings right after READY, on a new connection, against the "
           "median of the next twenty (new connections too); %d server starts\n",
           cfg.starts);
  rep->say("first %.0f us, next twenty %.0f us (medians over the starts); ratio %.3f (median of the starts' ratios; "
           "goal <= 1.5)\n",
           bench::median(firsts), bench::median(nexts), ratio);
  rep->row("first", "settings", "server", n, 1, "all", "first", bench::median(firsts), "us");
  rep->row("first", "settings", "server", n, 1, "all", "next20_median", bench::median(nexts), "us");
  rep->row("first", "settings", "ratio", n, 1, "all", "median_of_ratios", ratio, "ratio");
}

// ---------------------------------------------------------------- auth check

void auth_check(Report *rep, const Config &cfg) {
  std::string held = std::to_string(cfg.auth_held), rounds = std::to_string(cfg.auth_rounds);
  std::vector<const char *> argv = {cfg.auth_bench.c_str()};
  if (cfg.quick) {
    argv.push_back("--quick");
  } else {
    // Only pointers are stored, so held and rounds are named locals that live until the program
    // has run.
    argv.insert(argv.end(), {"--held", held.c_str(), "--rounds", rounds.c_str()});
  }
  argv.push_back(nullptr);
  g_autofree char *out = nullptr;
  int status = 0;
  g_autoptr(GError) err = nullptr;
  if (!g_spawn_sync(nullptr, const_cast<char **>(argv.data()), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out,
                    nullptr, &status, &err))
    die(err->message);
  // A child ended by a signal has no exit status to read, so WIFEXITED is tested first. The
  // message carries the raw wait status, which covers both cases.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("lumo-auth-bench failed (wait status " + std::to_string(status) + ")");
  // Its rows: a name, then median, p90 and ratio; and "N = <held>".
  const struct {
    const char *prefix, *side;
    bool held;
  } kinds[] = {{"none ", "empty", false}, {"N, below the bound", "held", true}, {"N, at the bound", "bound", true}};
  long n = -1;
  const char *np = strstr(out, "N = ");
  if (np) n = strtol(np + 4, nullptr, 10);
  // Zero also stands for text that strtol could not read, so a missing, unreadable or zero count
  // ends the run here.
  if (n <= 0) die("lumo-auth-bench: no \"N = \" in its report");
  rep->say("== authentication check (lumo-auth-bench: UsernameToken digest and replay set, tokens held as a "
           "steady load leaves them)\n");
  int found = 0;
  g_auto(GStrv) lines = g_strsplit(out, "\n", -1);
  for (char **l = lines; *l; l++) {
    for (const auto &k : kinds) {
      if (strncmp(*l, k.prefix, strlen(k.prefix)) != 0) continue;
      double median, p90, ratio;
      // The numbers are read from a fixed column because the name before them contains spaces and
      // commas. A change to the column width in the report of lumo-auth-bench must be made here
      // too. Lines under 35 characters are refused before sscanf looks at the tail.
      const char *tail = *l + 34;  // the name's column
      if (strlen(*l) < 35 || sscanf(tail, "%lf %lf %lf", &median, &p90, &ratio) != 3)
        die(std::string("lumo-auth-bench: unreadable row: ") + *l);
      rep->say("%s\n", *l);
      const size_t held_n = k.held ? (size_t)n : 0;
      rep->row("auth", "check", k.side, held_n, 1, "all", "median", median, "us");
      rep->row("auth", "check", k.side, held_n, 1, "all", "p90", p90, "us");
      rep->row("auth", "check", k.side, held_n, 1, "all", "ratio_to_empty", ratio, "ratio");
      found++;
    }
  }
  // Three matches are expected, one for each kind. Any other total means the report changed its
  // form, and a partial result is not accepted.
  if (found != 3) die("lumo-auth-bench: its report lacks a row");
  rep->say("N = %ld tokens held (goal: median <= 50 us at 100,000)\n", n);
}

}  // namespace

int main(int argc, char **argv) {
  Config cfg;
  gboolean quick = FALSE;
  gint64 seed = 0;
  g_autofree char *out = nullptr, *server = nullptr, *auth_bench = nullptr;
  // -1 means the option was not given, which lets an explicit value win over the quick pass:
  // --quick --rounds 200 runs 200 latency rounds and keeps the other quick values.
  gint rounds = -1, repeats = -1, held = -1, starts = -1;
  double win = -1;
  GOptionEntry entries[] = {
      {"quick", 0, 0, G_OPTION_ARG_NONE, &quick, "A short pass (for the smoke test)", nullptr},
      {"out", 'o', 0, G_OPTION_ARG_FILENAME, &out, "Directory for server-bench.csv and .txt (default .)", "DIR"},
      {"seed", 0, 0, G_OPTION_ARG_INT64, &seed, "Seed of the random orders (default: from the clock)", "N"},
      {"rounds", 0, 0, G_OPTION_ARG_INT, &rounds, "Latency rounds (default 1000)", "N"},
      {"repeats", 0, 0, G_OPTION_ARG_INT, &repeats, "Throughput rounds (default 10)", "N"},
      {"window", 0, 0, G_OPTION_ARG_DOUBLE, &win, "Seconds of a throughput window (default 0.5)", "S"},
      {"held", 0, 0, G_OPTION_ARG_INT, &held, "Authenticated requests before the last comparison (default 30000)",
       "N"},
      {"starts", 0, 0, G_OPTION_ARG_INT, &starts, "Server starts for the first request (default 5)", "N"},
      {"server", 0, 0, G_OPTION_ARG_FILENAME, &server, "lumo-onvif-server to run", "PATH"},
      {"auth-bench", 0, 0, G_OPTION_ARG_FILENAME, &auth_bench, "lumo-auth-bench to run", "PATH"},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};
  g_autoptr(GOptionContext) context = g_option_context_new("- lumo-onvif-server end to end");
  g_option_context_add_main_entries(context, entries, nullptr);
  g_autoptr(GError) error = nullptr;
  if (!g_option_context_parse(context, &argc, &argv, &error)) {
    fprintf(stderr, "lumo-server-bench: %s\n", error->message);
    return 2;
  }
  if (quick) {
    cfg.quick = true;
    cfg.rounds = 30, cfg.repeats = 1, cfg.window = 0.1, cfg.held = 300, cfg.starts = 1;
  }
  if (rounds > 0) cfg.rounds = rounds;
  if (repeats > 0) cfg.repeats = repeats;
  if (win > 0) cfg.window = win;
  // Zero is accepted here, unlike for the options around it: it asks for no filling before the
  // last comparison.
  if (held >= 0) cfg.held = held;
  if (starts > 0) cfg.starts = starts;
  if (out) cfg.out = out;
  if (server) cfg.server = server;
  if (auth_bench) cfg.auth_bench = auth_bench;
  if (cfg.rounds > 100000 || cfg.repeats > 1000 || cfg.window > 60 || cfg.held > 1000000 || cfg.starts > 100) {
    fprintf(stderr, "lumo-server-bench: bounds: --rounds 100000, --repeats 1000, --window 60, --held 1000000, "
                    "--starts 100\n");
    return 2;
  }
  // The clock gives 1 to 1,000,000,000. The added 1 keeps the seed off 0, which on the command
  // line counts as not given, so the printed seed can be passed back to --seed.
  cfg.seed = seed > 0 ? (guint32)seed : (guint32)(g_get_real_time() % 1000000000) + 1;
  // Writing to a connection the server has closed must come back as an error, not end this process
  // before die() can clean up.
  signal(SIGPIPE, SIG_IGN);

  Report rep;
  const double t0 = sbench::now_mono();
  rep.say("lumo-server-bench: seed %u%s\n", cfg.seed, cfg.quick ? " (quick pass)" : "");
  std::mt19937 rng(cfg.seed);
  Camera cam;
  active = &cam;
  std::string problem;
  if (!cam.bus.start(&problem)) die(problem);
  // Must come before anything here connects to the system bus, since GLib takes the address from
  // this variable at that moment. Otherwise the run could reach the machine's real system bus.
  g_setenv("DBUS_SYSTEM_BUS_ADDRESS", cam.bus.address().c_str(), TRUE);
  if (!cam.sim.start(cfg.sim, cam.bus.address(), cfg.profile, &problem)) die(problem);
  if (!bench::prepare_target(&cam.target, &problem)) die(problem);
  // GDBus ends the process by default when a shared bus connection closes. The private bus is
  // stopped during clean-up, so that must not take the benchmark down with it.
  g_dbus_connection_set_exit_on_close(cam.target.conn, FALSE);

  // The users file: mode 0600 from its creation, a random password.
  guint8 raw[18];
  for (auto &b : raw) b = (guint8)g_random_int_range(0, 256);
  g_autofree char *pw = g_base64_encode(raw, sizeof raw);
  for (char *p = pw; *p; p++)
    if (*p == '+' || *p == '/' || *p == '=') *p = 'x';
  // Set before the file is created, so that die() also removes a file that was only partly
  // written.
  cam.users = cam.bus.dir() + "/users";
  // O_EXCL refuses a file that already exists, whose mode the 0600 given here would not change.
  int fd = open(cam.users.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  std::string line = std::string("bench:") + pw + "\n";
  if (fd < 0 || write(fd, line.data(), line.size()) != (ssize_t)line.size() || close(fd) != 0)
    die("cannot write the users file " + cam.users);
  cam.cred.user = "bench";
  cam.cred.password = pw;

  // The first request comes before any other load on the bus from a server.
  first_request(&rep, cfg, &cam);
  if (!cam.auth.start(cfg, cam.bus.address(), cam.users, &problem)) die(problem);
  // The empty users path selects --no-auth. Both servers stay up through the next sections, so
  // each comparison runs against the same two processes.
  if (!cam.open.start(cfg, cam.bus.address(), "", &problem)) die(problem);
  latency(&rep, cfg, &cam, &rng);
  throughput(&rep, cfg, &cam, &rng);
  auth_check(&rep, cfg);
  cam.auth.stop();
  cam.open.stop();
  g_unlink(cam.users.c_str());
  // An empty name tells die() that the file is already gone, in case writing the report fails
  // below.
  cam.users.clear();
  rep.say("done in %.1f s\n", sbench::now_mono() - t0);
  if (g_mkdir_with_parents(cfg.out.c_str(), 0755) != 0) die("cannot make " + cfg.out + ": " + g_strerror(errno));
  if (!rep.write(cfg.out, &problem)) die(problem);
  active = nullptr;
  return 0;
}
