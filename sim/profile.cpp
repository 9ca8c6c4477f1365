/*
 * Turns a JSON profile file into a Profile, and checks values against the type and range of a
 * property. load_profile passes the text through a size limit and a bracket scan before json-glib
 * parses it, and then Reader walks the tree and fills the Profile. Reader stops at the first
 * failure, while a value that merely disagrees with its range becomes a warning and still loads.
 * Error texts grow outwards: Reader names the place inside the document and load_profile puts the
 * file's path in front. The Range filled in here is what to_variant encodes and check_value
 * enforces.
 */
#include "profile.h"

#include <json-glib/json-glib.h>

#include <errno.h>
#include <stdio.h>

#include <climits>
#include <set>

namespace sim {

const char *daemon_word(Daemon d) {
  return d == Daemon::ImageControl ? "image-control" : "video-control";
}

// Gives an array of int32 holding min and then max for a numeric range, so 0..100 becomes [0,
// 100], and an array of strings for a word list. The result is a new floating variant, or null
// when there is no range, which callers have to test for.
GVariant *Range::to_variant() const {
  switch (kind) {
    case Kind::Numeric: {
      const gint32 pair[2] = {min, max};
      return g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, pair, 2, sizeof(gint32));
    }
    case Kind::Words: {
      GVariantBuilder b;
      // The full array type is given up front, so an empty word list still ends as a valid empty
      // string array.
      g_variant_builder_init(&b, G_VARIANT_TYPE_STRING_ARRAY);
      for (const auto &w : words) g_variant_builder_add(&b, "s", w.c_str());
      return g_variant_builder_end(&b);
    }
    case Kind::None:
      break;
  }
  return nullptr;
}

namespace {

// What a JSON node is, for error messages.
const char *node_kind(JsonNode *node) {
  switch (json_node_get_node_type(node)) {
    case JSON_NODE_OBJECT:
      return "an object";
    case JSON_NODE_ARRAY:
      return "an array";
    case JSON_NODE_NULL:
      return "null";
    case JSON_NODE_VALUE:
      break;
  }
  // json-glib stores whole numbers as int64 and numbers with a fraction or exponent as double,
  // which is how the two are told apart here.
  GType t = json_node_get_value_type(node);
  if (t == G_TYPE_INT64) return "an integer";
  if (t == G_TYPE_DOUBLE) return "a fractional number";
  if (t == G_TYPE_BOOLEAN) return "a boolean";
  if (t == G_TYPE_STRING) return "a string";
  return "a value of unknown type";
}

// Goes by how the number is written: 42 is an integer, while 42.0 is held as a double and refused.
bool is_int(JsonNode *n) {
  return JSON_NODE_HOLDS_VALUE(n) && json_node_get_value_type(n) == G_TYPE_INT64;
}
bool is_string(JsonNode *n) {
  return JSON_NODE_HOLDS_VALUE(n) && json_node_get_value_type(n) == G_TYPE_STRING;
}

// Reads one profile; every failure sets `err` to "<where>: <what>".
class Reader {
 public:
  // Both pointers are borrowed and must outlive the reader.
  Reader(std::string *err, std::vector<std::string> *warnings) : err_(err), warnings_(warnings) {}

