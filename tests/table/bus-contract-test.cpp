// The bus contract is described once, in the daemons' introspection XML
// (src/platform/com.vorn.*.xml): the names of daemons.h are found in it, and
// every call that the library makes to a daemon names a method of it with
// that method's argument signature.  The simulator serves the same XML, so
// the replies the library accepts are the ones it declares.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "daemon-xml.h"
#include "daemons.h"
#include "fixture.h"
#include "lumo-imaging.h"

namespace {

struct NodeFree {
  void operator()(GDBusNodeInfo *n) const { g_dbus_node_info_unref(n); }
};
using Node = std::unique_ptr<GDBusNodeInfo, NodeFree>;

Node parse(const char *xml) {
  g_autoptr(GError) err = nullptr;
  Node node(g_dbus_node_info_new_for_xml(xml, &err));
  EXPECT_NE(node, nullptr) << (err ? err->message : "");
  return node;
}

std::string annotation(GDBusNodeInfo *node, const char *name) {
  const char *v = g_dbus_annotation_info_lookup(node->annotations, name);
  return v ? v : "";
}

// "ss" for the in (or out) arguments of a method.
std::string signature(const GDBusMethodInfo *m, bool in) {
  std::string s;
  for (GDBusArgInfo **a = in ? m->in_args : m->out_args; a && *a; a++) s += (*a)->signature;
  return s;
}

struct Daemon {
  const char *what;
  const char *xml;
  const char *bus, *root, *control, *count_interface, *count_property;
  std::vector<const char *> categories;
};

const Daemon kDaemons[] = {
    {"image-control", vorn::kImageControlXml, vorn::kImageControlBus, vorn::kImageControlRoot,
     vorn::kImageControlProperties, vorn::kImageControlCountInterface, vorn::kImageControlCountProperty,
     {vorn::kLegacyInterface, vorn::kStreamInterface}},
    {"video-control", vorn::kVideoControlXml, vorn::kVideoControlBus, vorn::kVideoControlRoot,
     vorn::kVideoControlProperties, vorn::kVideoControlCountInterface, vorn::kVideoControlCountProperty,
     {vorn::kLegacyInterface}},
};

TEST(BusContract, DaemonsHeaderNamesWhatTheXmlDeclares) {
  for (const Daemon &d : kDaemons) {
    SCOPED_TRACE(d.what);
    Node node = parse(d.xml);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(annotation(node.get(), "com.vorn.BusName"), d.bus);
    EXPECT_EQ(annotation(node.get(), "com.vorn.Root"), d.root);
    GDBusInterfaceInfo *control = g_dbus_node_info_lookup_interface(node.get(), d.control);
    ASSERT_NE(control, nullptr) << d.control;
    EXPECT_NE(g_dbus_interface_info_lookup_method(control, vorn::kGetRanges), nullptr);
    EXPECT_NE(g_dbus_interface_info_lookup_method(control, vorn::kSetProperties), nullptr);
    for (const char *c : d.categories) EXPECT_NE(g_dbus_node_info_lookup_interface(node.get(), c), nullptr) << c;
    GDBusInterfaceInfo *count = g_dbus_node_info_lookup_interface(node.get(), d.count_interface);
    ASSERT_NE(count, nullptr) << d.count_interface;
    GDBusPropertyInfo *p = g_dbus_interface_info_lookup_property(count, d.count_property);
    ASSERT_NE(p, nullptr) << d.count_property;
    EXPECT_STREQ(p->signature, "u");
    // The object of video source 1 lies below the root.
    g_autofree char *path =
        vorn::object_path(d.bus == vorn::kImageControlBus ? vorn::Daemon::ImageControl : vorn::Daemon::VideoControl, 1);
    EXPECT_TRUE(g_str_has_prefix(path, (std::string(d.root) + "/").c_str())) << path;
  }
}

class Contract : public lumotest::BusTest, public ::testing::WithParamInterface<lumotest::Mode> {
 protected:
  Contract() : BusTest(GetParam()) {}
};

// Every request of the library once: the source count, the settings, the
// ranges and a save.  Then each call it made to the daemon is checked against
// the daemon's XML, and together they are every method the XML does not mark
// as not called.
TEST_P(Contract, EveryCallOfTheLibraryIsDeclared) {
  const Daemon &d = kDaemons[GetParam() == lumotest::Mode::ImageControl ? 0 : 1];
  Node node = parse(d.xml);
  ASSERT_NE(node, nullptr);

  gint32 source = 0;
  guint32 reserved = 0;
  ASSERT_TRUE(lumo_exists_video_source("0", &source, &reserved));
  LumoProperties props{};
  props.source = 1;
  ASSERT_TRUE(lumo_get_properties(&props));
  ASSERT_TRUE(lumo_get_ranges(&props));
  lumo_free_properties(&props);
  LumoSaveProperties batch{};
  ASSERT_TRUE(lumo_save_properties_add(&batch, LUMO_KEY_BRIGHTNESS, g_variant_new_int32(50)));
  ASSERT_TRUE(lumo_save_properties(&batch, 1));

  std::set<std::string> seen;
  for (const lumotest::Call &c : calls()) {
    if (c.destination == "org.freedesktop.DBus") continue;  // the bus itself (ListNames ...)
    SCOPED_TRACE(c.interface + "." + c.member + " on " + c.path);
    EXPECT_EQ(c.destination, d.bus);
    GDBusInterfaceInfo *iface = g_dbus_node_info_lookup_interface(node.get(), c.interface.c_str());
    ASSERT_NE(iface, nullptr) << "an interface that the XML lacks";
    GDBusMethodInfo *m = g_dbus_interface_info_lookup_method(iface, c.member.c_str());
    ASSERT_NE(m, nullptr) << "a method that the XML lacks";
    const std::string sent = c.body.get() ? std::string(g_variant_get_type_string(c.body.get())) : "()";
    EXPECT_EQ(sent, "(" + signature(m, true) + ")");
    // A Properties call names an interface (and a property) of the XML.
    if (c.interface == "org.freedesktop.DBus.Properties" && c.body.get()) {
      GDBusInterfaceInfo *target = g_dbus_node_info_lookup_interface(node.get(), c.arg0().c_str());
      EXPECT_NE(target, nullptr) << c.arg0();
      if (target != nullptr && c.member == "Get") {
        const char *property = nullptr;
        g_variant_get_child(c.body.get(), 1, "&s", &property);
        EXPECT_NE(g_dbus_interface_info_lookup_property(target, property), nullptr) << property;
      }
    }
    seen.insert(c.interface + "." + c.member);
  }
  std::set<std::string> declared;
  for (GDBusInterfaceInfo **i = node->interfaces; *i; i++)
    for (GDBusMethodInfo **m = (*i)->methods; m && *m; m++)
      if (g_dbus_annotation_info_lookup((*m)->annotations, "com.vorn.NotCalled") == nullptr)
        declared.insert(std::string((*i)->name) + "." + (*m)->name);
  EXPECT_EQ(seen, declared);
}

INSTANTIATE_TEST_SUITE_P(Daemons, Contract,
                         ::testing::Values(lumotest::Mode::ImageControl, lumotest::Mode::VideoControl),
                         [](const ::testing::TestParamInfo<lumotest::Mode> &i) {
                           return i.param == lumotest::Mode::ImageControl ? std::string("ImageControl")
                                                                          : std::string("VideoControl");
                         });

}  // namespace
