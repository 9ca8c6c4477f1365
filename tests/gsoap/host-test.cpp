// SPDX-License-Identifier: GPL-2.0-or-later
// The gSOAP test host end to end: it answers GetImagingSettings, GetOptions
// and SetImagingSettings through the imaging service and the library built
// against gSOAP's generated binding, against the simulator on the fixture's
// private bus.  Each answer must be a SOAP response that the ONVIF schema
// accepts and hold exactly the values that `lumo-imaging --json` prints for
// the same request.
#include <gio/gio.h>
#include <json-glib/json-glib.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

struct Outcome {
  bool ran = false;
  int code = -1;
  std::string out, err;
};

// Runs `argv` with `input` on its stdin; the child inherits our
// environment (DBUS_SYSTEM_BUS_ADDRESS from the fixture) plus `focus`.
Outcome spawn(const std::vector<std::string> &args, const std::string &input, const std::string &focus) {
  Outcome r;
  g_autoptr(GSubprocessLauncher) launcher = g_subprocess_launcher_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                    G_SUBPROCESS_FLAGS_STDERR_PIPE));
  g_subprocess_launcher_setenv(launcher, "LUMO_IMAGING_FOCUS", focus.c_str(), TRUE);
  std::vector<const char *> argv;
  for (const std::string &a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GSubprocess) p = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
  if (p == nullptr) {
    ADD_FAILURE() << "cannot run " << args[0] << ": " << error->message;
    return r;
  }
  g_autofree char *out = nullptr;
  g_autofree char *err = nullptr;
  if (!g_subprocess_communicate_utf8(p, input.c_str(), nullptr, &out, &err, &error)) {
    ADD_FAILURE() << args[0] << ": " << error->message;
    return r;
  }
  r.ran = true;
  r.code = g_subprocess_get_if_exited(p) ? g_subprocess_get_exit_status(p) : 128 + g_subprocess_get_term_sig(p);
  r.out = out ? out : "";
  r.err = err ? err : "";
  return r;
}

std::string request(const std::string &operation, const std::string &token) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
         " xmlns:timg=\"http://www.onvif.org/ver20/imaging/wsdl\"><s:Body><timg:" +
         operation + "><timg:VideoSourceToken>" + token + "</timg:VideoSourceToken></timg:" + operation +
         "></s:Body></s:Envelope>\n";
}

struct XmlDocFree {
  void operator()(xmlDoc *d) const { xmlFreeDoc(d); }
};
using XmlDoc = std::unique_ptr<xmlDoc, XmlDocFree>;

std::string name_of(const xmlNode *n) { return reinterpret_cast<const char *>(n->name); }

std::string text_of(const xmlNode *n) {
  xmlChar *t = xmlNodeGetContent(n);
  std::string s = t ? reinterpret_cast<const char *>(t) : "";
  xmlFree(t);
  return s;
}

std::vector<xmlNode *> elements(xmlNode *parent) {
  std::vector<xmlNode *> v;
  for (xmlNode *c = parent ? parent->children : nullptr; c != nullptr; c = c->next)
    if (c->type == XML_ELEMENT_NODE) v.push_back(c);
  return v;
}

// One value of the XML against one JSON value: numbers as floats (gSOAP
// prints nine digits, the tool a double of the same float).
void compare_value(const std::string &path, const std::string &text, JsonNode *json, std::vector<std::string> *diffs) {
  if (JSON_NODE_HOLDS_VALUE(json)) {
    GType t = json_node_get_value_type(json);
    if (t == G_TYPE_BOOLEAN) {
      std::string want = json_node_get_boolean(json) ? "true" : "false";
      if (text != want) diffs->push_back(path + ": " + text + ", the tool has " + want);
      return;
    }
    if (t == G_TYPE_STRING) {
      if (text != json_node_get_string(json))
        diffs->push_back(path + ": " + text + ", the tool has " + json_node_get_string(json));
      return;
    }
    char *end = nullptr;
    double got = g_ascii_strtod(text.c_str(), &end);
    double want = json_node_get_double(json);
    if (text.empty() || *end != '\0' || static_cast<float>(got) != static_cast<float>(want))
      diffs->push_back(path + ": " + text + ", the tool has " + std::to_string(want));
    return;
  }
  diffs->push_back(path + ": a value where the tool has an object or an array");
}

