// The public header compiles alone as C++ and its declarations have C linkage.
#include "lumo-imaging.h"

#include <type_traits>

static_assert(std::is_same<decltype(&lumo_get_properties), gboolean (*)(LumoProperties *)>::value,
              "lumo_get_properties keeps its signature");
extern "C" gboolean lumo_get_properties(LumoProperties *props);  // must agree: C linkage
