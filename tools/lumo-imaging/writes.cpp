#include "writes.h"

#include <algorithm>

#include "messages.h"

namespace tool {

std::string daemon_reasons(const std::vector<std::string> &failures) {
  const std::string mark = " failed: ";
  const std::string remote = "GDBus.Error:";
  std::vector<std::string> seen;
  std::string out;
  for (const std::string &line : failures) {
    size_t at = line.find(mark);
    std::string reason = at == std::string::npos ? line : line.substr(at + mark.size());
    if (reason.compare(0, remote.size(), remote) == 0) {
      size_t end = reason.find(": ", remote.size());
      if (end != std::string::npos)
        reason = reason.substr(end + 2) + " [" + reason.substr(remote.size(), end - remote.size()) + "]";
    }
    if (std::find(seen.begin(), seen.end(), reason) != seen.end()) continue;
    seen.push_back(reason);
    out += (out.empty() ? "" : "; ") + reason;
  }
  return out;
}

bool save_writes(gint32 source, const std::vector<Write> &writes, std::string *why) {
  LumoSaveProperties set{};
  bool added = true;
  for (const Write &w : writes) added = lumo_save_properties_add(&set, w.key, w.value.get()) && added;
  if (!added) {
    // Never send part of a request: drop the batch unsent.
    if (set.legacy_builder != nullptr) g_variant_builder_unref(set.legacy_builder);
    if (set.stream_builder != nullptr) g_variant_builder_unref(set.stream_builder);
    if (why != nullptr) *why = "a setting has no property in the camera's property map; nothing was sent";
    return false;
  }
  take_daemon_failures();  // what earlier calls logged is not this save's
  if (lumo_save_properties(&set, source)) return true;
  if (why != nullptr) {
    *why = daemon_reasons(take_daemon_failures());
    if (why->empty()) *why = "the control daemon did not accept the write and gave no reason";
  }
  return false;
}

}  // namespace tool
