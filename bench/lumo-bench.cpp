// lumo-bench: what a request costs through the library, against the bare
// GDBus calls that carry the same traffic, on a private bus with the
// simulated camera.
//
// Every comparison is interleaved: each round runs every operation once, in
// a new random order, so that drift of the machine (frequency, other load)
// falls on both sides alike.  Reported: medians, p99, the ratio of the
// medians, and the median of the per-round ratios with its 95 % interval.
//
// Sections:
//   latency      GetImagingSettings, GetOptions and a save on the shipped profile
//   throughput   GetImagingSettings with 1, 2, 4, 8 threads through the library,
//                8 bare threads sharing one connection
//   entries      the ratios at generated profiles of 30..1,000 entries per dictionary
//   instructions the library's own work per request (callgrind, calling thread,
//                the host's arena allocator left out)
//
//   lumo-bench [--quick] [--out DIR] [--rounds N] ...   (--help lists all)
// Writes DIR/bench.csv and DIR/bench.txt; bench/plot.gp draws the CSV.
#include <glib.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define LUMO_BENCH_HAVE_CALLGRIND 1
#else
#define LUMO_BENCH_HAVE_CALLGRIND 0
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_TOGGLE_COLLECT
// Without the header the macros do nothing, so measure_instructions() still compiles;
// instructions_section() dies before it starts a child. The cast to void keeps the name variable
// in dump() used.
#define CALLGRIND_DUMP_STATS_AT(name) ((void)(name))
#endif

#include "launcher.h"
#include "lumo-imaging.h"
#include "profiles.h"
#include "requests.h"
#include "stats.h"
#include "tresk-standin.h"

namespace {

using Clock = std::chrono::steady_clock;

// Filled by parse() in three layers: these defaults, then the --quick values, then the options
// given on the command line. After that it is passed around as const.
struct Config {
  int rounds = 1000;
  int entry_rounds = 300;
  int runs = 3;
  // Order matters: make_profiles() returns its paths in this order, and main() prints sizes[i]
  // beside profiles[i].
  std::vector<size_t> sizes = {30, 100, 300, 1000};
  double tp_seconds = 0.25;
  int tp_repeats = 20;
  int iterations = 20;
  bool instructions = true;
  bool quick = false;
  std::string out_dir = ".";
  // A placeholder: parse() replaces it with the given seed or a random one.
  guint32 seed = 0;
  std::string sim = LUMO_SIM_PATH;
  std::string profile = LUMO_SIM_PROFILE;
  std::string valgrind = "valgrind";
  std::string child_dir;  // set in the process that runs under callgrind
};

// ---------------------------------------------------------------- output

class Report {
 public:
  // Joins the fields as they are, without CSV quoting, so no argument may hold a comma or a
  // newline. Values keep six significant digits: 1234567 is written as 1.23457e+06.
  void row(const std::string &section, const std::string &operation, const std::string &side,
           const std::string &profile, size_t entries, int threads, const std::string &run,
           const std::string &statistic, double value, const std::string &unit) {
    // A figure that cannot be computed (an interval of too few samples) is
    // left out rather than written as nan.
    if (!std::isfinite(value)) return;
    char num[64];
    g_snprintf(num, sizeof num, "%.6g", value);
    csv_ += section + "," + operation + "," + side + "," + profile + "," + std::to_string(entries) + "," +
            std::to_string(threads) + "," + run + "," + statistic + "," + num + "," + unit + "\n";
  }
  // Prints the text at once, so that progress shows during a long run, and keeps a copy for
  // bench.txt. The format string is argument 2 for the attribute because `this` counts as argument
  // 1.
  void say(const char *fmt, ...) G_GNUC_PRINTF(2, 3) {
    va_list ap;
    va_start(ap, fmt);
    g_autofree char *line = g_strdup_vprintf(fmt, ap);
    va_end(ap);
    fputs(line, stdout);
    fflush(stdout);
    text_ += line;
  }
  // g_file_set_contents() replaces each file as a whole, so a reader never meets a half-written
  // one. The two writes are separate, though: when the second fails, the new bench.csv is already
  // in place.
  bool write(const std::string &dir, std::string *error) const {
    g_autoptr(GError) err = nullptr;
    const std::string header = "section,operation,side,profile,entries,threads,run,statistic,value,unit\n";
    const std::string csv = header + csv_;
    if (!g_file_set_contents((dir + "/bench.csv").c_str(), csv.c_str(), -1, &err) ||
        !g_file_set_contents((dir + "/bench.txt").c_str(), text_.c_str(), -1, &err)) {
      *error = err->message;
      return false;
    }
    return true;
  }

