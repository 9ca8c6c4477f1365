// SPDX-License-Identifier: MIT
// The service's records and helpers, shared by its sources.  Everything here
// is compiled against the caller's ONVIF binding (platform/binding.h), as
// the library is; with our own binding the GetOptions records come from
// options-records.h.
#ifndef LUMO_SERVICE_INTERNAL_H
#define LUMO_SERVICE_INTERNAL_H

#include <string>
#include <type_traits>

#include "platform/binding.h"
#ifndef LUMO_ONVIF_BINDING_HEADER
#include "options-records.h"
#endif

#include "imaging-service.h"
#include "map/settings-table.h"

namespace isvc {

// Relative tolerance of every float comparison: a value that went through
// a single-precision float and back differs from its decimal by less.
inline constexpr double kTolerance = 1e-6;

struct FieldRow {
  IsvcField field;
  IsvcValue (*read)(const tt__ImagingSettings20 &s);
  // Exposure.Window's edges are one member (checked together).
  bool window_edge;
  // make_valid's check of the member (settings.def's column valid): true
  // when it left out the member's record or cell.  Valid::ByHand:
  // make_valid's own code checks it.
  bool (*drop)(tt__ImagingSettings20 *s);
  lumo::settings::Valid valid;
  // Puts the field's offer into ImagingOptions20 (NULL without option).
  void (*place)(IsvcCamera *cam, const IsvcOffer &o, tt__ImagingOptions20 *options);
  void (*read_option)(const tt__ImagingOptions20 &options, IsvcOptionValue *out);
};

extern const FieldRow *const kRows;
extern const guint kRowCount;

// The index of the row named exactly `name`; aborts on a name that the
// table lacks (a fault of the code, not of a request).
guint row(const char *name);

// "50", "0.5", "1000000": the shortest decimal that reads back as v.
std::string format_float(float v);

// Records of the arena, cleared.
template <typename T>
T *alloc(struct soap *s, size_t n = 1) {
  return static_cast<T *>(tresk_malloc0(s, sizeof(T) * n));
}

}  // namespace isvc

// One video source in one request.
struct IsvcCamera {
  LumoProperties props{};
  bool filled = false;
  bool options = false;
  IsvcOffer *offers = nullptr;  // kRowCount, in the arena
};

#endif  // LUMO_SERVICE_INTERNAL_H
