// lumo-server-load: a bounded load on lumo-onvif-server, for the soak and
// chaos runs (scripts/soak.sh, scripts/chaos.sh).
//
//   lumo-server-load --url URL [--users FILE | --no-auth] [--clients N]
//                    [--seconds S] [--max-requests N] [--mix get,options,set]
//                    [--timeout S] [--events FILE] [--seed N]
//
// N clients, each on its own kept-alive connection, send requests of the mix
// in random order until S seconds have passed or N requests were sent in
// all, whichever comes first.  Without --events every failed request is a
// fault.  With --events FILE (lines "kill T" and "ready T", T in seconds of
// the real-time clock, written by the chaos run when it kills a daemon and
// when the daemon is back), a failure is allowed only for a request in
// flight between a kill and 1 s after the next ready; every restart must
// see a request served within 1 s of its ready.  A request that reaches the
// time-out counts as hung, always a fault.  Prints a summary; exit status 0
// when every criterion held, 1 when one failed, 2 on a usage error.
//
// SPDX-License-Identifier: MIT
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>

#include "soap-client.h"

using sbench::Op;

namespace {

constexpr double kGrace = 1.0;  // the time a restart may take to serve again

struct Record {
  double start, end;  // real time
  Op op;
  bool ok, hung;
  std::string error;  // failures only
};

struct Window {
  double kill, ready;  // ready < 0: never came back within the run
};

std::vector<Window> read_events(const char *path, std::string *error) {
  std::vector<Window> w;
  FILE *f = fopen(path, "r");
  if (!f) {
    *error = std::string(path) + ": " + strerror(errno);
    return w;
  }
  char word[16];
  double t;
  while (fscanf(f, "%15s %lf", word, &t) == 2) {
    if (strcmp(word, "kill") == 0) {
      if (w.empty() || w.back().ready >= 0) w.push_back({t, -1});
    } else if (strcmp(word, "ready") == 0 && !w.empty() && w.back().ready < 0) {
      w.back().ready = t;
    }
  }
  fclose(f);
  return w;
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[(size_t)(q * (v.size() - 1))];
}

}  // namespace

