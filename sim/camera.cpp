#include "camera.h"

#include <cstring>

#include "daemon-xml.h"

namespace sim {

namespace {

constexpr const char kInjectedError[] = "com.vorn.Error.Injected";
constexpr const char kInvalidArgument[] = "com.vorn.Error.InvalidArgument";
constexpr const char kUnknownInterface[] = "org.freedesktop.DBus.Error.UnknownInterface";
constexpr const char kUnknownProperty[] = "org.freedesktop.DBus.Error.UnknownProperty";
constexpr const char kReadOnly[] = "org.freedesktop.DBus.Error.PropertyReadOnly";

// The methods that faults can be armed for.
const std::set<std::string> kMethods = {"GetAll", "Get", "Set", vorn::kGetRanges, vorn::kSetProperties};

// One day, 86,400,000 ms, which fits a guint; cmd_delay refuses longer delays.
constexpr guint kMaxDelayMs = 24u * 3600u * 1000u;

// The daemons' interfaces come from their introspection XML
// (src/platform/com.vorn.*.xml), the one description of the bus contract.
// org.freedesktop.DBus.Properties is registered from it as an interface of
// our own, so that GDBus hands its calls to us instead of answering them from
// introspection data: the property sets come from the profile and faults
// need replies that GDBus would refuse to send.
constexpr const char kPropertiesInterface[] = "org.freedesktop.DBus.Properties";

GDBusNodeInfo *parse_node(const char *xml) {
  g_autoptr(GError) err = nullptr;
  GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(xml, &err);
  g_assert_no_error(err);  // the XML is ours
  return info;
}

// The property callbacks stay null because the XML declares methods only; reads and writes of
// properties arrive as calls of Get, GetAll and Set.
const GDBusInterfaceVTable kVTable = {Camera::on_method_call, nullptr, nullptr, {nullptr}};

// Splits at runs of ASCII whitespace. Blanks at either end give no empty words, so a blank line
// returns an empty vector.
std::vector<std::string> split_words(const std::string &s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && g_ascii_isspace(s[i])) i++;
    size_t j = i;
    while (j < s.size() && !g_ascii_isspace(s[j])) j++;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// The whole string must be a decimal number from 0 to max: an empty string, a sign, a blank or
// trailing text is refused, and *out then keeps its old value.
bool parse_uint(const std::string &s, guint max, guint *out) {
  guint64 v;
  if (!g_ascii_string_to_unsigned(s.c_str(), 10, 0, max, &v, nullptr)) return false;
  *out = static_cast<guint>(v);
  return true;
}

// Booleans, strings and containers are not numbers here, so wrong_value passes everything but
// strings and these types through unchanged.
bool is_number_type(GVariant *v) {
  const GVariantType *t = g_variant_get_type(v);
  return g_variant_type_equal(t, G_VARIANT_TYPE_INT32) || g_variant_type_equal(t, G_VARIANT_TYPE_UINT32) ||
         g_variant_type_equal(t, G_VARIANT_TYPE_INT16) || g_variant_type_equal(t, G_VARIANT_TYPE_UINT16) ||
         g_variant_type_equal(t, G_VARIANT_TYPE_INT64) || g_variant_type_equal(t, G_VARIANT_TYPE_UINT64) ||
         g_variant_type_equal(t, G_VARIANT_TYPE_BYTE) || g_variant_type_equal(t, G_VARIANT_TYPE_DOUBLE);
}

// Only text that is a number as a whole is converted: "50" gives 50, while "auto" or "50hz" gives
// 0. The value matters little, as the fault lies in the type.
gint32 word_as_int(const char *s) {
  gint64 v;
  return g_ascii_string_to_signed(s, 10, G_MININT32, G_MAXINT32, &v, nullptr) ? static_cast<gint32>(v) : 0;
}

// The wrong-type counterpart of a property value: a number becomes its
// decimal text, a string becomes an int32.
VariantRef wrong_value(GVariant *v) {
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING))
    return VariantRef(g_variant_new_int32(word_as_int(g_variant_get_string(v, nullptr))));
  if (is_number_type(v)) {
    // Printed without type annotation, so a uint32 of 7 becomes the string "7" and not "uint32 7".
    g_autofree gchar *text = g_variant_print(v, FALSE);
    return VariantRef(g_variant_new_string(text));
  }
  return VariantRef(g_variant_ref(v));
}

