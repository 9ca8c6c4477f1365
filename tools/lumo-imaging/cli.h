// Command line of lumo-imaging.
#ifndef LUMO_TOOL_CLI_H
#define LUMO_TOOL_CLI_H

#include <stdio.h>

#include <string>
#include <vector>

#include "emitter.h"

namespace tool {

struct Args {
  std::string command;                // probe, settings, options, dump, set, check, presets, preset
  std::vector<std::string> operands;  // after the command
  Format format = Format::Text;
  bool raw = false;                   // set: daemon names and values
  bool write = false;                 // check: also the write rules
  bool pause = false;                 // check: wait for a line before each re-read
  bool help = false;
  bool version = false;               // --version: print the version and exit
  bool debug = false;                 // the library's debug lines on stderr
  bool has_bus_address = false;
  std::string bus_address;
  std::string focus;                  // empty: LUMO_IMAGING_FOCUS or "none"
};

// Parses the command line.  On a usage error prints it (with a hint to
// --help) and returns false; the caller exits with kExitUsage.
bool parse_args(int argc, char **argv, Args *out);

void print_usage(FILE *to);

}  // namespace tool

#endif  // LUMO_TOOL_CLI_H