  // Fills `out` as it goes, so after a failure it may be half written and must not be used. The
  // legacy category comes first in `categories`, and the stream category follows when the profile
  // has one.
  bool read(JsonNode *root, Daemon expected, Profile *out) {
    if (!JSON_NODE_HOLDS_OBJECT(root)) return fail("top level", std::string("expected an object, got ") + node_kind(root));
    JsonObject *top = json_node_get_object(root);

    // A misspelt member would otherwise be ignored without a word. "comment" is accepted with any
    // kind of value and not looked at further.
    static const std::set<std::string> known = {"daemon", "sources", "legacy", "stream", "comment"};
    std::string unknown;
    // The walk cannot be stopped early, so once a name is held the later ones are passed over.
    for_members(top, [&](const char *name, JsonNode *) {
      if (!known.count(name) && unknown.empty()) unknown = name;
    });
    if (!unknown.empty())
      return fail("top level", "unknown member \"" + unknown +
                                   "\" (allowed: daemon, sources, legacy, stream, comment)");

    JsonNode *d = json_object_get_member(top, "daemon");
    if (!d) return fail("daemon", "missing; must be \"image-control\" or \"video-control\"");
    if (!is_string(d)) return fail("daemon", std::string("expected a string, got ") + node_kind(d));
    std::string word = json_node_get_string(d);
    if (word == "image-control")
      out->daemon = Daemon::ImageControl;
    else if (word == "video-control")
      out->daemon = Daemon::VideoControl;
    else
      return fail("daemon", "\"" + word + "\" is not \"image-control\" or \"video-control\"");
    if (out->daemon != expected)
      return fail("daemon", std::string("this is a profile of the ") + daemon_word(out->daemon) +
                                " daemon, given where one of the " + daemon_word(expected) + " daemon belongs");

    // Used when "sources" is absent. An explicit null is not the same as absent: it fails as a
    // non-integer. 0 is a valid count.
    out->sources = 1;
    if (JsonNode *s = json_object_get_member(top, "sources")) {
      if (!is_int(s)) return fail("sources", std::string("expected an integer, got ") + node_kind(s));
      gint64 n = json_node_get_int(s);
      if (n < 0 || n > kMaxSources)
        return fail("sources", std::to_string(n) + " is outside 0.." + std::to_string(kMaxSources));
      out->sources = static_cast<guint>(n);
    }

    // Drops what a reused Profile may still hold, as the categories below are appended.
    out->categories.clear();
    JsonNode *legacy = json_object_get_member(top, "legacy");
    if (!legacy) return fail("legacy", "missing; an object of properties is required");
    CategoryDef lc;
    lc.interface = vorn::kLegacyInterface;
    if (!read_category("legacy", legacy, &lc)) return false;
    out->categories.push_back(std::move(lc));

    if (JsonNode *stream = json_object_get_member(top, "stream")) {
      if (out->daemon == Daemon::VideoControl)
        return fail("stream", "the video-control daemon has no stream category");
      CategoryDef sc;
      sc.interface = vorn::kStreamInterface;
      if (!read_category("stream", stream, &sc)) return false;
      out->categories.push_back(std::move(sc));
    }
    return true;
  }

 private:
  // The C callback can carry only a pointer, so a lambda without captures casts it back to the
  // callable and runs it. The call is synchronous, which keeps the pointer to `f` valid. Callers
  // have to pass a temporary lambda: for a named one F would be a reference type, and F * would
  // not compile.
  template <typename F>
  static void for_members(JsonObject *obj, F &&f) {
    // json_object_foreach_member walks the members in file order.
    json_object_foreach_member(
        obj,
        [](JsonObject *, const gchar *name, JsonNode *node, gpointer data) { (*static_cast<F *>(data))(name, node); },
        &f);
  }

  // Returns false so that a caller can report and leave in one statement.
  bool fail(const std::string &where, const std::string &what) {
    *err_ = where + ": " + what;
    return false;
  }

  bool read_category(const std::string &where, JsonNode *node, CategoryDef *cat) {
    if (!JSON_NODE_HOLDS_OBJECT(node))
      return fail(where, std::string("expected an object of properties, got ") + node_kind(node));
    bool ok = true;
    for_members(json_node_get_object(node), [&](const char *name, JsonNode *pnode) {
      // The walk goes on after a failure. Skipping the rest keeps the first error from being
      // overwritten by a later one.
      if (!ok) return;
      PropertyDef p;
      ok = read_property(where, name, pnode, &p);
      if (ok) cat->props.push_back(std::move(p));
    });
    return ok;
  }

  // GVariant strings must be valid UTF-8, so this is checked before a value or a word reaches
  // g_variant_new_string or the builder in to_variant.
  bool read_string(const std::string &where, JsonNode *n, std::string *out) {
    const char *s = json_node_get_string(n);
    if (!s || !g_utf8_validate(s, -1, nullptr)) return fail(where, "not a valid UTF-8 string");
    *out = s;
    return true;
  }

