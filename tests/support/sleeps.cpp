// The test program's usleep(): it records the call and returns at once, so
// that the library's retry pauses can be counted and cost no time.  Being
// defined in the program, it takes precedence over the C library's for every
// shared object of the process.
#include "fixture.h"

#include <unistd.h>

#include <mutex>

namespace {

std::mutex sleeps_mu;
std::vector<unsigned> sleeps_made;

}  // namespace

extern "C" int usleep(useconds_t usec) {
  std::lock_guard<std::mutex> lock(sleeps_mu);
  sleeps_made.push_back(static_cast<unsigned>(usec));
  return 0;
}

namespace lumotest {

std::vector<unsigned> sleeps() {
  std::lock_guard<std::mutex> lock(sleeps_mu);
  return sleeps_made;
}

void reset_sleeps() {
  std::lock_guard<std::mutex> lock(sleeps_mu);
  sleeps_made.clear();
}

}  // namespace lumotest