// The wrong-type counterpart of a range: `ai` becomes `as` and back.
VariantRef wrong_range(GVariant *r) {
  // The range [0, 100] becomes ['0', '100'], and ['auto', '50'] becomes [0, 50]. An empty array
  // stays empty but still changes its type; a range of any other type is returned as it is.
  GVariantBuilder b;
  if (g_variant_is_of_type(r, G_VARIANT_TYPE("ai"))) {
    g_variant_builder_init(&b, G_VARIANT_TYPE_STRING_ARRAY);
    gsize n = g_variant_n_children(r);
    for (gsize i = 0; i < n; i++) {
      gint32 x;
      g_variant_get_child(r, i, "i", &x);
      g_autofree gchar *text = g_strdup_printf("%d", x);
      g_variant_builder_add(&b, "s", text);
    }
    return VariantRef(g_variant_builder_end(&b));
  }
  if (g_variant_is_of_type(r, G_VARIANT_TYPE_STRING_ARRAY)) {
    g_variant_builder_init(&b, G_VARIANT_TYPE("ai"));
    gsize n = g_variant_n_children(r);
    for (gsize i = 0; i < n; i++) {
      const char *w;
      g_variant_get_child(r, i, "&s", &w);
      g_variant_builder_add(&b, "i", word_as_int(w));
    }
    return VariantRef(g_variant_builder_end(&b));
  }
  return VariantRef(g_variant_ref(r));
}

// Rebuilds an a{sv} with `f` applied to every value.
template <typename F>
VariantRef map_dict(GVariant *dict, F &&f) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  GVariantIter iter;
  g_variant_iter_init(&iter, dict);
  const char *name;
  GVariant *raw;
  // g_variant_iter_loop frees the previous value on each round, so raw is valid only inside the
  // body, and leaving the loop early would leak it. The format unboxes the variant, so f sees the
  // inner value, which is boxed again below.
  while (g_variant_iter_loop(&iter, "{&sv}", &name, &raw)) {
    VariantRef changed = f(raw);
    g_variant_builder_add(&b, "{sv}", name, changed.get());
  }
  return VariantRef(g_variant_builder_end(&b));
}

}  // namespace

// Returns a pointer into the vector, valid only until an entry is added, as cmd_set may do. Look
// it up again for each call and do not store it.
Entry *Category::find(const std::string &name) {
  for (auto &e : entries)
    if (e.name == name) return &e;
  return nullptr;
}

Category *SimObject::find(const std::string &interface) {
  for (auto &c : categories)
    if (c.interface == interface) return &c;
  return nullptr;
}

// The outcome of a method before it becomes a message. A non-empty error name makes it an error
// reply; otherwise it is a success, and a missing body means a reply without arguments, as Set and
// the batch write give.
struct Camera::Reply {
  std::string error_name, error_text;  // set for an error reply
  VariantRef body;                        // the reply's arguments, a tuple; none when NULL

  bool is_error() const { return !error_name.empty(); }
  static Reply error(const char *name, const std::string &text) {
    Reply r;
    r.error_name = name;
    r.error_text = text;
    return r;
  }
  static Reply ok(GVariant *body) {
    Reply r;
    r.body = VariantRef(body);
    return r;
  }
};

Camera::Camera(GDBusConnection *conn) : conn_(G_DBUS_CONNECTION(g_object_ref(conn))) {
  image_node_ = parse_node(vorn::kImageControlXml);
  video_node_ = parse_node(vorn::kVideoControlXml);
}

Camera::~Camera() {
  shut_down();
  g_dbus_node_info_unref(image_node_);
  g_dbus_node_info_unref(video_node_);
  g_object_unref(conn_);
}

