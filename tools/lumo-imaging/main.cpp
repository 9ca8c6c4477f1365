// lumo-imaging: runs the ONVIF Imaging operations on liblumo-imaging
// against a camera's control daemon and prints their answers.
#include <glib.h>
#include <stdio.h>

#include "cli.h"
#include "commands.h"
#include "messages.h"
#include "options.h"

int main(int argc, char **argv) {
  tool::install_log_handler();
  tool::Args args;
  if (!tool::parse_args(argc, argv, &args)) return tool::kExitUsage;
  tool::show_library_debug(args.debug);
  if (args.help) {
    tool::print_usage(stdout);
    return tool::kExitOk;
  }
  if (args.version) {
    printf("lumo-imaging %s\n", LUMO_VERSION);
    return tool::kExitOk;
  }
  // Before the library's first call: it reads the system bus address from
  // the environment when it first connects.
  if (args.has_bus_address) g_setenv("DBUS_SYSTEM_BUS_ADDRESS", args.bus_address.c_str(), TRUE);

  std::string focus = args.focus;
  if (focus.empty() && g_getenv("LUMO_IMAGING_FOCUS") != nullptr) focus = g_getenv("LUMO_IMAGING_FOCUS");
  if (!focus.empty() && !tool::set_focus_mode(focus.c_str())) {
    tool::error("LUMO_IMAGING_FOCUS: unknown focus mode '%s' (see lumo-imaging --help)", focus.c_str());
    return tool::kExitUsage;
  }

  const struct {
    const char *name;
    int (*run)(const tool::Args &);
  } commands[] = {
      {"probe", tool::run_probe}, {"settings", tool::run_settings}, {"options", tool::run_options},
      {"dump", tool::run_dump},   {"set", tool::run_set},           {"check", tool::run_check},
      {"presets", tool::run_presets}, {"preset", tool::run_preset},
  };
  int rc = tool::kExitUsage;
  for (const auto &c : commands)
    if (args.command == c.name) rc = c.run(args);
  fflush(stdout);
  return rc;
}