int main(int argc, char **argv) {
  g_autofree char *url = nullptr, *users = nullptr, *mix = nullptr, *events = nullptr;
  gint clients = 8, seed = 0;
  gint64 max_requests = 2000000;
  double seconds = 60, timeout = 10;
  gboolean no_auth = FALSE;
  GOptionEntry entries[] = {
      {"url", 0, 0, G_OPTION_ARG_STRING, &url, "The server's device URL (its READY line), on 127.0.0.1", "URL"},
      {"users", 0, 0, G_OPTION_ARG_FILENAME, &users, "Credentials: the first user:password line of FILE", "FILE"},
      {"no-auth", 0, 0, G_OPTION_ARG_NONE, &no_auth, "Send no credentials", nullptr},
      {"clients", 0, 0, G_OPTION_ARG_INT, &clients, "Clients, each on its own connection (default 8)", "N"},
      {"seconds", 0, 0, G_OPTION_ARG_DOUBLE, &seconds, "Stop after S seconds (default 60)", "S"},
      {"max-requests", 0, 0, G_OPTION_ARG_INT64, &max_requests, "Stop after N requests in all (default 2000000)",
       "N"},
      {"mix", 0, 0, G_OPTION_ARG_STRING, &mix, "Requests to mix: get,options,set (default all three)", "LIST"},
      {"timeout", 0, 0, G_OPTION_ARG_DOUBLE, &timeout, "A request's time-out: reaching it is a hang (default 10)",
       "S"},
      {"events", 0, 0, G_OPTION_ARG_FILENAME, &events, "Kill and ready times of a chaos run", "FILE"},
      {"seed", 0, 0, G_OPTION_ARG_INT, &seed, "Seed of the request order (default: from the clock)", "N"},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};
  g_autoptr(GOptionContext) context = g_option_context_new("- a bounded load on lumo-onvif-server");
  g_option_context_add_main_entries(context, entries, nullptr);
  g_autoptr(GError) error = nullptr;
  if (!g_option_context_parse(context, &argc, &argv, &error)) {
    fprintf(stderr, "lumo-server-load: %s\n", error->message);
    return 2;
  }
  const uint16_t port = url ? sbench::loopback_port(url) : 0;
  if (port == 0) {
    fprintf(stderr, "lumo-server-load: --url takes http://127.0.0.1:PORT/... (loopback only)\n");
    return 2;
  }
  if (clients < 1 || clients > 256 || seconds <= 0 || seconds > 86400 || max_requests < 1 || timeout <= 0) {
    fprintf(stderr, "lumo-server-load: --clients 1..256, --seconds up to a day, positive bounds\n");
    return 2;
  }
  if (!no_auth == !users) {
    fprintf(stderr, "lumo-server-load: give --users FILE or --no-auth\n");
    return 2;
  }
  sbench::Credentials cred;
  std::string problem;
  if (users && !sbench::read_credentials(users, &cred, &problem)) {
    fprintf(stderr, "lumo-server-load: %s\n", problem.c_str());
    return 2;
  }
  std::vector<Op> ops;
  g_auto(GStrv) words = g_strsplit(mix ? mix : "get,options,set", ",", -1);
  for (char **w = words; *w; w++) {
    if (strcmp(*w, "get") == 0) ops.push_back(Op::kGet);
    else if (strcmp(*w, "options") == 0) ops.push_back(Op::kOptions);
    else if (strcmp(*w, "set") == 0) ops.push_back(Op::kSet);
    else {
      fprintf(stderr, "lumo-server-load: unknown request in --mix: %s\n", *w);
      return 2;
    }
  }
  if (ops.empty()) {
    fprintf(stderr, "lumo-server-load: --mix names no request\n");
    return 2;
  }
  if (seed == 0) seed = (gint)(g_get_real_time() % 1000000) + 1;

  std::atomic<gint64> budget{max_requests};
  const double end = sbench::now_mono() + seconds;
  std::vector<std::vector<Record>> records(clients);
  std::vector<uint64_t> reused(clients), opened(clients);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; c++) {
    threads.emplace_back([&, c] {
      std::mt19937 rng((unsigned)seed + (unsigned)c);
      sbench::Connection conn(port, timeout, true);
      int flip = 0;
      while (sbench::now_mono() < end && budget.fetch_sub(1) > 0) {
        Op op = ops[rng() % ops.size()];
        std::string body = sbench::envelope(op, cred, flip ^= (op == Op::kSet));
        Record r;
        r.op = op;
        r.start = sbench::now_real();
        sbench::Response a = conn.request(op, body);
        r.end = sbench::now_real();
        r.ok = a.ok;
        r.hung = !a.ok && a.error.rfind("time-out", 0) == 0;
        if (!a.ok) r.error = a.error;
        records[c].push_back(std::move(r));
        // After a failure a client pauses a little, as a real one would,
        // so that a daemon down does not turn the load into a spin.
        if (!a.ok) g_usleep(20000);
      }
      reused[c] = conn.reused();
      opened[c] = conn.opened();
    });
  }
  for (auto &t : threads) t.join();

  std::vector<Window> windows;
  if (events) {
    windows = read_events(events, &problem);
    if (!problem.empty()) {
      fprintf(stderr, "lumo-server-load: %s\n", problem.c_str());
      return 1;
    }
  }
  std::vector<Record> all;
  for (auto &v : records)
    for (auto &r : v) all.push_back(std::move(r));
  std::sort(all.begin(), all.end(), [](const Record &a, const Record &b) { return a.start < b.start; });

  uint64_t ok = 0, failed = 0, excused = 0, hung = 0;
  std::map<std::string, uint64_t> reasons;
  std::vector<double> ms;
  double run_end = 0;
  for (const Record &r : all) {
    ms.push_back((r.end - r.start) * 1000);
    run_end = std::max(run_end, r.end);
    if (r.ok) {
      ok++;
      continue;
    }
    failed++;
    hung += r.hung;
    bool in_window = false;
    for (const Window &w : windows) {
      const double until = w.ready < 0 ? 1e300 : w.ready + kGrace;
      if (r.end >= w.kill && r.start <= until) in_window = true;
    }
    if (in_window && !r.hung) {
      excused++;
    } else {
      reasons[std::string(sbench::op_name(r.op)) + ": " + r.error]++;
    }
  }
  // Recovery: from each ready to the end of the first request started after
  // the kill and served.
  double worst_recovery = 0, worst_gap = 0;
  int restarts = 0, unrecovered = 0;
  for (const Window &w : windows) {
    if (w.ready < 0 || w.ready + kGrace > run_end) continue;  // the run ended before it could show
    restarts++;
    double first = -1;
    for (const Record &r : all)
      if (r.ok && r.start >= w.kill) {
        first = r.end;
        break;
      }
    if (first < 0 || first - w.ready > kGrace) unrecovered++;
    if (first >= 0) worst_recovery = std::max(worst_recovery, std::max(0.0, first - w.ready));
    if (first >= 0) worst_gap = std::max(worst_gap, first - w.kill);
  }
  uint64_t total_reused = 0, total_opened = 0;
  for (int c = 0; c < clients; c++) total_reused += reused[c], total_opened += opened[c];

  const uint64_t faults = failed - excused;
  printf("load: %d clients, mix %s, seed %d, %.0f s at most, %lld requests at most, time-out %.1f s\n", clients,
         mix ? mix : "get,options,set", seed, seconds, (long long)max_requests, timeout);
  printf("requests: %zu, served %llu, failed %llu (%llu while a daemon was down, %llu otherwise), hung %llu\n",
         all.size(), (unsigned long long)ok, (unsigned long long)failed, (unsigned long long)excused,
         (unsigned long long)faults, (unsigned long long)hung);
  printf("latency: median %.2f ms, p99 %.2f ms, max %.2f ms\n", quantile(ms, 0.5), quantile(ms, 0.99),
         quantile(ms, 1.0));
  printf("connections: %llu opened, %llu requests on a kept-alive one\n", (unsigned long long)total_opened,
         (unsigned long long)total_reused);
  if (events)
    printf("restarts: %zu kills, %d checked, %d not serving within %.0f s of the restart; slowest back %.3f s "
           "after a restart, %.3f s after a kill\n",
           windows.size(), restarts, unrecovered, kGrace, worst_recovery, worst_gap);
  for (const auto &[why, n] : reasons) printf("  fault: %llu x %s\n", (unsigned long long)n, why.c_str());
  const bool pass = faults == 0 && hung == 0 && unrecovered == 0 && ok > 0;
  printf("load: %s\n", pass ? "ok" : "FAILED");
  return pass ? 0 : 1;
}