  // JSON integers arrive as 64 bits. Without the check a plain cast would wrap: 3000000000 would
  // turn into -1294967296.
  bool read_int32(const std::string &where, JsonNode *n, gint32 *out) {
    gint64 v = json_node_get_int(n);
    if (v < G_MININT32 || v > G_MAXINT32) return fail(where, std::to_string(v) + " does not fit in an int32");
    *out = static_cast<gint32>(v);
    return true;
  }

  // Reads one property. The JSON kind of "value" decides its type, int32 or string, and that in
  // turn decides which form "range" must have. This keeps a numeric range paired with an int32 and
  // a word list with a string, which check_value relies on.
  bool read_property(const std::string &cat, const char *name, JsonNode *node, PropertyDef *p) {
    std::string where = cat + "." + name;
    // Both name checks report against the category, because an empty or malformed name would make
    // a useless or invalid place in the message.
    if (!*name) return fail(cat, "a property with an empty name");
    if (!g_utf8_validate(name, -1, nullptr)) return fail(cat, "a property name that is not valid UTF-8");
    p->name = name;
    if (!JSON_NODE_HOLDS_OBJECT(node))
      return fail(where, std::string("expected an object {\"value\": ..., \"range\": ...}, got ") + node_kind(node));
    JsonObject *obj = json_node_get_object(node);

    std::string unknown;
    for_members(obj, [&](const char *m, JsonNode *) {
      if (g_strcmp0(m, "value") != 0 && g_strcmp0(m, "range") != 0 && unknown.empty()) unknown = m;
    });
    if (!unknown.empty()) return fail(where, "unknown member \"" + unknown + "\" (allowed: value, range)");

    JsonNode *v = json_object_get_member(obj, "value");
    if (!v) return fail(where, "missing \"value\"");
    bool numeric;
    if (is_int(v)) {
      gint32 i;
      if (!read_int32(where + ".value", v, &i)) return false;
      p->value = VariantRef(g_variant_new_int32(i));
      numeric = true;
    } else if (is_string(v)) {
      std::string s;
      if (!read_string(where + ".value", v, &s)) return false;
      p->value = VariantRef(g_variant_new_string(s.c_str()));
      numeric = false;
    } else {
      return fail(where + ".value", std::string("expected an integer or a string, got ") + node_kind(v));
    }

    JsonNode *r = json_object_get_member(obj, "range");
    if (!r || JSON_NODE_HOLDS_NULL(r)) return true;  // a property without a range
    std::string rwhere = where + ".range";
    if (!JSON_NODE_HOLDS_ARRAY(r))
      return fail(rwhere, std::string("expected an array, got ") + node_kind(r));
    JsonArray *arr = json_node_get_array(r);
    guint len = json_array_get_length(arr);

    if (numeric) {
      if (len != 2) return fail(rwhere, "an integer property needs [min, max], got " + std::to_string(len) + " elements");
      // The bounds are collected here first, so the range is filled in only after both have been
      // read.
      gint32 bounds[2];
      for (guint i = 0; i < 2; i++) {
        JsonNode *e = json_array_get_element(arr, i);
        std::string ewhere = rwhere + "[" + std::to_string(i) + "]";
        if (!is_int(e)) return fail(ewhere, std::string("expected an integer, got ") + node_kind(e));
        if (!read_int32(ewhere, e, &bounds[i])) return false;
      }
      p->range.kind = Range::Kind::Numeric;
      p->range.min = bounds[0];
      p->range.max = bounds[1];
      gint32 cur = g_variant_get_int32(p->value.get());
      // A mismatch is only a warning, so a camera whose current value breaks its own range can
      // still be played. With [10, 0] and value 5 both warnings appear: 5 is below 10, and 10
      // exceeds 0.
      if (cur < p->range.min || cur > p->range.max)
        warnings_->push_back(where + ": value " + std::to_string(cur) + " lies outside its range [" +
                             std::to_string(p->range.min) + ", " + std::to_string(p->range.max) + "]");
      if (p->range.min > p->range.max)
        warnings_->push_back(where + ": range minimum " + std::to_string(p->range.min) + " exceeds its maximum " +
                             std::to_string(p->range.max));
    } else {
      // Set even when the list is empty. An empty list is not the same as no range: check_value
      // then refuses every string, and the current value draws the warning below.
      p->range.kind = Range::Kind::Words;
      for (guint i = 0; i < len; i++) {
        JsonNode *e = json_array_get_element(arr, i);
        std::string ewhere = rwhere + "[" + std::to_string(i) + "]";
        if (!is_string(e))
          return fail(ewhere, std::string("a string property needs a list of words, got ") + node_kind(e));
        std::string w;
        if (!read_string(ewhere, e, &w)) return false;
        p->range.words.push_back(std::move(w));
      }
      const char *cur = g_variant_get_string(p->value.get(), nullptr);
      bool listed = false;
      // The comparison is exact, so "Auto" does not match "auto".
      for (const auto &w : p->range.words) listed = listed || w == cur;
      if (!listed) warnings_->push_back(where + ": value \"" + std::string(cur) + "\" is not in its word list");
    }
    return true;
  }