// The element against the tool's JSON of it: the JSON has a member per child
// element (an array for every repeated one) and per attribute.  Every
// member must be there with its value, and nothing else.
void compare(const std::string &path, xmlNode *el, JsonNode *json, std::vector<std::string> *diffs) {
  std::vector<xmlNode *> kids = elements(el);
  if (!JSON_NODE_HOLDS_OBJECT(json)) {
    if (!kids.empty())
      diffs->push_back(path + ": has elements where the tool has a value");
    else
      compare_value(path, text_of(el), json, diffs);
    return;
  }
  std::map<std::string, std::vector<xmlNode *>> children;
  for (xmlNode *k : kids) children[name_of(k)].push_back(k);
  std::map<std::string, std::string> attributes;
  for (xmlAttr *a = el->properties; a != nullptr; a = a->next) {
    xmlChar *v = xmlNodeListGetString(el->doc, a->children, 1);
    attributes[reinterpret_cast<const char *>(a->name)] = v ? reinterpret_cast<const char *>(v) : "";
    xmlFree(v);
  }
  JsonObject *obj = json_node_get_object(json);
  g_autoptr(GList) members = json_object_get_members(obj);
  for (GList *m = members; m != nullptr; m = m->next) {
    std::string name = static_cast<const char *>(m->data);
    std::string sub = path + "/" + name;
    JsonNode *value = json_object_get_member(obj, name.c_str());
    if (attributes.count(name)) {
      compare_value(sub, attributes[name], value, diffs);
      attributes.erase(name);
      continue;
    }
    std::vector<xmlNode *> found = children[name];
    children.erase(name);
    if (JSON_NODE_HOLDS_ARRAY(value)) {
      JsonArray *arr = json_node_get_array(value);
      if (found.size() != json_array_get_length(arr)) {
        diffs->push_back(sub + ": " + std::to_string(found.size()) + " elements, the tool has " +
                         std::to_string(json_array_get_length(arr)));
        continue;
      }
      for (guint i = 0; i < found.size(); i++)
        compare(sub + "[" + std::to_string(i) + "]", found[i], json_array_get_element(arr, i), diffs);
    } else if (found.size() != 1) {
      diffs->push_back(sub + ": " + std::to_string(found.size()) + " elements, the tool has one");
    } else {
      compare(sub, found[0], value, diffs);
    }
  }
  for (const auto &c : children)
    if (!c.second.empty()) diffs->push_back(path + "/" + c.first + ": not in the tool's answer");
  for (const auto &a : attributes) diffs->push_back(path + "/@" + a.first + ": not in the tool's answer");
}

std::string shared(const std::string &rel) { return std::string(LUMO_SHARED_DIR) + "/" + rel; }

// validate.sh on one file; its exit code, messages in *messages.
int validate(const std::string &file, std::string *messages) {
  Outcome r = spawn({"/bin/sh", shared("onvif/validate.sh"), file}, "", "none");
  *messages = r.out + r.err;
  return r.ran ? r.code : -1;
}

struct Case {
  const char *name;
  lumotest::Mode mode;  // which shipped profile the simulator plays
  const char *focus;    // focus service answers (LUMO_IMAGING_FOCUS)
};

const Case kCases[] = {
    {"ImageControl", lumotest::Mode::ImageControl, "none"},
    {"VideoControl", lumotest::Mode::VideoControl, "none"},
    {"ImageControlAutofocus", lumotest::Mode::ImageControl, "auto"},
    {"VideoControlMotorizedManual", lumotest::Mode::VideoControl, "motorized-manual"},
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class GsoapHost : public lumotest::BusTest, public ::testing::WithParamInterface<Case> {
 protected:
  GsoapHost() : BusTest(GetParam().mode) {}

  // The host's answer to `operation` on token 0, compared with the tool's
  // `command`, then validated; the response element is `response`.
  void answer_matches_tool(const std::string &operation, const std::string &command, const char *record) {
    const Case &c = GetParam();
    Outcome host = spawn({LUMO_GSOAP_HOST}, request(operation, "0"), c.focus);
    ASSERT_TRUE(host.ran);
    ASSERT_EQ(host.code, 0) << host.out << host.err;
    EXPECT_EQ(host.err, "");
    // CGI mode: HTTP header lines, a blank line, then the envelope.
    size_t body = host.out.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << host.out;
    ASSERT_EQ(host.out.compare(0, 15, "Status: 200 OK\r"), 0) << host.out;
    std::string xml = host.out.substr(body + 4);
    XmlDoc doc(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "response.xml", nullptr, XML_PARSE_NONET));
    ASSERT_NE(doc, nullptr) << xml;

    // Envelope / Body / timg:<operation>Response / timg:<record>
    xmlNode *env = xmlDocGetRootElement(doc.get());
    ASSERT_EQ(name_of(env), "Envelope");
    std::vector<xmlNode *> in_env = elements(env);
    ASSERT_EQ(in_env.size(), 1u) << xml;
    ASSERT_EQ(name_of(in_env[0]), "Body");
    std::vector<xmlNode *> in_body = elements(in_env[0]);
    ASSERT_EQ(in_body.size(), 1u) << xml;
    xmlNode *response = in_body[0];
    ASSERT_EQ(name_of(response), operation + "Response") << xml;
    std::vector<xmlNode *> records = elements(response);
    ASSERT_EQ(records.size(), 1u) << xml;
    ASSERT_EQ(name_of(records[0]), record);

    Outcome tool = spawn({LUMO_TOOL_PATH, "--json", command, "0"}, "", c.focus);
    ASSERT_TRUE(tool.ran);
    ASSERT_EQ(tool.code, 0) << tool.err;
    g_autoptr(JsonParser) parser = json_parser_new();
    g_autoptr(GError) error = nullptr;
    ASSERT_TRUE(json_parser_load_from_data(parser, tool.out.c_str(), -1, &error)) << tool.out;
    std::vector<std::string> diffs;
    compare(record, records[0], json_parser_get_root(parser), &diffs);
    std::string all;
    for (const std::string &d : diffs) all += "\n  " + d;
    EXPECT_TRUE(diffs.empty()) << "the gSOAP host (" LUMO_GSOAP_VARIANT " binding) and the tool differ:" << all
                               << "\n--- host:\n" << xml << "--- tool:\n" << tool.out;

    // The response element on its own, as the schema's global element.
    if (!g_file_test(shared("onvif/validate.sh").c_str(), G_FILE_TEST_EXISTS))
      GTEST_SKIP() << "values compared; no validator at " << shared("onvif/validate.sh") << ", not validated";
    XmlDoc alone(xmlNewDoc(reinterpret_cast<const xmlChar *>("1.0")));
    xmlNode *copy = xmlDocCopyNode(response, alone.get(), 1);
    xmlDocSetRootElement(alone.get(), copy);
    xmlReconciliateNs(alone.get(), copy);
    lumotest::TempDir dir;
    std::string file = dir.path() + "/response.xml";
    ASSERT_NE(xmlSaveFile(file.c_str(), alone.get()), -1);
    std::string messages;
    EXPECT_EQ(validate(file, &messages), 0) << messages << "\n" << xml;
  }
};

