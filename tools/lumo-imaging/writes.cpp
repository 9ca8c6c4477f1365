/*
 * Splits the writes into parallel key and value arrays for one isvc_save call; the values stay
 * owned by writes.
 */
#include "writes.h"

namespace tool {

bool save_writes(gint32 source, const std::vector<Write> &writes, std::string *why) {
  std::vector<gint32> keys;
  std::vector<GVariant *> values;
  for (const Write &w : writes) {
    keys.push_back(w.key);
    values.push_back(w.value.get());
  }
  IsvcSetResult result;
  isvc_save(source, keys.data(), values.data(), static_cast<guint>(writes.size()), &result);
  bool ok = result.verdict == ISVC_SET_OK;
  // Copied before the result is cleared, and a missing reason becomes an empty string.
  if (!ok && why != nullptr) *why = result.reason ? result.reason : "";
  isvc_set_result_clear(&result);
  return ok;
}

}  // namespace tool
