// The tree text of the settings tests is the binding tests' describe(), here
// on our own binding (which has no open content, so no open-content notes).
#include "tree.h"

#include "../binding/describe.h"

namespace lumotest {

std::string shortest(float f) { return bindingtest::shortest(f); }

std::string describe(struct soap *s, const struct tt__ImagingSettings20 *settings) {
  return bindingtest::describe(s, settings);
}

}  // namespace lumotest
