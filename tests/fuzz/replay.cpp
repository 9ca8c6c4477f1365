// Replays a fuzz target's corpus without libFuzzer: every regular file of
// the directories (or the files) named on the command line is fed to
// LLVMFuzzerTestOneInput once, in name order.  A check that fails aborts;
// no input at all is a failure too, so a lost corpus cannot pass.
#include <stdint.h>
#include <stdio.h>

#include <glib.h>

#include <algorithm>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

// Full stacks for allocations: GLib has no frame pointers, and the leak
// suppressions (tests/lsan.supp) name GLib frames that a fast unwind misses.
extern "C" const char *__asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

void collect(const char *arg, std::vector<std::string> *files) {
  if (!g_file_test(arg, G_FILE_TEST_IS_DIR)) {
    files->push_back(arg);
    return;
  }
  g_autoptr(GDir) dir = g_dir_open(arg, 0, nullptr);
  if (dir == nullptr)
    return;
  std::vector<std::string> names;
  while (const char *name = g_dir_read_name(dir)) {
    g_autofree char *path = g_build_filename(arg, name, nullptr);
    if (g_file_test(path, G_FILE_TEST_IS_REGULAR))
      names.push_back(path);
  }
  std::sort(names.begin(), names.end());
  files->insert(files->end(), names.begin(), names.end());
}

}  // namespace

int main(int argc, char **argv) {
  if (LLVMFuzzerInitialize != nullptr)
    LLVMFuzzerInitialize(&argc, &argv);
  std::vector<std::string> files;
  for (int i = 1; i < argc; i++)
    collect(argv[i], &files);
  if (files.empty()) {
    fprintf(stderr, "replay: no input files\n");
    return 1;
  }
  for (const std::string &file : files) {
    gchar *contents = nullptr;
    gsize length = 0;
    g_autoptr(GError) error = nullptr;
    if (!g_file_get_contents(file.c_str(), &contents, &length, &error)) {
      fprintf(stderr, "replay: %s\n", error->message);
      return 1;
    }
    g_autofree gchar *owned = contents;
    // A copy of exactly the file's size, so that ASan sees a read past it.
    std::vector<uint8_t> data(owned, owned + length);
    fprintf(stderr, "replay: %s (%zu bytes)\n", file.c_str(), data.size());
    LLVMFuzzerTestOneInput(data.data(), data.size());
  }
  printf("replay: %zu inputs, no check failed\n", files.size());
  return 0;
}
