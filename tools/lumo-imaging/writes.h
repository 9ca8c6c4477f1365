// Daemon values written as they are, through the imaging layer's batch:
// one batch, one save.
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

// Sends the writes in one batch, once (isvc_save): a refused write is never
// sent again, since a daemon may have applied part of it.  On failure *why
// (when given) says why: the daemon's reason, or that nothing was sent.
bool save_writes(gint32 source, const std::vector<Write> &writes, std::string *why);

}  // namespace tool

#endif  // LUMO_TOOL_WRITES_H