  std::string *err_;
  std::vector<std::string> *warnings_;
};

// What the text shows before it is parsed, skipping strings and comments as
// json-glib's scanner reads them: "..." with backslash escapes, '...'
// without, comments /* ... */ and / ... /.  (A quote inside a comment, or a
// double quote in a single-quoted string, must not hide what follows it.)
struct Shape {
  // -1 means not found. The scan returns at its first finding, so at most one of the two offsets
  // is set.
  gssize too_deep = -1;  // offset of the bracket that goes past the limit
  gssize trailing = -1;  // offset of anything after the first top-level array or object
};

// Counts brackets without checking that they match or that the text is valid JSON; such errors are
// left to the parser. With a limit of 1, "[[1]]" stops at the second bracket, as depth reaches 2,
// and too_deep is 1.
Shape scan_shape(const std::string &text, int limit) {
  Shape shape;
  int depth = 0;
  bool closed = false;  // the first top-level array or object has ended
  for (size_t i = 0; i < text.size(); i++) {
    // `i` is moved to the end of a comment or string below, so the start is kept for the offsets.
    const size_t at = i;
    const char c = text[i];
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      i = text.find("*/", i + 2);
      if (i != std::string::npos) i++;
    } else if (c == '/') {
      i = text.find('/', i + 1);
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
    } else if (closed && depth == 0) {
      // Blanks and comments were taken by the branches above, so they may follow the value. In "{}
      // []" the brace closes at 1, the space at 2 is skipped and trailing becomes 3.
      shape.trailing = static_cast<gssize>(at);
      return shape;
    } else if (c == '"') {
      // Stepping over the character after a backslash keeps an escaped quote from ending the
      // string. An unterminated string runs to the end of the text and ends the scan.
      for (i++; i < text.size() && text[i] != '"'; i++)
        if (text[i] == '\\') i++;
    } else if (c == '\'') {
      i = text.find('\'', i + 1);
    } else if (c == '[' || c == '{') {
      if (++depth > limit) {
        shape.too_deep = static_cast<gssize>(at);
        return shape;
      }
    } else if (c == ']' || c == '}') {
      // True only when the outermost bracket ends; closing an inner one leaves depth above 0.
      closed = --depth <= 0;
    }
    // An unterminated comment or single-quoted string leaves npos here. The loop's increment would
    // wrap it to 0 and scan the text again without end.
    if (i == std::string::npos) break;
  }
  return shape;
}

// At most `limit` bytes of the file; false with `error` set when it cannot
// be read or holds more (reading stops there, so /dev/zero is no danger).
bool read_bounded(const std::string &path, size_t limit, std::string *text, std::string *error) {
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *error = path + ": cannot be read: " + g_strerror(errno);
    return false;
  }
  char chunk[8192];
  // The loop reads on while the text is no longer than the limit, so a file of exactly `limit`
  // bytes passes and one byte more is noticed. The text can overshoot by up to one chunk before
  // the size test below refuses it.
  size_t n = 0;
  while (text->size() <= limit && (n = fread(chunk, 1, sizeof chunk, f)) > 0) text->append(chunk, n);
  // fread returns 0 both at the end of the file and on an error, and only ferror tells them apart.
  // It must be asked before fclose. A directory, which Linux lets fopen open for reading, is
  // caught here.
  const bool failed = ferror(f) != 0;
  fclose(f);
  if (failed) {
    *error = path + ": cannot be read";
    return false;
  }
  if (text->size() > limit) {
    *error = path + ": larger than " + std::to_string(limit) + " bytes, which no profile needs";
    return false;
  }
  return true;
}

