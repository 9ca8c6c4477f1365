/* Loads a library with dlopen, as a host that provides none of the platform
 * functions would.  Usage: firmware-load lazy|now LIBRARY
 * Prints "loaded" (exit 0) or "refused: <dlerror>" (exit 1). */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv)
{
  if (argc != 3 || (strcmp(argv[1], "lazy") != 0 && strcmp(argv[1], "now") != 0)) {
    fprintf(stderr, "usage: firmware-load lazy|now LIBRARY\n");
    return 2;
  }
  void *handle = dlopen(argv[2], strcmp(argv[1], "lazy") == 0 ? RTLD_LAZY : RTLD_NOW);
  if (handle == NULL) {
    printf("refused: %s\n", dlerror());
    return 1;
  }
  printf("loaded\n");
  dlclose(handle);
  return 0;
}
