// Capture of what is written to file descriptor 2.
#include "fixture.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <stdio.h>
#include <unistd.h>

namespace lumotest {

// Points descriptor 2 at a temporary file until the first text() call, which restores it and keeps
// the result for later calls, so that the destructor's own call ends a capture nobody read.
StderrCapture::StderrCapture() {
  g_autofree char *name = nullptr;
  file_ = g_file_open_tmp("lumotest-stderr-XXXXXX", &name, nullptr);
  if (file_ < 0) {
    ADD_FAILURE() << "cannot create a file for stderr";
    return;
  }
  g_unlink(name);  // the descriptor keeps it while we need it
  fflush(stderr);
  saved_ = dup(2);
  dup2(file_, 2);
}

StderrCapture::~StderrCapture() {
  text();
}

std::string StderrCapture::text() {
  if (done_ || file_ < 0)
    return result_;
  done_ = true;
  // Anything still buffered must go out while descriptor 2 leads to the file, or it would appear
  // on the real stderr.
  fflush(stderr);
  dup2(saved_, 2);
  close(saved_);
  off_t end = lseek(file_, 0, SEEK_END);
  if (end > 0) {
    result_.resize(static_cast<size_t>(end));
    if (pread(file_, &result_[0], result_.size(), 0) != static_cast<ssize_t>(end))
      ADD_FAILURE() << "cannot read the captured stderr";
  }
  close(file_);
  return result_;
}

std::string capture_stderr(const std::function<void()> &fn) {
  StderrCapture cap;
  fn();
  return cap.text();
}

}  // namespace lumotest
