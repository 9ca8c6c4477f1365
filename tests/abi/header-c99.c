/* The public header used from a plain C99 program: it compiles with
 * -pedantic-errors, and the records and functions are usable from C. */
#include "lumo-imaging.h"

#include <stdio.h>

int main(void)
{
  LumoProperties props = {0};
  LumoSaveProperties set = {0};
  LumoEnumRange er = {0};
  LumoEnumStringRange esr = {0};
  GVariant *v = g_variant_ref_sink(g_variant_new_string("auto"));
  float f = 30.0f;
  int failures = 0;

  (void)props; (void)set; (void)er; (void)esr;
  /* Calls that need neither a bus nor an arena. */
  if (vorn_onvif_map_enum_value(4, v) != 0) { puts("exposure auto is not 0"); failures++; }
  normalize(&f, 100.0f, 0.0f);
  if (f < 0.29f || f > 0.31f) { puts("normalize(30) is not 0.3"); failures++; }
  g_variant_unref(v);
  return failures == 0 ? 0 : 1;
}
