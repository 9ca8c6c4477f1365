// A host process that defines functions with the names of the library's own
// exports (as a SOAP server, or a preloaded helper, might) must not change
// what the library answers: the library's internal calls bind inside it.
// The program is linked with --export-dynamic, so these definitions are
// visible to the dynamic linker and would win through a PLT.
#include <gtest/gtest.h>

#include <atomic>

#include "fixture.h"
#include "lumo-imaging.h"
#include "tresk-standin.h"

namespace {

std::atomic<int> host_calls{0};
float host_cell = 42.0f;
struct tt__FloatRange host_range = {42.0f, 42.0f};

}  // namespace

// The host's definitions: each answers something the library never would.
extern "C" {
void normalize(float *value, float, float) {
  host_calls++;
  *value = 42.0f;
}
float *get_soap_float(struct soap *, GVariant *) {
  host_calls++;
  return &host_cell;
}
struct tt__FloatRange *get_float_range(struct soap *, float, float) {
  host_calls++;
  return &host_range;
}
gint32 vorn_onvif_map_enum_value(gint32, GVariant *) {
  host_calls++;
  return 99;
}
gboolean lumo_lookup_value(LumoProperties *, gint32, GVariant **) {
  host_calls++;
  return FALSE;
}
gboolean lumo_property_supported(LumoProperties *, gint32) {
  host_calls++;
  return FALSE;
}
void vorn_onvif_get_map(GHashTable **out) {
  host_calls++;
  *out = NULL;
}
gboolean dbus_is_imagecontrol_supported(void) {
  host_calls++;
  return FALSE;
}
GVariant *dbus_get_properties(const char *, const char *, const char *) {
  host_calls++;
  return NULL;
}
GVariant *dbus_get_property(const char *, const char *, const char *, const char *) {
  host_calls++;
  return NULL;
}
GVariant *dbus_get_properties_ranges(LumoProperties *, const char *, const char *, const char *,
                                     const char *, gint32) {
  host_calls++;
  return NULL;
}
gboolean dbus_set_properties(GVariant *, const char *, const char *, const char *, const char *) {
  host_calls++;
  return FALSE;
}
}  // extern "C"

namespace {

class Interposed : public lumotest::BusTest {};

TEST_F(Interposed, LibraryAnswersAsWithoutTheHostDefinitions) {
  g_autoptr(TreskSoap) soap = tresk_soap_new();

  gint32 source = 0;
  guint32 reserved = 1;
  EXPECT_TRUE(lumo_exists_video_source("0", &source, &reserved));
  EXPECT_EQ(source, 1);

  // GetImagingSettings: every value passes through get_soap_float, normalize,
  // vorn_onvif_map_enum_value, lumo_lookup_value inside the library.
  LumoProperties props = {};
  props.s = soap;
  props.source = source;
  ASSERT_TRUE(lumo_get_properties(&props));
  struct tt__ImagingSettings20 settings = {};
  ASSERT_TRUE(lumo_get_settings(&props, &settings));
  lumo_free_properties(&props);
  ASSERT_NE(settings.Brightness, nullptr);
  EXPECT_NE(settings.Brightness, &host_cell);
  EXPECT_FLOAT_EQ(*settings.Brightness, 50.0f);
  ASSERT_NE(settings.IrCutFilter, nullptr);
  EXPECT_EQ(*settings.IrCutFilter, tt__IrCutFilterMode__AUTO);
  ASSERT_NE(settings.WideDynamicRange, nullptr);
  EXPECT_EQ(settings.WideDynamicRange->Mode, tt__WideDynamicMode__ON);
  ASSERT_TRUE(settings.Extension && settings.Extension->Extension && settings.Extension->Extension->Extension);
  const struct tt__ToneCompensation *tone = settings.Extension->Extension->Extension->ToneCompensation;
  ASSERT_NE(tone, nullptr);
  ASSERT_NE(tone->Level, nullptr);
  EXPECT_FLOAT_EQ(*tone->Level, 0.4f);

  // GetOptions: ranges and float ranges.
  LumoProperties ranges = {};
  ranges.s = soap;
  ranges.source = source;
  ASSERT_TRUE(lumo_get_ranges(&ranges));
  GVariant *range = NULL;
  ASSERT_TRUE(lumo_get_range(&ranges, LUMO_KEY_BRIGHTNESS, &range));
  struct tt__FloatRange *fr = lumo_get_float_range(&ranges, range);
  g_variant_unref(range);
  lumo_free_properties(&ranges);
  ASSERT_NE(fr, nullptr);
  EXPECT_NE(fr, &host_range);
  EXPECT_FLOAT_EQ(fr->Min, 0.0f);
  EXPECT_FLOAT_EQ(fr->Max, 100.0f);

  // SetImagingSettings reaches the daemon.
  LumoSaveProperties set = {};
  EXPECT_TRUE(lumo_save_properties_add(&set, LUMO_KEY_BRIGHTNESS, g_variant_new_int32(60)));
  EXPECT_TRUE(lumo_save_properties(&set, source));
  EXPECT_EQ(calls("SetProperties").size(), 1u);

  EXPECT_EQ(host_calls.load(), 0) << "the library called a host definition";

  // The host's own calls still reach the host's definitions.
  float f = 30.0f;
  normalize(&f, 100.0f, 0.0f);
  EXPECT_EQ(f, 42.0f);
  EXPECT_EQ(vorn_onvif_map_enum_value(LUMO_KEY_EXPOSURE_MODE, NULL), 99);
  EXPECT_EQ(host_calls.load(), 2);
}

}  // namespace
