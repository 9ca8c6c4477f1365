// The commands of lumo-imaging; each returns the exit code.
#ifndef LUMO_TOOL_COMMANDS_H
#define LUMO_TOOL_COMMANDS_H

#include "cli.h"

namespace tool {

int run_probe(const Args &a);
int run_settings(const Args &a);
int run_options(const Args &a);
int run_dump(const Args &a);
int run_set(const Args &a);
int run_check(const Args &a);
int run_presets(const Args &a);
int run_preset(const Args &a);

}  // namespace tool

#endif  // LUMO_TOOL_COMMANDS_H
