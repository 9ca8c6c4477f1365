#include "cli.h"

#include <glib.h>
#include <stdarg.h>
#include <string.h>

#include "messages.h"

namespace tool {

namespace {

// What one command accepts. --bus-address, --focus and --debug have no column because they are
// allowed with every command.
struct CommandShape {
  const char *name;
  int min_operands, max_operands;  // -1: no limit
  bool xml, json, raw, write;      // options it takes
};

const CommandShape kCommands[] = {
    {"probe", 0, 1, false, true, false, false},     {"settings", 1, 1, true, true, false, false},
    {"options", 1, 1, true, true, false, false},    {"dump", 1, 1, false, false, false, false},
    {"set", 2, -1, false, false, true, false},      {"check", 1, 1, false, false, false, true},
    {"presets", 1, 1, false, true, false, false},   {"preset", 2, 2, false, false, false, false},
};

// Returns false in every case, so that a caller can report and leave in one statement. The
// attribute has the compiler check the arguments against the format, which is also why fixed
// messages are passed through "%s".
G_GNUC_PRINTF(1, 2) bool usage_error(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  g_autofree char *text = g_strdup_vprintf(fmt, ap);
  va_end(ap);
  error("%s (see lumo-imaging --help)", text);
  return false;
}

// "-5" is an operand (a token or a value), not an option.
bool is_option(const char *a) { return a[0] == '-' && a[1] != '\0' && !g_ascii_isdigit(a[1]); }

}  // namespace

void print_usage(FILE *to) {
  fputs(
      "Usage: lumo-imaging [OPTION...] COMMAND [ARG...]\n"
      "\n"
      "Asks a camera's imaging control daemon, through liblumo-imaging, for the\n"
      "ONVIF Imaging answers of a video source, and checks and writes settings.\n"
      "\n"
      "Commands (TOKEN is a video source token: 0 names the first source):\n"
      "  probe [TOKEN]           which control daemon serves the camera, how many video\n"
      "                          sources it has, whether TOKEN exists and which source it\n"
      "                          names, image stabilisation and image presets support\n"
      "  settings TOKEN          GetImagingSettings: the current imaging settings\n"
      "  options TOKEN           GetOptions: the allowed values of each setting\n"
      "  dump TOKEN              the daemon's properties and ranges as the library dumps\n"
      "                          them (to standard error)\n"
      "  set TOKEN NAME=VALUE... SetImagingSettings: NAME is an ONVIF setting as the text\n"
      "                          output names it (Brightness=60, Exposure.Mode=MANUAL,\n"
      "                          IrCutFilter=AUTO, Extension.Defogging.Level=0.4 ...).\n"
      "                          The whole request is checked against GetOptions first;\n"
      "                          one invalid value and nothing is written.  A write the\n"
      "                          camera refuses is reported with the camera's reason,\n"
      "                          never sent again\n"
      "  presets TOKEN           the imaging presets (the daemon's scene profile words),\n"
      "                          the current one marked with *, as GetPresets and\n"
      "                          GetCurrentPreset answer\n"
      "  preset TOKEN PRESET     SetCurrentPreset: writes PRESET (any letter case) as the\n"
      "                          daemon's scene profile\n"
      "  check TOKEN             self-test of the imaging answers by the rules of ONVIF\n"
      "                          conformance testing; exit 0 only when every rule holds\n"
      "\n"
      "Options:\n"
      "  --bus-address=ADDRESS   talk to the bus at ADDRESS instead of the system bus\n"
      "  --xml                   settings, options: the ONVIF response body as XML\n"
      "  --json                  probe, settings, options, presets: JSON for scripts\n"
      "  --raw                   set: NAME is a daemon property (Brightness, WDR ...) and\n"
      "                          VALUE goes to the daemon as it is (a whole number as\n"
      "                          int32, anything else as a string; '100' in quotes is\n"
      "                          a string), without checks\n"
      "  --write                 check: also write each setting and read it back, send an\n"
      "                          invalid request, then restore the original settings\n"
      "                          (also on SIGINT or SIGTERM)\n"
      "  --pause-before-reads    check: before each read after the first, print\n"
      "                          \"PAUSE <step>\" and wait for a line on standard input\n"
      "                          (for demonstrations and tests)\n"
      "  --focus=MODE            the focus functions' answers, which this tool plays:\n"
      "                          none (no autofocus, the default), auto, manual,\n"
      "                          motorized-auto, motorized-manual; also taken from the\n"
      "                          environment variable LUMO_IMAGING_FOCUS\n"
      "  --debug                 the library's debug lines on standard error: each failed\n"
      "                          daemon call with its reason, no daemon found, values of\n"
      "                          the wrong type (G_MESSAGES_DEBUG does not show them here)\n"
      "  --version               print the version of lumo-imaging and exit\n"
      "  -h, --help              this text\n"
      "\n"
      "Exit status: 0 success, 1 failure (no control daemon, unknown token, refused\n"
      "write, failed check rule), 2 usage error.\n",
      to);
}

bool parse_args(int argc, char **argv, Args *out) {
  bool no_more_options = false;
  std::vector<std::string> positional;
  bool xml = false, json = false;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (no_more_options || !is_option(a)) {
      positional.emplace_back(a);
      continue;
    }
    if (strcmp(a, "--") == 0) {
      no_more_options = true;
      continue;
    }
    // --name=value or --name value for the options that take a value.
    std::string name(a), value;
    bool has_value = false;
    size_t eq = name.find('=');
    if (eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.erase(eq);
      has_value = true;
    }
    if (name == "--bus-address" || name == "--focus") {
      if (!has_value) {
        if (i + 1 >= argc) return usage_error("%s needs a value", name.c_str());
        value = argv[++i];
      }
      if (name == "--bus-address") {
        if (value.empty()) return usage_error("%s needs a value", name.c_str());
        out->has_bus_address = true;
        out->bus_address = value;
      } else {
        out->focus = value;
      }
      continue;
    }
    if (has_value) return usage_error("%s takes no value", name.c_str());
    if (name == "-h" || name == "--help") {
      out->help = true;
    } else if (name == "--version") {
      out->version = true;
    } else if (name == "--xml") {
      xml = true;
    } else if (name == "--json") {
      json = true;
    } else if (name == "--raw") {
      out->raw = true;
    } else if (name == "--write") {
      out->write = true;
    } else if (name == "--pause-before-reads") {
      out->pause = true;
    } else if (name == "--debug") {
      out->debug = true;
    } else {
      return usage_error("unknown option %s", a);
    }
  }
  if (out->help || out->version) return true;
  if (positional.empty()) return usage_error("%s", "no command given");
  out->command = positional[0];
  out->operands.assign(positional.begin() + 1, positional.end());
  const CommandShape *cmd = nullptr;
  for (const CommandShape &c : kCommands)
    if (out->command == c.name) cmd = &c;
  if (cmd == nullptr) return usage_error("unknown command '%s'", out->command.c_str());
  int n = static_cast<int>(out->operands.size());
  if (n < cmd->min_operands)
    return usage_error(cmd->min_operands == 1                   ? "%s needs a video source token"
                       : strcmp(cmd->name, "preset") == 0 ? "%s needs a token and a preset"
                                                          : "%s needs a token and NAME=VALUE",
                       cmd->name);
  if (cmd->max_operands >= 0 && n > cmd->max_operands)
    return usage_error("too many arguments for %s", cmd->name);
  if (xml && json) return usage_error("%s", "--xml and --json exclude each other");
  if (xml && !cmd->xml) return usage_error("%s does not take --xml", cmd->name);
  if (json && !cmd->json) return usage_error("%s does not take --json", cmd->name);
  if (out->raw && !cmd->raw) return usage_error("%s does not take --raw", cmd->name);
  if ((out->write || out->pause) && !cmd->write)
    return usage_error("%s does not take --write or --pause-before-reads", cmd->name);
  out->format = xml ? Format::Xml : json ? Format::Json : Format::Text;
  if (!out->focus.empty()) {
    static const char *const modes[] = {"none", "auto", "manual", "motorized-auto", "motorized-manual"};
    bool known = false;
    for (const char *m : modes) known = known || out->focus == m;
    if (!known) return usage_error("unknown focus mode '%s'", out->focus.c_str());
  }
  return true;
}

}  // namespace tool