TEST_P(GsoapHost, GetImagingSettingsMatchesTheTool) {
  answer_matches_tool("GetImagingSettings", "settings", "ImagingSettings");
}

TEST_P(GsoapHost, GetOptionsMatchesTheTool) { answer_matches_tool("GetOptions", "options", "ImagingOptions"); }

// A token that names no source, and one that is no number: a SOAP fault,
// and the host still exits normally.
TEST_P(GsoapHost, UnknownSourceIsAFault) {
  for (const char *token : {"7", "x"}) {
    for (const char *operation : {"GetImagingSettings", "GetOptions"}) {
      Outcome host = spawn({LUMO_GSOAP_HOST}, request(operation, token), GetParam().focus);
      ASSERT_TRUE(host.ran);
      EXPECT_EQ(host.code, 1) << operation << " " << token << "\n" << host.out << host.err;
      EXPECT_NE(host.out.find("<SOAP-ENV:Fault>"), std::string::npos) << host.out;
      EXPECT_NE(host.out.find("no such video source"), std::string::npos) << host.out;
    }
  }
}

// SetImagingSettings through the imaging service built against this
// binding: the check and the batch are the reference server's.  Open
// content is refused where the binding keeps it (default); a binding
// without it (noany) cannot see the vendor element, which gSOAP drops.
TEST_P(GsoapHost, SetImagingSettingsThroughTheService) {
  auto set = [&](const std::string &settings) {
    return spawn({LUMO_GSOAP_HOST},
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
                 " xmlns:timg=\"http://www.onvif.org/ver20/imaging/wsdl\" xmlns:tt=\"http://www.onvif.org/ver10/schema\">"
                 "<s:Body><timg:SetImagingSettings><timg:VideoSourceToken>0</timg:VideoSourceToken>"
                 "<timg:ImagingSettings>" + settings + "</timg:ImagingSettings></timg:SetImagingSettings>"
                 "</s:Body></s:Envelope>\n",
                 GetParam().focus);
  };
  auto brightness = [&]() {
    Outcome tool = spawn({LUMO_TOOL_PATH, "settings", "0"}, "", GetParam().focus);
    size_t at = tool.out.find("Brightness: ");
    return at == std::string::npos ? std::string("?") : tool.out.substr(at + 12, tool.out.find('\n', at) - at - 12);
  };
  const bool open_content = std::string(LUMO_GSOAP_VARIANT) == "default";
  struct {
    const char *name;
    std::string settings;
    bool accepted;
    const char *brightness;  // read back after the request
    const char *reason;      // in the fault, when refused
  } const cases[] = {
      {"valid", "<tt:Brightness>41</tt:Brightness>", true, "41", nullptr},
      {"out of range", "<tt:Brightness>1000</tt:Brightness>", false, "41", "outside the allowed range 0 .. 100"},
      {"vendor element in the open content",
       "<tt:Brightness>42</tt:Brightness><tt:Extension>"
       "<v:Sharpening xmlns:v=\"urn:example:vendor\">3</v:Sharpening></tt:Extension>",
       !open_content, open_content ? "41" : "42", "Extension: unknown elements cannot be written"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Outcome host = set(c.settings);
    ASSERT_TRUE(host.ran);
    EXPECT_EQ(host.code, c.accepted ? 0 : 1) << host.out << host.err;
    if (!c.accepted) {
      EXPECT_NE(host.out.find(c.reason), std::string::npos) << host.out;
    }
    EXPECT_EQ(brightness(), c.brightness);
  }
}

#define LUMO_INSTANTIATE(prefix, ...) INSTANTIATE_TEST_SUITE_P(prefix, __VA_ARGS__)
LUMO_INSTANTIATE(LUMO_GSOAP_PREFIX, GsoapHost, ::testing::ValuesIn(kCases),
                 [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

}  // namespace
