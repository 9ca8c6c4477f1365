// binding-reference: the library's answers through our own binding, for the
// binding tests to compare with a build against another binding.
//
//   binding-reference source N     GetImagingSettings and GetOptions of source
//                                  N on the system bus, one line each
//   binding-reference snapshot D   GetImagingSettings of a snapshot whose
//                                  legacy dictionary is the a{sv} text D
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tresk-standin.h"
#include "describe.h"
#include "answers.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s source N | snapshot DICT\n", argv[0]);
    return 2;
  }
  bindingtest::set_focus();
  if (strcmp(argv[1], "source") == 0) {
    const gint32 source = static_cast<gint32>(strtol(argv[2], nullptr, 10));
    printf("%s\n", bindingtest::settings_answer(source).c_str());
    printf("%s\n", bindingtest::options_answer(source).c_str());
    return 0;
  }
  if (strcmp(argv[1], "snapshot") == 0) {
    printf("%s\n", bindingtest::snapshot_answer(argv[2]).c_str());
    return 0;
  }
  fprintf(stderr, "%s: unknown command %s\n", argv[0], argv[1]);
  return 2;
}