std::string quoted_list(const std::vector<std::string> &words) {
  std::string s;
  for (const auto &w : words) {
    if (!s.empty()) s += ", ";
    s += "'" + w + "'";
  }
  return s.empty() ? "(none)" : s;
}

}  // namespace

// On false, `error` is set, `warnings` is left as it was and `out` may be partly filled. On
// success the warnings are appended, so a caller can gather those of several files in one list.
bool load_profile(const std::string &path, Daemon expected, Profile *out, std::string *error,
                  std::vector<std::string> *warnings) {
  // Size and nesting are checked before the parser sees the text: it
  // recurses once per level and would overflow the stack on a file nested
  // some ten thousand levels deep.
  std::string text;
  if (!read_bounded(path, kMaxProfileBytes, &text, error)) return false;
  const Shape shape = scan_shape(text, kMaxProfileDepth);
  if (shape.too_deep >= 0) {
    *error = path + ": nested deeper than " + std::to_string(kMaxProfileDepth) + " levels (at byte " +
             std::to_string(shape.too_deep) + ")";
    return false;
  }
  // json-glib would read a sequence of values, keep the last one and leak
  // the others.
  if (shape.trailing >= 0) {
    *error = path + ": more than one value at the top level (at byte " + std::to_string(shape.trailing) + ")";
    return false;
  }
  g_autoptr(JsonParser) parser = json_parser_new();
  g_autoptr(GError) gerr = nullptr;
  if (!json_parser_load_from_data(parser, text.data(), static_cast<gssize>(text.size()), &gerr)) {
    // "<data>:LINE:COLUMN: ...": the place, under the file's name.
    std::string message = gerr ? gerr->message : "cannot be parsed";
    // The parser names in-memory text "<data>". Replacing that prefix turns "<data>:3:7: ..." into
    // "cam.json:3:7: ..." for a file of that name.
    const std::string data = "<data>";
    if (message.compare(0, data.size(), data) == 0)
      *error = path + message.substr(data.size());
    else
      *error = path + ": " + message;
    return false;
  }
  JsonNode *root = json_parser_get_root(parser);
  // Text made only of blanks gets past the scan, and the parser can accept it without producing a
  // root node.
  if (!root) {
    *error = path + ": the file is empty";
    return false;
  }
  std::string err;
  std::vector<std::string> warn;
  Reader reader(&err, &warn);
  if (!reader.read(root, expected, out)) {
    *error = path + ": " + err;
    return false;
  }
  for (auto &w : warn) warnings->push_back(path + ": " + w);
  return true;
}

// Returns "" when the value is acceptable, else a message that starts with the property's name.
// For type "i" and range 0..100, 100 passes, 120 is reported as outside the range and a string as
// the wrong type.
std::string check_value(const std::string &name, const std::string &type, const Range &range, GVariant *value) {
  const char *got = g_variant_get_type_string(value);
  // Comes before the range is looked at, because the g_variant_get calls below require a value of
  // exactly their type.
  if (type != got) {
    const char *want = type == "i" ? "an int32" : type == "s" ? "a string" : nullptr;
    return name + ": expected " + (want ? want : "a value of type '" + type + "'") + ", got a value of type '" + got +
           "'";
  }
  switch (range.kind) {
    case Range::Kind::Numeric: {
      gint32 v = g_variant_get_int32(value);
      if (v < range.min || v > range.max)
        return name + ": " + std::to_string(v) + " is outside the allowed range [" + std::to_string(range.min) +
               ", " + std::to_string(range.max) + "]";
      break;
    }
    case Range::Kind::Words: {
      const char *w = g_variant_get_string(value, nullptr);
      // A match returns at once. With an empty list the loop finds nothing, so the value is
      // refused and the message shows "(none)".
      for (const auto &allowed : range.words)
        if (allowed == w) return "";
      return name + ": '" + w + "' is not allowed; allowed words: " + quoted_list(range.words);
    }
    case Range::Kind::None:
      break;
  }
  return "";
}

}  // namespace sim
