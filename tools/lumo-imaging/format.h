// Number formatting shared by the writers.
#ifndef LUMO_TOOL_FORMAT_H
#define LUMO_TOOL_FORMAT_H

#include <string>

namespace tool {

// An xs:float as a plain decimal, never with an exponent: the shortest
// digits that read back as the same single-precision value (0.6f gives
// "0.6", 50.0f gives "50"); "NaN", "INF" and "-INF" as the schema spells them.
std::string format_float(float v);

}  // namespace tool

#endif  // LUMO_TOOL_FORMAT_H
