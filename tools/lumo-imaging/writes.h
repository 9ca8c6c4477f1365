// Writing settings as the SOAP server does: one batch, one save.
#ifndef LUMO_TOOL_WRITES_H
#define LUMO_TOOL_WRITES_H

#include <string>
#include <vector>

#include "camera.h"
#include "variant-ref.h"

namespace tool {

struct Write {
  gint32 key;
  vorn::VariantRef value;  // the daemon's form
};

// Adds each write to a batch (lumo_save_properties_add) and sends it with
// lumo_save_properties, once: a refused write is never sent again, since a
// daemon may have applied part of it.  On failure *why (when given) is the
// daemon's reason, taken from the failed calls that the library logged
// during the save.
bool save_writes(gint32 source, const std::vector<Write> &writes, std::string *why);

// The reasons in the library's messages "BUS PATH INTERFACE.MEMBER failed:
// MESSAGE": each MESSAGE, with GDBus's "GDBus.Error:NAME: " prefix shown as
// a " [NAME]" suffix, repeats left out, joined with "; ".  Empty for none.
std::string daemon_reasons(const std::vector<std::string> &failures);

}  // namespace tool

#endif  // LUMO_TOOL_WRITES_H
