// Writing settings as the SOAP server does: one batch, one save.
#ifndef LUMO_TOOL_WRITES_H
#define LUMO_TOOL_WRITES_H

#include <memory>
#include <string>
#include <vector>

#include "camera.h"

namespace tool {

struct Write {
  gint32 key;
  std::shared_ptr<GVariant> value;  // the daemon's form, not floating
};

std::shared_ptr<GVariant> hold(GVariant *v);  // sinks a floating value

// Adds each write to a batch (lumo_save_properties_add) and sends it with
// lumo_save_properties.  The library drops the daemon's D-Bus error, so when
// the save fails and `why` is given, the same SetProperties call is sent
// again here with GIO to learn the daemon's message, which is stored in
// *why.  A daemon that checks a write as a whole and stores nothing when it
// refuses it (as ONVIF requires) refuses the repeat the same way.  When the
// repeat is accepted instead (the first failure was passing), the result is
// true and *why says what happened.  Without `why` there is no repeat.
bool save_writes(Daemon d, gint32 source, const std::vector<Write> &writes, std::string *why);

}  // namespace tool

#endif  // LUMO_TOOL_WRITES_H