// Builds one daemon's root object and sources in memory; nothing reaches the bus yet. A negative
// sources takes the number from the profile, and 0 leaves just the root with a count of 0. Call it
// before export_objects, which registers what exists at that moment.
void Camera::add_daemon(const Profile &profile, int sources) {
  const guint n = sources >= 0 ? static_cast<guint>(sources) : profile.sources;
  const bool image = profile.daemon == Daemon::ImageControl;
  names_.push_back(image ? vorn::kImageControlBus : vorn::kVideoControlBus);

  // The root object tells how many sources there are; it cannot be written.
  auto root = std::make_unique<SimObject>();
  // The back pointer lets the static callback find its camera from the object alone. Objects are
  // held by unique_ptr, so their addresses, which GDBus keeps as user data, stay the same while
  // objects_ grows.
  root->camera = this;
  root->path = image ? vorn::kImageControlRoot : vorn::kVideoControlRoot;
  Category count;
  count.interface = image ? vorn::kImageControlCountInterface : vorn::kVideoControlCountInterface;
  // Makes Set answer with the read-only error. The batch write cannot reach the root at all, as
  // its control_interface stays empty and export_objects then registers only the properties
  // interface.
  count.writable = false;
  count.entries.push_back(Entry{image ? vorn::kImageControlCountProperty : vorn::kVideoControlCountProperty, "u", VariantRef(g_variant_new_uint32(n)), {}});
  root->categories.push_back(std::move(count));
  objects_.push_back(std::move(root));

  for (guint i = 0; i < n; i++) {
    auto obj = std::make_unique<SimObject>();
    obj->camera = this;
    // The object of source i + 1 (sources are counted from 1).
    g_autofree char *path = vorn::object_path(profile.daemon, static_cast<gint32>(i + 1));
    obj->path = path;
    obj->control_interface = image ? vorn::kImageControlProperties : vorn::kVideoControlProperties;
    // Each source gets its own entries. They begin with the profile's values, but a write replaces
    // the entry's value and never alters a GVariant in place, so a change to source 1 does not
    // show in source 2.
    for (const auto &def : profile.categories) {
      Category c;
      c.interface = def.interface;
      for (const auto &p : def.props)
        c.entries.push_back(Entry{p.name, g_variant_get_type_string(p.value.get()), p.value, p.range});
      obj->categories.push_back(std::move(c));
    }
    // An image-control source always has a stream category, if an empty one.
    if (image && !obj->find(vorn::kStreamInterface)) {
      Category c;
      c.interface = vorn::kStreamInterface;
      obj->categories.push_back(std::move(c));
    }
    objects_.push_back(std::move(obj));
  }
}

bool Camera::export_objects(std::string *error) {
  for (auto &obj : objects_) {
    // A root object answers Properties calls; a video source's object also
    // its daemon's own methods.
    std::vector<GDBusInterfaceInfo *> interfaces = {
        g_dbus_node_info_lookup_interface(image_node_, kPropertiesInterface)};
    if (!obj->control_interface.empty()) {
      GDBusNodeInfo *node = obj->control_interface == vorn::kImageControlProperties ? image_node_ : video_node_;
      interfaces.push_back(g_dbus_node_info_lookup_interface(node, obj->control_interface.c_str()));
    }
    for (GDBusInterfaceInfo *iface : interfaces) {
      g_assert(iface != nullptr);  // the XML is ours
      g_autoptr(GError) err = nullptr;
      guint id = g_dbus_connection_register_object(conn_, obj->path.c_str(), iface, &kVTable, obj.get(), nullptr,
                                                   &err);
      if (id == 0) {
        *error = "cannot export " + obj->path + ": " + err->message;
        return false;
      }
      obj->registrations.push_back(id);
    }
  }
  return true;
}

