// A GVariant reference that releases itself.  Taking a floating value sinks
// it; taking a full reference adopts it without adding one.
#ifndef LUMO_SIM_VARIANT_H
#define LUMO_SIM_VARIANT_H

#include <glib.h>

#include <utility>

namespace sim {

class Variant {
 public:
  Variant() = default;
  // Adopts `v` (floating or a full reference the caller hands over).
  explicit Variant(GVariant *v) : v_(v ? g_variant_take_ref(v) : nullptr) {}
  Variant(const Variant &o) : v_(o.v_ ? g_variant_ref(o.v_) : nullptr) {}
  Variant(Variant &&o) noexcept : v_(std::exchange(o.v_, nullptr)) {}
  Variant &operator=(Variant o) noexcept {
    std::swap(v_, o.v_);
    return *this;
  }
  ~Variant() {
    if (v_) g_variant_unref(v_);
  }

  GVariant *get() const { return v_; }
  explicit operator bool() const { return v_ != nullptr; }
  bool is(const GVariantType *t) const { return v_ && g_variant_is_of_type(v_, t); }

 private:
  GVariant *v_ = nullptr;
};

}  // namespace sim

#endif  // LUMO_SIM_VARIANT_H
