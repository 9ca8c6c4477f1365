// A one-line text of an ImagingSettings20 tree, for comparing whole results.
#ifndef LUMO_TEST_SETTINGS_TREE_H
#define LUMO_TEST_SETTINGS_TREE_H

#include <string>

#include "tresk-standin.h"

namespace lumotest {

// Every non-NULL field, in schema order, e.g.
//   "Brightness=50 Exposure(Mode=1 Window(bottom=-5 left=3)) IrCutFilter=2"
// Floats are printed in the shortest form that reads back as the same float.
// Each pointer is checked against the arena `s` before it is followed: a
// block that is not the arena's shows as "<foreign>", one of the wrong
// allocation kind as "<kind N>" (tresk_malloc0 for records and enum cells,
// tresk_malloc for float cells and BacklightCompensation20, tresk_strdup for
// strings).  With the checking arena a field that was left to tresk_malloc's
// undefined contents shows up as "<foreign>".
std::string describe(struct soap *s, const struct tt__ImagingSettings20 *settings);

// The shortest decimal text of f that reads back as f ("0.6", "50").
std::string shortest(float f);

}  // namespace lumotest

#endif
