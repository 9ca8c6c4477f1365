// Temporary directories and files, and the shipped simulator profiles.
#include "fixture.h"

#include <glib.h>
#include <glib/gstdio.h>

namespace lumotest {

namespace {

// Builds paths to shipped profiles and gives tests scratch directories that vanish with their
// owner. Removal goes depth first, since g_rmdir() takes only empty directories, and a symlink is
// unlinked rather than followed, so its target outside the tree survives.
void remove_tree(const std::string &path) {
  GDir *dir = g_dir_open(path.c_str(), 0, nullptr);
  if (dir != nullptr) {
    const char *name;
    while ((name = g_dir_read_name(dir)) != nullptr) {
      g_autofree char *child = g_build_filename(path.c_str(), name, nullptr);
      if (g_file_test(child, G_FILE_TEST_IS_DIR) && !g_file_test(child, G_FILE_TEST_IS_SYMLINK))
        remove_tree(child);
      else
        g_unlink(child);
    }
    g_dir_close(dir);
  }
  g_rmdir(path.c_str());
}

}  // namespace

std::string profile_path(const std::string &name) {
  return std::string(LUMO_SIM_PROFILE_DIR) + "/" + name;
}

TempDir::TempDir() {
  g_autoptr(GError) error = nullptr;
  g_autofree char *dir = g_dir_make_tmp("lumotest-XXXXXX", &error);
  if (dir == nullptr) {
    ADD_FAILURE() << "cannot create a temporary directory: " << error->message;
    return;
  }
  path_ = dir;
}

TempDir::~TempDir() {
  // An empty path_ marks a directory that was never created, so there is nothing to remove.
  if (!path_.empty())
    remove_tree(path_);
}

std::string TempDir::write(const std::string &name, const std::string &content) const {
  std::string file = path_ + "/" + name;
  g_autoptr(GError) error = nullptr;
  // The explicit length keeps content with embedded NUL bytes whole.
  if (!g_file_set_contents(file.c_str(), content.data(), static_cast<gssize>(content.size()), &error))
    ADD_FAILURE() << "cannot write " << file << ": " << error->message;
  return file;
}

// dir_ is declared before path_, so the directory exists by the time write() runs here.
TempFile::TempFile(const std::string &content, const std::string &name) : path_(dir_.write(name, content)) {}

}  // namespace lumotest
