// A GVariant reference that releases itself, for values kept in containers
// and records, where g_autoptr (locals only) cannot go.  Shared by the
// lumo-imaging tool, the simulator and the tests; locals use g_autoptr.
#ifndef LUMO_PLATFORM_VARIANT_REF_H
#define LUMO_PLATFORM_VARIANT_REF_H

#include <glib.h>

#include <utility>

namespace vorn {

class VariantRef {
 public:
  VariantRef() = default;
  // Takes `v`: sinks a floating value, adopts a full reference that the
  // caller hands over (as g_variant_take_ref).
  explicit VariantRef(GVariant *v) : v_(v ? g_variant_take_ref(v) : nullptr) {}
  VariantRef(const VariantRef &o) : v_(o.v_ ? g_variant_ref(o.v_) : nullptr) {}
  VariantRef(VariantRef &&o) noexcept : v_(std::exchange(o.v_, nullptr)) {}
  VariantRef &operator=(VariantRef o) noexcept {
    std::swap(v_, o.v_);
    return *this;
  }
  ~VariantRef() {
    if (v_) g_variant_unref(v_);
  }

  GVariant *get() const { return v_; }
  explicit operator bool() const { return v_ != nullptr; }
  bool is(const GVariantType *t) const { return v_ && g_variant_is_of_type(v_, t); }

 private:
  GVariant *v_ = nullptr;
};

}  // namespace vorn

#endif  // LUMO_PLATFORM_VARIANT_REF_H
