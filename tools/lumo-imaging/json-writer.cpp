// JSON for scripts, written with json-glib: the record as nested objects
// named as in the schema, a repeated element as an array, a FloatRange as
// {"Min": .., "Max": ..}.
#include <json-glib/json-glib.h>
#include <math.h>

#include "emitter.h"
#include "format.h"

namespace tool {

namespace {

class JsonEmitter : public Emitter {
 public:
  JsonEmitter() : b_(json_builder_new()) { json_builder_begin_object(b_); }
  ~JsonEmitter() override { g_object_unref(b_); }
  void begin(const char *name) override {
    json_builder_set_member_name(b_, name);
    json_builder_begin_object(b_);
  }
  void end() override { json_builder_end_object(b_); }
  void number(const char *name, float v) override {
    json_builder_set_member_name(b_, name);
    add_number(v);
  }
  void word(const char *name, const char *v) override {
    json_builder_set_member_name(b_, name);
    json_builder_add_string_value(b_, v);
  }
  void boolean(const char *name, bool v) override {
    json_builder_set_member_name(b_, name);
    json_builder_add_boolean_value(b_, v);
  }
  void words(const char *name, const std::vector<std::string> &items) override {
    json_builder_set_member_name(b_, name);
    json_builder_begin_array(b_);
    for (const std::string &i : items) json_builder_add_string_value(b_, i.c_str());
    json_builder_end_array(b_);
  }
  void range(const char *name, float min, float max) override {
    begin(name);
    number("Min", min);
    number("Max", max);
    end();
  }
  void rectangle(const char *name, float bottom, float top, float right, float left) override {
    begin(name);
    number("bottom", bottom);
    number("top", top);
    number("right", right);
    number("left", left);
    end();
  }
  std::string finish() override {
    json_builder_end_object(b_);
    return json_text(b_);
  }

 private:
  // Whole numbers as JSON integers; others as the double nearest to their
  // shortest decimal, so that 0.6f reads back as 0.6 in a script.
  void add_number(float v) {
    if (!isfinite(v)) {
      json_builder_add_string_value(b_, format_float(v).c_str());
    } else if (v == truncf(v) && fabsf(v) < 9.0e15f) {
      json_builder_add_int_value(b_, static_cast<gint64>(v));
    } else {
      json_builder_add_double_value(b_, g_ascii_strtod(format_float(v).c_str(), nullptr));
    }
  }
  JsonBuilder *b_;
};

}  // namespace

std::unique_ptr<Emitter> make_json_emitter() { return std::make_unique<JsonEmitter>(); }

std::string json_text(JsonBuilder *b) {
  g_autoptr(JsonNode) root = json_builder_get_root(b);
  g_autoptr(JsonGenerator) gen = json_generator_new();
  json_generator_set_pretty(gen, TRUE);
  json_generator_set_indent(gen, 2);
  json_generator_set_root(gen, root);
  g_autofree char *text = json_generator_to_data(gen, nullptr);
  return std::string(text) + "\n";
}

}  // namespace tool