// Claims the names in names_, or just one of them when only is not empty. It stops at the first
// failure and keeps the names already taken. Naming a bus name that add_daemon never recorded is
// an error.
bool Camera::take_names(const std::string &only, std::string *error) {
  bool any = false;
  for (const auto &name : names_) {
    if (!only.empty() && only != name) continue;
    any = true;
    g_autoptr(GError) err = nullptr;
    // Flag 4: DBUS_NAME_FLAG_DO_NOT_QUEUE; we either own the name or fail.
    g_autoptr(GVariant) r = g_dbus_connection_call_sync(
        conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
    // The call blocks until the bus answers. The expected type "(u)" was passed with it, so a
    // reply that gets past this test can be unpacked as one uint32.
    if (!r) {
      *error = "cannot request the name " + name + ": " + err->message;
      return false;
    }
    guint32 code;
    g_variant_get(r, "(u)", &code);
    if (code != 1 && code != 4) {  // primary owner, or already the owner
      *error = "the name " + name + " is owned by another connection";
      return false;
    }
  }
  if (!any) *error = only + " is not a name of this simulator";
  return any;
}

// Gives the names back while the objects stay exported, so a client sees the daemon leave the bus
// and take_names can bring it back without rebuilding anything.
bool Camera::drop_names(const std::string &only, std::string *error) {
  bool any = false;
  for (const auto &name : names_) {
    if (!only.empty() && only != name) continue;
    any = true;
    g_autoptr(GError) err = nullptr;
    g_autoptr(GVariant) r = g_dbus_connection_call_sync(
        conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
    if (!r) {
      *error = "cannot release the name " + name + ": " + err->message;
      return false;
    }
    guint32 code;
    g_variant_get(r, "(u)", &code);
    // 1 is the bus's answer for a released name; the others say that the name does not exist or
    // has another owner. Dropping the same name twice therefore fails the second time.
    if (code != 1) {
      *error = "the name " + name + " was not ours";
      return false;
    }
  }
  if (!any) *error = only + " is not a name of this simulator";
  return any;
}

void Camera::shut_down() {
  std::set<guint> held;
  // Removing a source runs free_held, which discards its reply unsent. Send_held does not run for
  // these, so the ids have to leave pending_ here, and a second call finds nothing to remove.
  held.swap(pending_);
  for (guint id : held) g_source_remove(id);
  for (auto &obj : objects_) {
    for (guint id : obj->registrations) g_dbus_connection_unregister_object(conn_, id);
    obj->registrations.clear();
  }
}

// Needs the exact path; returns null when there is no such object. The object stays owned by
// objects_.
SimObject *Camera::find_object(const std::string &path) {
  for (auto &obj : objects_)
    if (obj->path == path) return obj.get();
  return nullptr;
}

GVariant *Camera::value(const std::string &path, const std::string &interface, const std::string &name) {
  SimObject *obj = find_object(path);
  Category *c = obj ? obj->find(interface) : nullptr;
  Entry *e = c ? c->find(name) : nullptr;
  return e ? e->value.get() : nullptr;
}

void Camera::stored(const SimObject &obj, const std::string &interface, const Entry &e) {
  for (const auto &listener : listeners_) listener(obj.path, interface, e.name, e.value.get());
}

// ------------------------------------------------------------ method calls

void Camera::on_method_call(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *method,
                            GVariant *params, GDBusMethodInvocation *invocation, gpointer user_data) {
  // user_data is the SimObject given at registration, so the path and interface arguments are not
  // needed to find the target.
  auto *obj = static_cast<SimObject *>(user_data);
  obj->camera->handle(*obj, method, params, invocation);
}

// Looks for the first armed failure that fits the call and uses up one of its count. An empty
// argument or object in the rule fits any call. After "fail Get 2" two calls of Get fail and the
// third is answered.
bool Camera::consume_fail(const std::string &method, const std::string &arg, const std::string &path) {
  for (auto it = fails_.begin(); it != fails_.end(); ++it) {
    if (it->method != method || (!it->arg.empty() && it->arg != arg) || (!it->object.empty() && it->object != path))
      continue;
    // A rule is removed when its count runs out, so left is at least 1 for those still stored.
    // Erasing invalidates the iterator, which is why the function returns right after it.
    if (--it->left == 0) fails_.erase(it);
    return true;
  }
  return false;
}

// Settles the reply in a fixed order: injected failure, the method itself, spoiled form, delay. A
// wrong signature takes precedence over wrong types, and only the fault that is applied is used
// up.
void Camera::handle(SimObject &obj, const std::string &method, GVariant *params, GDBusMethodInvocation *invocation) {
  // GDBus has checked the arguments against the introspection data, so
  // every call of ours starts with the interface or category name.
  const char *arg0 = "";
  g_variant_get_child(params, 0, "&s", &arg0);

  Reply reply;
  // Tested before the method runs, so an injected failure of a write leaves the stored values as
  // they were. A spoiled reply is different: the write has then already taken place.
  if (consume_fail(method, arg0, obj.path)) {
    reply = Reply::error(kInjectedError, "injected failure of " + method + " on " + obj.path);
  } else {
    reply = run_method(obj, method, params);
    auto bad = badsig_.find(method);
    auto wrong = wrongtype_.find(method);
    if (reply.is_error()) {
      // Faults of the reply's form apply to successful replies only.
    } else if (bad != badsig_.end() && bad->second.armed()) {
      bad->second.consume();
      reply.body = VariantRef(g_variant_new("(s)", "this reply has the wrong signature"));
    } else if (wrong != wrongtype_.end() && wrong->second.armed()) {
      wrong->second.consume();
      if (method == "Get") {
        g_autoptr(GVariant) inner = nullptr;
        g_variant_get(reply.body.get(), "(v)", &inner);
        VariantRef changed = wrong_value(inner);
        reply.body = VariantRef(g_variant_new("(v)", changed.get()));
      } else if (method == "GetAll" || method == vorn::kGetRanges) {
        // The reply is a tuple whose only child is the dictionary. It is rebuilt with changed
        // values and wrapped again, so the outer signature stays correct and only the types inside
        // the variants are wrong.
        g_autoptr(GVariant) dict = g_variant_get_child_value(reply.body.get(), 0);
        VariantRef changed = method == "GetAll" ? map_dict(dict, wrong_value) : map_dict(dict, wrong_range);
        reply.body = VariantRef(g_variant_new("(@a{sv})", changed.get()));
      }
    }
  }

  guint delay_ms = 0;
  auto d = delays_.find(method);
  // Looked up after the reply is settled, so a delay also holds back error replies, injected ones
  // included.
  if (d != delays_.end() && d->second.count.armed()) {
    d->second.count.consume();
    delay_ms = d->second.ms;
  }
  send(invocation, std::move(reply), delay_ms);
}

Camera::Reply Camera::run_method(SimObject &obj, const std::string &method, GVariant *params) {
  // GDBus delivers only methods declared in the XML above, so whatever is left after these four
  // tests is the batch write.
  if (method == "GetAll") return get_all(obj, params);
  if (method == "Get") return get(obj, params);
  if (method == "Set") return set(obj, params);
  if (method == vorn::kGetRanges) return get_ranges(obj, params);
  return set_properties(obj, params);
}

Camera::Reply Camera::get_all(SimObject &obj, GVariant *params) {
  const char *iface;
  g_variant_get(params, "(&s)", &iface);
  Category *c = obj.find(iface);
  if (!c) return Reply::error(kUnknownInterface, "object " + obj.path + " has no interface '" + iface + "'");
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  for (const auto &e : c->entries) g_variant_builder_add(&b, "{sv}", e.name.c_str(), e.value.get());
  // g_variant_new takes the builder's content and clears it, so the builder needs no release of
  // its own.
  return Reply::ok(g_variant_new("(a{sv})", &b));
}

Camera::Reply Camera::get(SimObject &obj, GVariant *params) {
  const char *iface, *name;
  g_variant_get(params, "(&s&s)", &iface, &name);
  // The interface is looked up before the property, so a client gets a different error name for a
  // wrong interface than for a wrong property.
  Category *c = obj.find(iface);
  if (!c) return Reply::error(kUnknownInterface, "object " + obj.path + " has no interface '" + iface + "'");
  Entry *e = c->find(name);
  if (!e)
    return Reply::error(kUnknownProperty,
                        "interface '" + std::string(iface) + "' of " + obj.path + " has no property '" + name + "'");
  return Reply::ok(g_variant_new("(v)", e->value.get()));
}

Camera::Reply Camera::set(SimObject &obj, GVariant *params) {
  const char *iface, *name;
  GVariant *raw = nullptr;
  g_variant_get(params, "(&s&sv)", &iface, &name, &raw);
  VariantRef value(raw);
  Category *c = obj.find(iface);
  if (!c) return Reply::error(kUnknownInterface, "object " + obj.path + " has no interface '" + iface + "'");
  if (!c->writable) return Reply::error(kReadOnly, std::string(name) + " is read-only");
  Entry *e = c->find(name);
  if (!e) return Reply::error(kInvalidArgument, std::string(name) + ": unknown property of " + iface);
  std::string why = refusal(*e, value.get());
  if (!why.empty()) return Reply::error(kInvalidArgument, why);
  e->value = value;
  stored(obj, iface, *e);
  return Reply::ok(nullptr);
}

Camera::Reply Camera::get_ranges(SimObject &obj, GVariant *params) {
  const char *iface;
  g_autoptr(GVariantIter) names = nullptr;
  g_variant_get(params, "(&sas)", &iface, &names);
  Category *c = obj.find(iface);
  if (!c) return Reply::error(kInvalidArgument, "'" + std::string(iface) + "' is not a category of " + obj.path);
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  std::set<std::string> seen;
  const char *name;
  while (g_variant_iter_next(names, "&s", &name)) {
    Entry *e = c->find(name);
    // Names that are unknown, have no range or were already answered are left out without an
    // error, so a reply can hold fewer entries than were asked for. The insert stands last, so
    // only names that are really answered enter seen.
    if (!e || e->range.kind == Range::Kind::None || !seen.insert(name).second) continue;
    g_variant_builder_add(&b, "{sv}", name, e->range.to_variant());
  }
  return Reply::ok(g_variant_new("(a{sv})", &b));
}

// With unchecked writes on, only the value's type is checked: a camera that
// stores whatever number or word it is sent, as long as the property exists.
std::string Camera::refusal(const Entry &e, GVariant *value) const {
  // A default Range in place of the entry's own is what switches the range test off, while the
  // entry's type is still passed on and checked.
  return check_value(e.name, e.type, unchecked_writes_ ? Range() : e.range, value);
}

Camera::Reply Camera::set_properties(SimObject &obj, GVariant *params) {
  const char *iface;
  g_autoptr(GVariant) pairs = nullptr;
  g_variant_get(params, "(&s@a(sv))", &iface, &pairs);
  Category *c = obj.find(iface);
  if (!c) return Reply::error(kInvalidArgument, "'" + std::string(iface) + "' is not a category of " + obj.path);

  // The whole request is checked before anything is stored.
  std::string problems;
  const gsize n = g_variant_n_children(pairs);
  for (gsize i = 0; i < n; i++) {
    const char *name;
    g_autoptr(GVariant) value = nullptr;
    g_variant_get_child(pairs, i, "(&sv)", &name, &value);
    Entry *e = c->find(name);
    std::string why = e ? refusal(*e, value) : std::string(name) + ": unknown property of " + iface;
    if (why.empty()) continue;
    if (!problems.empty()) problems += "; ";
    problems += why;
  }
  if (!problems.empty()) return Reply::error(kInvalidArgument, "nothing was stored: " + problems);

  for (gsize i = 0; i < n; i++) {
    const char *name;
    GVariant *raw = nullptr;
    g_variant_get_child(pairs, i, "(&sv)", &name, &raw);
    Entry *e = c->find(name);
    e->value = VariantRef(raw);
    stored(obj, iface, *e);
  }
  return Reply::ok(nullptr);
}

namespace {

// A reply held back by a delay: owned by its timeout source, released by
// free_held when the source goes.
struct HeldReply {
  // Points to the camera's own set, so the camera must cancel its held replies before it is
  // destroyed; shut_down does that.
  std::set<guint> *pending;
  GDBusConnection *conn;
  GDBusMessage *msg;
  guint id;
};

void send_now(GDBusConnection *conn, GDBusMessage *msg) {
  // A caller that has gone away, or a bus that has closed, is not our fault.
  g_dbus_connection_send_message(conn, msg, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
}

gboolean send_held(gpointer data) {
  auto *h = static_cast<HeldReply *>(data);
  // The id is taken out before the source ends. Left in the set, it would make shut_down remove a
  // source that no longer exists, or another one that has been given the same id.
  h->pending->erase(h->id);
  send_now(h->conn, h->msg);
  return G_SOURCE_REMOVE;
}

// Runs both after a delivered reply and after a cancelled one, so the message and the connection
// reference are released in either case.
void free_held(gpointer data) {
  auto *h = static_cast<HeldReply *>(data);
  g_clear_object(&h->msg);
  g_clear_object(&h->conn);
  g_free(h);
}

}  // namespace

// Replies are built by hand rather than through the invocation, so that a
// fault can give one any signature.  The invocation is released here.
void Camera::send(GDBusMethodInvocation *invocation, Reply reply, guint delay_ms) {
  // Drops the reference that GDBus hands to the method callback, on each way out of this function.
  [[maybe_unused]] g_autoptr(GDBusMethodInvocation) owned = invocation;
  GDBusMessage *call = g_dbus_method_invocation_get_message(invocation);
  const bool wanted = !(g_dbus_message_get_flags(call) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
  g_autoptr(GDBusMessage) msg = reply.is_error() ? g_dbus_message_new_method_error_literal(
                                                       call, reply.error_name.c_str(), reply.error_text.c_str())
                                                 : g_dbus_message_new_method_reply(call);
  // Without a body the message has an empty signature, which is the right reply for the two
  // methods that return nothing.
  if (!reply.is_error() && reply.body) g_dbus_message_set_body(msg, reply.body.get());

  // The caller set the flag for no reply, so the message is discarded. The method has run by now
  // and its effects and used-up faults remain.
  if (!wanted) return;
  if (delay_ms == 0) {
    send_now(conn_, msg);
    return;
  }
  // Held back on the main context: other calls go on being answered.
  HeldReply *h = g_new0(HeldReply, 1);
  h->pending = &pending_;
  h->conn = G_DBUS_CONNECTION(g_object_ref(conn_));
  // Stealing the pointer moves the message to the held reply; otherwise the automatic release at
  // the end of this function would drop a message that the timeout still needs.
  h->msg = static_cast<GDBusMessage *>(g_steal_pointer(&msg));
  // The id is known only after this call returns. The callback reads it later from the main loop,
  // so this has to run in that loop's thread for the id to be in place in time.
  h->id = g_timeout_add_full(G_PRIORITY_DEFAULT, delay_ms, send_held, h, free_held);
  pending_.insert(h->id);
}

// ------------------------------------------------------------ control

std::string Camera::command(const std::string &line, bool *quit) {
  std::vector<std::string> w = split_words(line);
  if (w.empty()) return "ERR empty command";
  const std::string &cmd = w[0];
  std::vector<std::string> args(w.begin() + 1, w.end());
  std::string err;

  if (cmd == "fail") return cmd_fail(args);
  if (cmd == "delay") return cmd_delay(args);
  if (cmd == "wrongtype") return cmd_counted(&wrongtype_, args, true);
  if (cmd == "badsig") return cmd_counted(&badsig_, args, false);
  // Gets the raw line and not the words, because splitting would lose the spacing inside a value
  // such as 'two  words'.
  if (cmd == "set") return cmd_set(line);
  if (cmd == "unchecked-writes") {
    if (args.size() != 1 || (args[0] != "on" && args[0] != "off")) return "ERR usage: unchecked-writes on|off";
    unchecked_writes_ = args[0] == "on";
    return "OK";
  }
  if (cmd == "drop-name" || cmd == "take-name") {
    if (args.size() > 1) return "ERR usage: " + cmd + " [BUSNAME]";
    const std::string only = args.empty() ? "" : args[0];
    bool ok = cmd == "drop-name" ? drop_names(only, &err) : take_names(only, &err);
    return ok ? "OK" : "ERR " + err;
  }
  // Forgets the armed faults and the unchecked mode. Property values, bus names and replies
  // already held back stay as they are.
  if (cmd == "reset") {
    if (!args.empty()) return "ERR usage: reset";
    fails_.clear();
    delays_.clear();
    badsig_.clear();
    wrongtype_.clear();
    unchecked_writes_ = false;
    return "OK";
  }
  if (cmd == "quit") {
    if (!args.empty()) return "ERR usage: quit";
    *quit = true;
    return "OK";
  }
  return "ERR unknown command '" + cmd + "' (fail, delay, wrongtype, badsig, unchecked-writes, drop-name, take-name, set, reset, quit)";
}

// Arms a failure for the next COUNT matching calls. "-" or a missing word means any, so "fail Get
// 1 - /a" fails one Get on object /a whatever its interface. Repeated commands add rules, which
// are tried in the order they were given.
std::string Camera::cmd_fail(const std::vector<std::string> &args) {
  if (args.size() < 2 || args.size() > 4) return "ERR usage: fail METHOD COUNT [ARG|-] [OBJECT|-]";
  if (!kMethods.count(args[0])) return "ERR unknown method '" + args[0] + "'";
  guint count;
  if (!parse_uint(args[1], G_MAXUINT, &count)) return "ERR COUNT must be a number, got '" + args[1] + "'";
  FailRule rule{args[0], args.size() > 2 && args[2] != "-" ? args[2] : "",
                args.size() > 3 && args[3] != "-" ? args[3] : "", count};
  if (!rule.object.empty() && !g_variant_is_object_path(rule.object.c_str()))
    return "ERR '" + rule.object + "' is not an object path";
  if (count == 0) {  // "fail METHOD 0" forgets every failure armed for METHOD
    // Erase returns the next position, so the iterator advances only when nothing was removed. ARG
    // and OBJECT are not looked at here.
    for (auto it = fails_.begin(); it != fails_.end();) it = it->method == rule.method ? fails_.erase(it) : it + 1;
    return "OK";
  }
  fails_.push_back(rule);
  return "OK";
}

std::string Camera::cmd_delay(const std::vector<std::string> &args) {
  if (args.size() < 2 || args.size() > 3) return "ERR usage: delay METHOD MS [COUNT]";
  if (!kMethods.count(args[0])) return "ERR unknown method '" + args[0] + "'";
  DelayRule rule;
  if (!parse_uint(args[1], kMaxDelayMs, &rule.ms))
    return "ERR MS must be a number of milliseconds up to " + std::to_string(kMaxDelayMs) + ", got '" + args[1] + "'";
  if (args.size() == 3) {
    if (!parse_uint(args[2], G_MAXUINT, &rule.count.left)) return "ERR COUNT must be a number, got '" + args[2] + "'";
  } else {
    // Without COUNT the delay holds until it is replaced, reset or set to 0.
    rule.count.forever = true;
  }
  // There is one rule per method, so a new command replaces the old one; "delay Get 0" or a COUNT
  // of 0 takes it away.
  if (rule.ms == 0 || !rule.count.armed())
    delays_.erase(args[0]);
  else
    delays_[args[0]] = rule;
  return "OK";
}

// Serves both commands that spoil a reply; the flag picks the usage text and shuts out the two
// write methods, whose replies hold no values to change. Without COUNT the fault lasts until
// changed, and a COUNT of 0 removes it.
std::string Camera::cmd_counted(std::map<std::string, FaultCount> *faults, const std::vector<std::string> &args,
                                bool reply_has_values_only) {
  const char *usage = reply_has_values_only ? "ERR usage: wrongtype METHOD [COUNT]" : "ERR usage: badsig METHOD [COUNT]";
  if (args.empty() || args.size() > 2) return usage;
  if (!kMethods.count(args[0])) return "ERR unknown method '" + args[0] + "'";
  if (reply_has_values_only && (args[0] == "Set" || args[0] == vorn::kSetProperties))
    return "ERR a reply of " + args[0] + " carries no values to give a wrong type";
  FaultCount count;
  if (args.size() == 2) {
    if (!parse_uint(args[1], G_MAXUINT, &count.left)) return "ERR COUNT must be a number, got '" + args[1] + "'";
  } else {
    count.forever = true;
  }
  if (count.armed())
    (*faults)[args[0]] = count;
  else
    faults->erase(args[0]);
  return "OK";
}

std::string Camera::cmd_set(const std::string &line) {
  // set ARG OBJECT NAME VALUE, where VALUE is the rest of the line.
  std::vector<std::string> w;
  size_t i = 0;
  for (int k = 0; k < 4; k++) {
    while (i < line.size() && g_ascii_isspace(line[i])) i++;
    size_t j = i;
    while (j < line.size() && !g_ascii_isspace(line[j])) j++;
    if (j == i) return "ERR usage: set ARG OBJECT NAME VALUE";
    w.push_back(line.substr(i, j - i));
    i = j;
  }
  std::string text = line.substr(i);
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return "ERR usage: set ARG OBJECT NAME VALUE";

  SimObject *obj = find_object(w[2]);
  if (!obj) return "ERR no object " + w[2];
  Category *c = obj->find(w[1]);
  if (!c) return "ERR object " + w[2] + " has no interface '" + w[1] + "'";
  g_autoptr(GError) err = nullptr;
  GVariant *parsed = g_variant_parse(nullptr, text.c_str(), nullptr, nullptr, &err);
  if (!parsed) return "ERR cannot parse the value: " + std::string(err->message);
  VariantRef value(parsed);
  Entry *e = c->find(w[3]);
  if (e) {
    e->value = value;
  } else {
    // A new property, without a range.
    c->entries.push_back(Entry{w[3], g_variant_get_type_string(value.get()), value, {}});
    e = &c->entries.back();
  }
  stored(*obj, w[1], *e);
  return "OK";
}

}  // namespace sim