 private:
  // The rows without their header, which write() puts in front, and the text gathered by say().
  std::string csv_, text_;
};

// Declared ahead because die() needs it and Camera is defined much further down.
void stop_active_camera();

// Reports the failure, stops the bus and the simulator, and exits.
[[noreturn]] void die(const std::string &message) {
  fprintf(stderr, "lumo-bench: %s\n", message.c_str());
  // exit() does not unwind the stack, so the destructors of a Camera local to main() or
  // instructions_child() do not run. Without this call the temporary directory of the bus would
  // stay behind.
  stop_active_camera();
  exit(1);
}

// ---------------------------------------------------------------- interleaved rounds

struct Op {
  // Name used in rows and messages; the library and the bare variant of one request share it, and
  // `side` tells them apart.
  const char *operation;
  const char *side;  // "library" or "bare"
  bool (bench::Requests::*fn)();
};

// The order is fixed by the users of this table: compare() takes entries 2k and 2k+1 as library
// and bare of one pair, and arena_section() picks entries 0 and 2 by index.
const Op kShippedOps[] = {
    {"settings", "library", &bench::Requests::lib_settings}, {"settings", "bare", &bench::Requests::bare_settings},
    {"options", "library", &bench::Requests::lib_options},   {"options", "bare", &bench::Requests::bare_options},
    {"save", "library", &bench::Requests::lib_save},         {"save", "bare", &bench::Requests::bare_save},
};
// The same pairing as above, without the save.
const Op kEntryOps[] = {
    {"settings", "library", &bench::Requests::lib_settings}, {"settings", "bare", &bench::Requests::bare_settings},
    {"options", "library", &bench::Requests::lib_options},   {"options", "bare", &bench::Requests::bare_options},
};

double since_us(Clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// Runs `rounds` rounds (after a few discarded ones) of every op once, in a
// new random order each round.  samples[i][r] is op i's time in round r.
std::vector<std::vector<double>> interleave(bench::Requests *rq, const Op *ops, size_t n_ops, int rounds,
                                            std::mt19937 *rng) {
  // One round in twenty, but at least five, is run and thrown away: 1000 rounds are preceded by
  // 50, 20 rounds by 5.
  const int warmup = std::max(5, rounds / 20);
  std::vector<std::vector<double>> samples(n_ops);
  std::vector<size_t> order(n_ops);
  std::iota(order.begin(), order.end(), 0);
  for (int r = 0; r < warmup + rounds; r++) {
    // Shuffles indices and not the ops themselves, so samples[i] belongs to ops[i] whatever the
    // order of the round.
    std::shuffle(order.begin(), order.end(), *rng);
    for (size_t i : order) {
      const Clock::time_point t0 = Clock::now();
      const bool ok = (rq->*ops[i].fn)();
      const double us = since_us(t0);
      // Called after the clock has been read, so ending the request is not part of the sample. It
      // also comes before the check, so a failed request is ended too.
      rq->end_request();
      if (!ok) die(std::string(ops[i].operation) + " (" + ops[i].side + ") failed");
      // Each op adds exactly one sample per kept round, which lines up index r across ops.
      // pair_stats() relies on that when it divides round by round.
      if (r >= warmup) samples[i].push_back(us);
    }
  }
  return samples;
}

// Statistics of one interleaved run, written as rows and kept for the
// summary over runs.  Ops come in pairs: library, then bare.
struct PairStats {
  // Times are in microseconds. Both ratios are library over bare, so a value above 1 means that
  // the library is slower.
  double lib_median, lib_p99, bare_median, bare_p99, ratio, paired;
  bench::Interval ci;
};

// Works out two ratios that can differ. With library times 12, 20, 30 and bare times 10, 10, 20
// the medians are 20 and 10, so `ratio` is 2.0; the rounds give 1.2, 2.0 and 1.5, so `paired` is
// 1.5. The second compares calls made close together in time and so suffers less from drift. Both
// vectors must list the rounds in the same order.
PairStats pair_stats(const std::vector<double> &lib, const std::vector<double> &bare) {
  PairStats p;
  p.lib_median = bench::median(lib);
  p.lib_p99 = bench::quantile(lib, 0.99);
  p.bare_median = bench::median(bare);
  p.bare_p99 = bench::quantile(bare, 0.99);
  p.ratio = p.lib_median / p.bare_median;
  std::vector<double> per_round;
  for (size_t r = 0; r < lib.size() && r < bare.size(); r++) per_round.push_back(lib[r] / bare[r]);
  p.paired = bench::median(per_round);
  p.ci = bench::median_interval(per_round);
  return p;
}

// Writes one pair in long form, a row per statistic. `run` is the number of a run or "all" for the
// summary; the thread count is fixed at 1 because interleave() issues its requests from one
// thread.
void pair_rows(Report *rep, const char *section, const char *operation, const char *profile, size_t entries,
               const std::string &run, const PairStats &p) {
  rep->row(section, operation, "library", profile, entries, 1, run, "median", p.lib_median, "us");
  rep->row(section, operation, "library", profile, entries, 1, run, "p99", p.lib_p99, "us");
  rep->row(section, operation, "bare", profile, entries, 1, run, "median", p.bare_median, "us");
  rep->row(section, operation, "bare", profile, entries, 1, run, "p99", p.bare_p99, "us");
  rep->row(section, operation, "ratio", profile, entries, 1, run, "ratio_of_medians", p.ratio, "x");
  rep->row(section, operation, "ratio", profile, entries, 1, run, "paired_median", p.paired, "x");
  rep->row(section, operation, "ratio", profile, entries, 1, run, "paired_ci95_low", p.ci.low, "x");
  rep->row(section, operation, "ratio", profile, entries, 1, run, "paired_ci95_high", p.ci.high, "x");
}

// Runs `runs` interleaved runs of ops and reports each run and the median
// of the runs' ratios.
void compare(Report *rep, bench::Requests *rq, const Op *ops, size_t n_ops, int rounds, int runs,
                            const char *section, const char *profile, size_t entries, std::mt19937 *rng) {
  // n_ops has to be even, with the library op first in each pair.
  const size_t n_pairs = n_ops / 2;
  std::vector<std::vector<double>> ratios(n_pairs);
  std::vector<std::vector<double>> lib_all(n_pairs), bare_all(n_pairs);
  for (int run = 1; run <= runs; run++) {
    const auto samples = interleave(rq, ops, n_ops, rounds, rng);
    for (size_t k = 0; k < n_pairs; k++) {
      const PairStats p = pair_stats(samples[2 * k], samples[2 * k + 1]);
      pair_rows(rep, section, ops[2 * k].operation, profile, entries, std::to_string(run), p);
      ratios[k].push_back(p.ratio);
      // The samples of all runs are pooled in the same order on both sides, so round r of a run
      // still faces its own partner. Three runs of 1000 rounds give 3000 pairs.
      lib_all[k].insert(lib_all[k].end(), samples[2 * k].begin(), samples[2 * k].end());
      bare_all[k].insert(bare_all[k].end(), samples[2 * k + 1].begin(), samples[2 * k + 1].end());
      rep->say("  %-9s run %d: library %8.1f us (p99 %8.1f)  bare %8.1f us (p99 %8.1f)  ratio %.3f"
               "  per round %.3f [%.3f, %.3f]\n",
               ops[2 * k].operation, run, p.lib_median, p.lib_p99, p.bare_median, p.bare_p99, p.ratio, p.paired,
               p.ci.low, p.ci.high);
    }
  }
  for (size_t k = 0; k < n_pairs; k++) {
    // Medians, p99 and the per-round figures of the summary come from the pooled samples; the
    // ratio alone is replaced below. Runs with ratios 1.10, 1.30 and 1.15 are summed up as 1.15,
    // so one disturbed run cannot pull the figure far.
    PairStats all = pair_stats(lib_all[k], bare_all[k]);
    const double over_runs = bench::median(ratios[k]);
    // The summary's ratio is the median of the runs' ratios.
    all.ratio = over_runs;
    pair_rows(rep, section, ops[2 * k].operation, profile, entries, "all", all);
    rep->say("  %-9s median of %d runs: ratio %.3f\n", ops[2 * k].operation, runs, over_runs);
  }
}

// What one request leaves in the SOAP arena: bytes and blocks.
void arena_section(Report *rep, const bench::Target &t) {
  // Has its own Requests, so nothing from the latency rounds is counted.
  bench::Requests rq(t);
  rep->say("\narena: what one request allocates in the SOAP arena\n");
  // The library variants of settings and options; the bare calls and the save are not looked at.
  for (const Op &op : {kShippedOps[0], kShippedOps[2]}) {
    if (!(rq.*op.fn)()) die(std::string(op.operation) + " failed");
    guint n = 0;
    // Must come before end_request(), while the blocks of the request can still be listed. The
    // returned array is freed at the end of the loop body; the blocks it describes are not.
    g_autofree TreskAllocation *blocks = tresk_soap_allocations(rq.soap(), &n);
    size_t bytes = 0;
    for (guint i = 0; i < n; i++) bytes += blocks[i].size;
    rq.end_request();
    rep->row("arena", op.operation, "library", "shipped", t.legacy_entries, 1, "all", "bytes",
             static_cast<double>(bytes), "bytes");
    rep->row("arena", op.operation, "library", "shipped", t.legacy_entries, 1, "all", "blocks", n, "blocks");
    rep->say("  %-9s %6zu bytes in %3u blocks\n", op.operation, bytes, n);
  }
}

// ---------------------------------------------------------------- throughput

// Requests per second of GetImagingSettings on `threads` threads at once,
// each bounded by the time window and a request count.
double throughput(const bench::Target &t, bool library, int threads, double seconds) {
  // Bounds a thread by count as well as by time; whichever is reached first ends its loop.
  constexpr long kMaxPerThread = 200000;
  std::vector<std::unique_ptr<bench::Requests>> rqs;
  // One Requests per thread, all built before the first thread starts, so that their construction
  // falls outside the timed window and the threads do not share one. All are made from the same
  // target.
  for (int i = 0; i < threads; i++) rqs.push_back(std::make_unique<bench::Requests>(t));
  // A starting gate: each worker reports in `ready` and spins on `go`, so that the cost of
  // creating threads is not measured and all begin together.
  std::atomic<int> ready{0};
  std::atomic<bool> go{false}, failed{false};
  // Sized once, before the threads start. Each worker writes just its own element, and main reads
  // them after the joins, so no lock is needed.
  std::vector<long> counts(threads, 0);
  std::vector<Clock::time_point> ends(threads);
  // Not atomic, yet shared: it is written before `go` is set and read by the workers after they
  // have seen `go`, which orders the two. Setting `go` first would let a worker compute its
  // deadline from an unset start.
  Clock::time_point start;
  const auto window = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; i++) {
    // The index is captured by value because the loop changes it while the threads run; the rest
    // is captured by reference and outlives them thanks to the joins.
    pool.emplace_back([&, i] {
      bench::Requests &rq = *rqs[i];
      ready++;
      while (!go.load()) std::this_thread::yield();
      const Clock::time_point deadline = start + window;
      long n = 0;
      // The deadline is checked between requests, so the last one may finish after it. That is why
      // the rate is divided by the measured time and not by the window.
      while (n < kMaxPerThread && Clock::now() < deadline) {
        const bool ok = library ? rq.lib_settings() : rq.bare_settings();
        rq.end_request();
        if (!ok) {
          // Stops this thread only; the others run on to their own limit. The failure is reported
          // after the joins, so that die() does not take the camera down under threads still at
          // work.
          failed = true;
          break;
        }
        n++;
      }
      counts[i] = n;
      ends[i] = Clock::now();
    });
  }
  while (ready.load() < threads) std::this_thread::yield();
  start = Clock::now();
  go = true;
  for (std::thread &th : pool) th.join();
  if (failed) die("a request failed in the throughput run");
  // Takes the latest end, so the slowest thread sets the length. Eight threads with 500 requests
  // each, the last ending after 0.26 s, give 4000 / 0.26, or about 15385 requests per second.
  const Clock::time_point end = *std::max_element(ends.begin(), ends.end());
  const double elapsed = std::chrono::duration<double>(end - start).count();
  return static_cast<double>(std::accumulate(counts.begin(), counts.end(), 0L)) / elapsed;
}

void throughput_section(Report *rep, const bench::Target &t, const Config &cfg, std::mt19937 *rng) {
  struct Phase {
    bool library;
    int threads;
  };
  // The bare phase has to stay last: kBare is taken from its position, and the other phases are
  // divided by it.
  const Phase phases[] = {{true, 1}, {true, 2}, {true, 4}, {true, 8}, {false, 8}};
  constexpr size_t kPhases = G_N_ELEMENTS(phases);
  constexpr size_t kBare = kPhases - 1;
  // Rounds of one window per phase, in a new random order each round; the
  // ratio to the bare threads is also taken round by round.
  std::vector<std::vector<double>> rates(kPhases);
  std::vector<size_t> order(kPhases);
  std::iota(order.begin(), order.end(), 0);
  for (int r = 0; r < cfg.tp_repeats; r++) {
    std::shuffle(order.begin(), order.end(), *rng);
    // Whatever the order within round r, the rate of phase p lands in rates[p][r], so the phases
    // can be compared round by round below.
    for (size_t p : order) rates[p].push_back(throughput(t, phases[p].library, phases[p].threads, cfg.tp_seconds));
  }

  // The reference for all library phases, also those with fewer threads. One library thread at
  // 4000 requests/s against 16000 for the eight bare threads shows as 0.25, which is not a
  // per-thread comparison.
  const double bare8 = bench::median(rates[kBare]);
  rep->say("\nthroughput: GetImagingSettings, requests/s (median of %d rounds of %.2f s windows; the bare threads share one connection)\n",
           cfg.tp_repeats, cfg.tp_seconds);
  for (size_t p = 0; p < kPhases; p++) {
    const char *side = phases[p].library ? "library" : "bare";
    const double m = bench::median(rates[p]);
    rep->row("throughput", "settings", side, "shipped", t.legacy_entries, phases[p].threads, "all", "median", m,
             "req/s");
    // The reference gets its median row above but no ratio to itself.
    if (p == kBare) {
      rep->say("  %-7s %d threads %9.0f\n", side, phases[p].threads, m);
      continue;
    }
    std::vector<double> per_round;
    for (size_t r = 0; r < rates[p].size(); r++) per_round.push_back(rates[p][r] / rates[kBare][r]);
    const double paired = bench::median(per_round);
    const bench::Interval ci = bench::median_interval(per_round);
    rep->row("throughput", "settings", "ratio", "shipped", t.legacy_entries, phases[p].threads, "all",
             "ratio_of_medians", m / bare8, "x");
    rep->row("throughput", "settings", "ratio", "shipped", t.legacy_entries, phases[p].threads, "all",
             "paired_median", paired, "x");
    rep->row("throughput", "settings", "ratio", "shipped", t.legacy_entries, phases[p].threads, "all",
             "paired_ci95_low", ci.low, "x");
    rep->row("throughput", "settings", "ratio", "shipped", t.legacy_entries, phases[p].threads, "all",
             "paired_ci95_high", ci.high, "x");
    rep->say("  %-7s %d thread%s %9.0f  %.3f x 8 bare threads, per round %.3f [%.3f, %.3f]\n", side,
             phases[p].threads, phases[p].threads > 1 ? "s" : " ", m, m / bare8, paired, ci.low, ci.high);
  }
}

// ---------------------------------------------------------------- instructions

// The macro keeps the pointer beyond the statement that computes it: the
// name must outlive the request.
void dump(const std::string &name) {
  // The name reaches the dump file as its trigger text, where read_dumps() finds it and learns
  // what was measured.
  const char *text = name.c_str();
  CALLGRIND_DUMP_STATS_AT(text);
}

// One callgrind dump per measured piece, named
// "<profile>:<entries>:<operation>:<side>", each of `iterations` repeats.
void measure_instructions(bench::Requests *rq, const std::string &profile, size_t entries, int iterations) {
  // read_dumps() splits the name at the colons and accepts exactly four parts, so none of them may
  // contain one. "shipped:42:settings:bare" is a valid name.
  auto name = [&](const char *operation, const char *side) {
    return profile + ":" + std::to_string(entries) + ":" + operation + ":" + side;
  };
  // Warm: first calls fill the map, register GLib types and the like.
  for (const Op &op : kShippedOps) {
    if (!(rq->*op.fn)()) die(std::string(op.operation) + " failed under callgrind");
    rq->end_request();
  }

  // Drops what was counted since the last dump, the warm-up included, so that the next dump covers
  // this piece.
  CALLGRIND_ZERO_STATS;
  for (int i = 0; i < iterations; i++) {
    LumoProperties props = {};
    props.s = rq->soap();
    props.source = 1;
    if (!lumo_get_properties(&props)) die("lumo_get_properties failed under callgrind");
    // The request flips the state of collection instead of setting it, so the two calls around a
    // measured piece must stay paired. A missing or extra one would turn measuring upside down for
    // all that follows. The result is therefore checked after the second toggle.
    CALLGRIND_TOGGLE_COLLECT;
    const bool ok = rq->reader(&props);
    CALLGRIND_TOGGLE_COLLECT;
    lumo_free_properties(&props);
    rq->end_request();
    if (!ok) die("lumo_get_settings failed under callgrind");
  }
  dump(name("reader", "library"));

  const size_t n_keys = bench::Requests::n_option_keys();
  // Splits the options request into its two steps. Piece 0 measures the lookups; piece 1 repeats
  // them ahead of the toggle, because the builders need their results, and measures the builders.
  for (int piece = 0; piece < 2; piece++) {
    CALLGRIND_ZERO_STATS;
    for (int i = 0; i < iterations; i++) {
      LumoProperties props = {};
      props.s = rq->soap();
      props.source = 1;
      if (!lumo_get_ranges(&props)) die("lumo_get_ranges failed under callgrind");
      // Fresh nulls in each repeat. A slot still null after the lookups has no range to release;
      // the others hold a reference that the loop below gives back.
      std::vector<GVariant *> ranges(n_keys, nullptr);
      if (piece == 0) {
        CALLGRIND_TOGGLE_COLLECT;
        rq->range_lookups(&props, ranges.data());
        CALLGRIND_TOGGLE_COLLECT;
      } else {
        rq->range_lookups(&props, ranges.data());
        CALLGRIND_TOGGLE_COLLECT;
        rq->builders(&props, ranges.data());
        CALLGRIND_TOGGLE_COLLECT;
      }
      for (GVariant *r : ranges)
        if (r != nullptr) g_variant_unref(r);
      lumo_free_properties(&props);
      rq->end_request();
    }
    // One dump per piece holds the sum over all iterations; read_dumps() divides it again.
    dump(name(piece == 0 ? "range_lookups" : "builders", "library"));
  }

  for (const Op &op : kShippedOps) {
    CALLGRIND_ZERO_STATS;
    for (int i = 0; i < iterations; i++) {
      // Here the whole request is measured, library and bare alike, so that instructions_section()
      // can subtract one from the other.
      CALLGRIND_TOGGLE_COLLECT;
      const bool ok = (rq->*op.fn)();
      CALLGRIND_TOGGLE_COLLECT;
      rq->end_request();
      if (!ok) die(std::string(op.operation) + " failed under callgrind");
    }
    dump(name(op.operation, op.side));
  }
}

// ---------------------------------------------------------------- the camera

struct Camera {
  // The member order counts: members are destroyed in reverse, so the simulator is stopped while
  // its bus still runs.
  bench::PrivateBus bus;
  bench::Simulator sim;
  bench::Target target;
};

// The camera that die() stops.
Camera *active_camera = nullptr;

void stop_active_camera() {
  // Null before start_camera() and after stop_camera(), so die() may be called at any point of the
  // program.
  if (active_camera == nullptr) return;
  active_camera->sim.stop();
  active_camera->bus.stop();
  active_camera = nullptr;
}

void start_camera(Camera *cam, const Config &cfg) {
  // Set before anything is started, so that a failure halfway is cleaned up as well. Stopping a
  // bus or simulator that never started does nothing, because their pids and descriptors are still
  // -1.
  active_camera = cam;
  std::string error;
  if (!cam->bus.start(&error)) die(error);
  // GDBus takes the address of the system bus from this variable. It has to be set before
  // prepare_target(), which is given no address, or the connection would go to the real system bus
  // of the machine. The simulator gets the address as an argument.
  g_setenv("DBUS_SYSTEM_BUS_ADDRESS", cam->bus.address().c_str(), TRUE);
  // Returns after the READY line, so the simulator is up when prepare_target() talks to it.
  if (!cam->sim.start(cfg.sim, cam->bus.address(), cfg.profile, &error)) die(error);
  if (!bench::prepare_target(&cam->target, &error)) die(error);
  // Stopping the bus at the end must not raise SIGTERM in this process.
  g_dbus_connection_set_exit_on_close(cam->target.conn, FALSE);
}

// Switches the simulator to `profile` and works out the bare calls anew.
void switch_profile(Camera *cam, const Config &cfg, const std::string &profile) {
  std::string error;
  // Waits for the old process to end before the new one starts, so the two do not compete for the
  // same bus names. The bus keeps running. Since the target is worked out again below, callers
  // build their Requests after the switch.
  cam->sim.stop();
  if (!cam->sim.start(cfg.sim, cam->bus.address(), profile, &error)) die(error);
  if (!bench::prepare_target(&cam->target, &error)) die(error);
}

// Profiles of each size in cfg.sizes, written to `dir`.
std::vector<std::string> make_profiles(const Camera &cam, const Config &cfg, const std::string &dir,
                                       std::mt19937 *rng) {
  bench::ProfileTemplate tmpl;
  std::string error;
  // Reads the template from the running simulator, so this has to happen while it still plays the
  // shipped profile, before the first switch_profile().
  if (!bench::read_template(cam.target.conn, &tmpl, &error)) die(error);
  std::vector<std::string> paths;
  for (size_t n : cfg.sizes) {
    // The file is named after the requested size, so a size listed twice is written twice to the
    // same path.
    const std::string path = dir + "/entries-" + std::to_string(n) + ".json";
    if (!bench::write_profile(path, tmpl, n, rng, &error)) die(error);
    paths.push_back(path);
  }
  return paths;
}

void stop_camera(Camera *cam) {
  // Cleared first: from here on die() must leave this camera alone, as the instructions section
  // can still fail after it has been stopped.
  active_camera = nullptr;
  cam->sim.stop();
  // The connection is dropped between simulator and bus, so that it is gone before its bus goes
  // down.
  g_clear_object(&cam->target.conn);
  cam->bus.stop();
}

// The process under callgrind: the same camera, measured piece by piece.
int instructions_child(const Config &cfg) {
  Camera cam;
  start_camera(&cam, cfg);
  // Seeded like the generator in main(), and in both processes make_profiles() is its first user.
  // With the same seed and sizes the child thus draws the same random numbers for its profiles as
  // the latency rounds did.
  std::mt19937 rng(cfg.seed);
  const std::vector<std::string> profiles = make_profiles(cam, cfg, cfg.child_dir, &rng);
  {
    // In a block of its own, so that it is destroyed before switch_profile() changes the target.
    bench::Requests rq(cam.target);
    measure_instructions(&rq, "shipped", cam.target.legacy_entries, cfg.iterations);
  }
  for (size_t i = 0; i < profiles.size(); i++) {
    switch_profile(&cam, cfg, profiles[i]);
    bench::Requests rq(cam.target);
    measure_instructions(&rq, "generated", cam.target.legacy_entries, cfg.iterations);
  }
  stop_camera(&cam);
  return 0;
}

// One dump, read back. `entries` is the legacy count that the target reported, not the size asked
// for with --sizes.
struct Count {
  std::string profile, operation, side;
  size_t entries = 0;
  double per_request = 0;
};

// Reads the dumps "<base>.<n>" that the child left in `dir`.
std::vector<Count> read_dumps(const std::string &dir, int iterations) {
  std::vector<Count> counts;
  GDir *d = g_dir_open(dir.c_str(), 0, nullptr);
  // An empty result is enough of a signal: the caller compares the number of dumps with what it
  // expects. The same check catches the files skipped below.
  if (d == nullptr) return counts;
  const char *file = nullptr;
  while ((file = g_dir_read_name(d)) != nullptr) {
    // The final dot matters. It leaves out valgrind.log, the generated profiles and a file named
    // just callgrind.out, and keeps the numbered dumps.
    if (!g_str_has_prefix(file, "callgrind.out.")) continue;
    g_autofree char *path = g_build_filename(dir.c_str(), file, nullptr);
    g_autofree char *text = nullptr;
    if (!g_file_get_contents(path, &text, nullptr, nullptr)) continue;
    g_auto(GStrv) lines = g_strsplit(text, "\n", -1);
    std::string trigger;
    // Negative means that no total was found. When a dump has both a summary and a totals line,
    // the later one counts; of several numbers on the line the first is taken.
    double total = -1;
    for (char **l = lines; *l != nullptr; l++) {
      if (g_str_has_prefix(*l, "desc: Trigger: Client Request: "))
        trigger = *l + strlen("desc: Trigger: Client Request: ");
      else if (g_str_has_prefix(*l, "summary: ") || g_str_has_prefix(*l, "totals: "))
        total = g_ascii_strtod(strchr(*l, ' ') + 1, nullptr);
    }
    // An empty trigger gives zero parts, so dumps that were not requested by dump() are passed
    // over.
    g_auto(GStrv) parts = g_strsplit(trigger.c_str(), ":", -1);
    if (total < 0 || g_strv_length(parts) != 4) continue;
    Count c;
    c.profile = parts[0];
    c.entries = static_cast<size_t>(g_ascii_strtoull(parts[1], nullptr, 10));
    c.operation = parts[2];
    c.side = parts[3];
    // A total of 2,000,000 over 20 iterations becomes 100,000 per request.
    c.per_request = total / iterations;
    counts.push_back(c);
  }
  g_dir_close(d);
  return counts;
}

void instructions_section(Report *rep, const Config &cfg) {
  rep->say("\ninstructions per request (callgrind; calling thread only, arena allocator left out; %d repeats)\n",
           cfg.iterations);
#if !LUMO_BENCH_HAVE_CALLGRIND
  die("built without valgrind/callgrind.h: run with --no-instructions");
#endif
  g_autoptr(GError) err = nullptr;
  g_autofree char *dir = g_dir_make_tmp("lumo-bench-cg-XXXXXX", &err);
  if (dir == nullptr) die(err->message);
  // The program starts itself again under valgrind; the hidden option --instructions-child leads
  // that process into instructions_child().
  g_autofree char *self = g_file_read_link("/proc/self/exe", nullptr);
  if (self == nullptr) die("cannot find the program's own path");
  // The base name has to match the prefix that read_dumps() looks for; callgrind adds the number
  // of the dump.
  const std::string out = std::string("--callgrind-out-file=") + dir + "/callgrind.out";
  const std::string iterations = std::to_string(cfg.iterations);
  std::string sizes;
  // Written in the form that parse_sizes() of the child reads, such as "30,100,300,1000".
  for (size_t n : cfg.sizes) sizes += (sizes.empty() ? "" : ",") + std::to_string(n);
  // The seed in use is handed on, also when it was drawn at random, so the child generates
  // matching profiles. In the arguments below collection starts switched off, and the toggles in
  // measure_instructions() open it; entering one of the named allocator functions inside such a
  // stretch closes it until the function returns.
  const std::string seed = std::to_string(cfg.seed);
  // The host's arena allocator is not the library's work.
  const char *argv[] = {cfg.valgrind.c_str(), "--tool=callgrind", "--collect-atstart=no",
                        "--toggle-collect=tresk_malloc", "--toggle-collect=tresk_malloc0",
                        "--toggle-collect=tresk_strdup", "--dump-instr=no", "--dump-line=no", out.c_str(),
                        self, "--instructions-child", dir, "--iterations", iterations.c_str(), "--sizes",
                        sizes.c_str(), "--seed", seed.c_str(), "--sim", cfg.sim.c_str(), "--profile",
                        cfg.profile.c_str(), nullptr};
  const std::string log = std::string(dir) + "/valgrind.log";
  const int status = bench::run_program(argv, log);
  // This is the raw wait status, zero just for a normal exit with code 0. A valgrind that cannot
  // be found ends the forked child with 127, which shows here as 127 * 256 = 32512; -1 means that
  // the program was not started or not waited for.
  if (status != 0) {
    g_autofree char *text = nullptr;
    // The log lies in the directory that is about to be removed, so it is copied to stderr first.
    g_file_get_contents(log.c_str(), &text, nullptr, nullptr);
    fprintf(stderr, "%s", text != nullptr ? text : "");
    bench::remove_dir(dir);
    die("the run under callgrind failed (status " + std::to_string(status) +
        "); --no-instructions leaves the counts out where valgrind cannot run");
  }
  std::vector<Count> counts = read_dumps(dir, cfg.iterations);
  bench::remove_dir(dir);
  // Per profile there are three pieces (reader, range_lookups, builders) and one dump per shipped
  // op. With the four default sizes that makes (1 + 4) * (3 + 6) = 45. A mismatch means that a
  // dump is absent or unreadable, or that its name did not parse.
  const size_t expected = (1 + cfg.sizes.size()) * (3 + G_N_ELEMENTS(kShippedOps));
  if (counts.size() != expected)
    die("callgrind left " + std::to_string(counts.size()) + " dumps, expected " + std::to_string(expected));

  // Orders by profile and size alone. The pieces within a group may come in any order, as find()
  // looks them up by name.
  std::sort(counts.begin(), counts.end(), [](const Count &a, const Count &b) {
    if (a.profile != b.profile) return a.profile > b.profile;  // shipped first
    return a.entries < b.entries;
  });
  auto find = [&](const std::string &profile, size_t entries, const char *op, const char *side) -> double {
    for (const Count &c : counts)
      if (c.profile == profile && c.entries == entries && c.operation == op && c.side == side)
        return c.per_request;
    // A missing figure shows as nan in the table, and Report::row() leaves it out of the CSV.
    return NAN;
  };
  rep->say("  %-9s %7s %10s %10s %10s %10s %10s %10s %10s %10s %10s\n", "profile", "entries", "reader",
           "lookups", "builders", "settings", "bare", "options", "bare", "save", "bare");
  // Each profile and size occurs once per measured piece in `counts`; this list reduces that to
  // one table line. Two sizes that end up with the same legacy count share a line.
  std::vector<std::pair<std::string, size_t>> seen;
  for (const Count &c : counts) {
    const auto key = std::make_pair(c.profile, c.entries);
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(key);
    const double v[] = {find(c.profile, c.entries, "reader", "library"),
                        find(c.profile, c.entries, "range_lookups", "library"),
                        find(c.profile, c.entries, "builders", "library"),
                        find(c.profile, c.entries, "settings", "library"),
                        find(c.profile, c.entries, "settings", "bare"),
                        find(c.profile, c.entries, "options", "library"),
                        find(c.profile, c.entries, "options", "bare"),
                        find(c.profile, c.entries, "save", "library"),
                        find(c.profile, c.entries, "save", "bare")};
    rep->say("  %-9s %7zu %10.0f %10.0f %10.0f %10.0f %10.0f %10.0f %10.0f %10.0f %10.0f\n", c.profile.c_str(),
             c.entries, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
    for (const char *op : {"settings", "options", "save"}) {
      // What the library adds to the bus calls: 250,000 instructions through the library against
      // 200,000 bare are reported as 50,000.
      const double extra = find(c.profile, c.entries, op, "library") - find(c.profile, c.entries, op, "bare");
      rep->row("instructions", op, "extra", c.profile, c.entries, 1, "all", "per_request", extra, "instructions");
    }
  }
  rep->say("  (settings, options, save: whole requests through the library and their bare calls; the\n"
           "   difference is the library's extra work around the bus calls)\n");
  for (const Count &c : counts)
    rep->row("instructions", c.operation, c.side, c.profile, c.entries, 1, "all", "per_request", c.per_request,
             "instructions");
}

// ---------------------------------------------------------------- main

bool parse_sizes(const char *text, std::vector<size_t> *out) {
  // Replaces the defaults instead of adding to them. An empty text has no parts and is refused, as
  // is an empty item such as in "30,,100". After a failure *out may hold the first few sizes;
  // parse() exits in that case.
  out->clear();
  g_auto(GStrv) parts = g_strsplit(text, ",", -1);
  for (char **p = parts; *p != nullptr; p++) {
    guint64 n = 0;
    if (!g_ascii_string_to_unsigned(*p, 10, 1, 100000, &n, nullptr)) return false;
    out->push_back(static_cast<size_t>(n));
  }
  return !out->empty();
}

// Exits with 2 on a wrong command line, whereas die() uses 1 for a failed run.
Config parse(int argc, char **argv) {
  Config cfg;
  gboolean quick = FALSE, no_instructions = FALSE;
  // -1 stands for "not given", so that a --quick value or a default is not overwritten by an
  // option that was absent.
  gint rounds = -1, entry_rounds = -1, runs = -1, repeats = -1, iterations = -1;
  gdouble seconds = -1;
  gint64 seed = -1;
  g_autofree char *sizes = nullptr, *out = nullptr, *sim = nullptr, *profile = nullptr, *valgrind = nullptr,
                  *child = nullptr;
  const GOptionEntry entries[] = {
      {"quick", 'q', 0, G_OPTION_ARG_NONE, &quick, "A few rounds of everything (the smoke test)", nullptr},
      {"out", 'o', 0, G_OPTION_ARG_FILENAME, &out, "Directory for bench.csv and bench.txt (default .)", "DIR"},
      {"rounds", 0, 0, G_OPTION_ARG_INT, &rounds, "Interleaved rounds per run, shipped profile (1000)", "N"},
      {"entry-rounds", 0, 0, G_OPTION_ARG_INT, &entry_rounds, "Rounds per run and profile size (300)", "N"},
      {"runs", 0, 0, G_OPTION_ARG_INT, &runs, "Runs of the interleaved rounds (3)", "N"},
      {"sizes", 0, 0, G_OPTION_ARG_STRING, &sizes, "Entries per dictionary (30,100,300,1000)", "LIST"},
      {"seconds", 0, 0, G_OPTION_ARG_DOUBLE, &seconds, "Length of one throughput window (0.25)", "S"},
      {"repeats", 0, 0, G_OPTION_ARG_INT, &repeats, "Throughput rounds, one window per thread count each (20)", "N"},
      {"iterations", 0, 0, G_OPTION_ARG_INT, &iterations, "Repeats per callgrind count (20)", "N"},
      {"no-instructions", 0, 0, G_OPTION_ARG_NONE, &no_instructions, "Skip the callgrind counts", nullptr},
      {"seed", 0, 0, G_OPTION_ARG_INT64, &seed, "Seed of the round order and the profiles (random)", "N"},
      {"sim", 0, 0, G_OPTION_ARG_FILENAME, &sim, "The simulator program", "PATH"},
      {"profile", 0, 0, G_OPTION_ARG_FILENAME, &profile, "The shipped image-control profile", "PATH"},
      {"valgrind", 0, 0, G_OPTION_ARG_FILENAME, &valgrind, "The valgrind program (valgrind)", "PATH"},
      {"instructions-child", 0, G_OPTION_FLAG_HIDDEN, G_OPTION_ARG_FILENAME, &child, nullptr, nullptr},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};
  g_autoptr(GOptionContext) ctx = g_option_context_new("- the library against its bare D-Bus calls");
  g_option_context_add_main_entries(ctx, entries, nullptr);
  g_autoptr(GError) err = nullptr;
  // GLib removes the options it knows from argv, so anything left besides the program name is an
  // error.
  if (!g_option_context_parse(ctx, &argc, &argv, &err) || argc > 1) {
    fprintf(stderr, "lumo-bench: %s\n", err != nullptr ? err->message : "unexpected argument");
    exit(2);
  }
  // Applied before the individual options, which therefore win: --quick --rounds 50 runs 50 rounds
  // and keeps the other quick values. The sizes are not reduced.
  if (quick) {
    cfg.quick = true;
    cfg.rounds = 20;
    cfg.entry_rounds = 10;
    cfg.runs = 1;
    cfg.tp_seconds = 0.05;
    cfg.tp_repeats = 6;
    cfg.iterations = 2;
  }
  // An explicit -1 cannot be told from an absent option and leaves the value alone; 0 and other
  // negative numbers are refused.
  auto positive = [](gint v, int *dst, const char *what) {
    if (v == -1) return;
    if (v < 1 || v > 1000000) {
      fprintf(stderr, "lumo-bench: --%s: expected 1..1000000\n", what);
      exit(2);
    }
    *dst = v;
  };
  positive(rounds, &cfg.rounds, "rounds");
  positive(entry_rounds, &cfg.entry_rounds, "entry-rounds");
  positive(runs, &cfg.runs, "runs");
  positive(repeats, &cfg.tp_repeats, "repeats");
  positive(iterations, &cfg.iterations, "iterations");
  if (seconds != -1) {
    // Written as a negated range so that nan, for which both comparisons are false, is refused
    // too.
    if (!(seconds > 0 && seconds <= 60)) {
      fprintf(stderr, "lumo-bench: --seconds: expected more than 0 and at most 60\n");
      exit(2);
    }
    cfg.tp_seconds = seconds;
  }
  if (sizes != nullptr && !parse_sizes(sizes, &cfg.sizes)) {
    fprintf(stderr, "lumo-bench: --sizes: expected a list of counts like 30,100\n");
    exit(2);
  }
  cfg.instructions = !no_instructions;
  // Reduced to 32 bits, so 4294967297 acts as 1. main() prints the resulting seed, with which the
  // same orders can be drawn again.
  cfg.seed = seed >= 0 ? static_cast<guint32>(seed) : g_random_int();
  if (out != nullptr) cfg.out_dir = out;
  if (sim != nullptr) cfg.sim = sim;
  if (profile != nullptr) cfg.profile = profile;
  if (valgrind != nullptr) cfg.valgrind = valgrind;
  if (child != nullptr) cfg.child_dir = child;
  return cfg;
}

}  // namespace

// Measures on the shipped profile first, then switches through the generated ones, and counts
// instructions after its own camera has stopped, since the child brings up a bus and a simulator
// of its own.
int main(int argc, char **argv) {
  const Config cfg = parse(argc, argv);
  // Taken before the output directory is made: the child reports through its dumps and writes no
  // CSV or text.
  if (!cfg.child_dir.empty()) return instructions_child(cfg);
  // Done before any measuring, so that a path that cannot be created shows at once and not at the
  // end of a long run.
  if (g_mkdir_with_parents(cfg.out_dir.c_str(), 0755) != 0) die("cannot create " + cfg.out_dir);

  Report rep;
  // One generator serves the profiles and all shuffles in turn, so adding a draw anywhere changes
  // the orders that follow.
  std::mt19937 rng(cfg.seed);
  const auto started = Clock::now();
  rep.say("lumo-bench: seed %u, %d run%s, %d rounds (shipped), %d rounds (per size)%s\n", cfg.seed, cfg.runs,
          cfg.runs > 1 ? "s" : "", cfg.rounds, cfg.entry_rounds, cfg.quick ? ", quick" : "");

  Camera cam;
  start_camera(&cam, cfg);
  g_autoptr(GError) err = nullptr;
  g_autofree char *tmp = g_dir_make_tmp("lumo-bench-profiles-XXXXXX", &err);
  if (tmp == nullptr) die(err->message);
  // Has to be the first use of rng, to agree with instructions_child(), and has to precede
  // switch_profile(), because the template comes from the shipped profile.
  const std::vector<std::string> profiles = make_profiles(cam, cfg, tmp, &rng);

  rep.say("\nlatency: shipped profile (%zu legacy, %zu stream entries), interleaved rounds\n",
          cam.target.legacy_entries, cam.target.stream_entries);
  {
    bench::Requests rq(cam.target);
    compare(&rep, &rq, kShippedOps, G_N_ELEMENTS(kShippedOps), cfg.rounds, cfg.runs, "latency", "shipped",
            cam.target.legacy_entries, &rng);
  }
  arena_section(&rep, cam.target);
  throughput_section(&rep, cam.target, cfg, &rng);

  rep.say("\nentries: generated profiles, names shuffled\n");
  for (size_t i = 0; i < profiles.size(); i++) {
    switch_profile(&cam, cfg, profiles[i]);
    // The real counts are printed beside the requested size, because the rows are filed under the
    // legacy count.
    rep.say(" %zu entries per dictionary (%zu legacy, %zu stream)\n", cfg.sizes[i], cam.target.legacy_entries,
            cam.target.stream_entries);
    bench::Requests rq(cam.target);
    compare(&rep, &rq, kEntryOps, G_N_ELEMENTS(kEntryOps), cfg.entry_rounds, cfg.runs, "entries", "generated",
            cam.target.legacy_entries, &rng);
  }
  stop_camera(&cam);
  bench::remove_dir(tmp);

  // Runs with no other simulator of this program alive. The temporary profiles are gone by now;
  // the child writes its own.
  if (cfg.instructions) instructions_section(&rep, cfg);

  // Said before write(), so that the line is part of bench.txt.
  rep.say("\ndone in %.1f s\n", std::chrono::duration<double>(Clock::now() - started).count());
  std::string error;
  // The one place where results reach the disk; a run that dies earlier leaves its printed text
  // but no new files.
  if (!rep.write(cfg.out_dir, &error)) die(error);
  return 0;
}
