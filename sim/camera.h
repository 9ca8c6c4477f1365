// The simulated camera: the objects of the image-control and/or video-control
// daemon on one bus connection, their property store, and the faults that the
// control commands arm.
#ifndef LUMO_SIM_CAMERA_H
#define LUMO_SIM_CAMERA_H

#include <gio/gio.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "profile.h"
#include "variant-ref.h"

namespace sim {

class Camera;

struct Entry {
  std::string name;
  std::string type;  // GVariant type string of the property's values
  VariantRef value;
  Range range;
};

struct Category {
  std::string interface;
  bool writable = true;
  std::vector<Entry> entries;  // in profile order, which GetAll keeps
  Entry *find(const std::string &name);
};

struct SimObject {
  Camera *camera = nullptr;
  std::string path;
  std::string control_interface;  // "" on a root object (no GetRanges / SetProperties)
  std::vector<Category> categories;
  std::vector<guint> registrations;
  Category *find(const std::string &interface);
};

// A count of calls a fault applies to; `forever` for "all following".
struct FaultCount {
  guint left = 0;
  bool forever = false;
  bool armed() const { return forever || left > 0; }
  void consume() {
    if (!forever && left > 0) left--;
  }
};

class Camera {
 public:
  explicit Camera(GDBusConnection *conn);
  ~Camera();
  Camera(const Camera &) = delete;
  Camera &operator=(const Camera &) = delete;

  // Adds the objects of the daemon described by `profile`; `sources`
  // overrides the profile's source count when >= 0.
  void add_daemon(const Profile &profile, int sources);
  // Registers every object on the connection.
  bool export_objects(std::string *error);
  // Requests (or releases) the bus name of every daemon played, or of the
  // one given.  Synchronous: when these return, the bus has answered.
  bool take_names(const std::string &only, std::string *error);
  bool drop_names(const std::string &only, std::string *error);

  // Runs one control line and returns its answer: "OK" or "ERR <reason>".
  // Sets *quit for the quit command.
  std::string command(const std::string &line, bool *quit);

  // Drops the replies still held back by a delay and unregisters the
  // objects.
  void shut_down();

  // Told of every value stored by Set, SetProperties or the set command,
  // after it is stored (the picture follows the properties this way).
  using Listener = std::function<void(const std::string &path, const std::string &interface,
                                      const std::string &name, GVariant *value)>;
  void add_listener(Listener listener) { listeners_.push_back(std::move(listener)); }
  // The stored value of a property, or NULL; owned by the camera.
  GVariant *value(const std::string &path, const std::string &interface, const std::string &name);

  static void on_method_call(GDBusConnection *, const gchar *sender, const gchar *path, const gchar *interface,
                             const gchar *method, GVariant *params, GDBusMethodInvocation *invocation,
                             gpointer user_data);

 private:
  struct Reply;
  struct FailRule {
    std::string method, arg, object;  // "" = any
    guint left;
  };
  struct DelayRule {
    guint ms = 0;
    FaultCount count;
  };

  void handle(SimObject &obj, const std::string &method, GVariant *params, GDBusMethodInvocation *invocation);
  Reply run_method(SimObject &obj, const std::string &method, GVariant *params);
  Reply get_all(SimObject &obj, GVariant *params);
  Reply get(SimObject &obj, GVariant *params);
  Reply set(SimObject &obj, GVariant *params);
  Reply get_ranges(SimObject &obj, GVariant *params);
  Reply set_properties(SimObject &obj, GVariant *params);
  std::string refusal(const Entry &e, GVariant *value) const;  // "" when `value` may be stored
  void send(GDBusMethodInvocation *invocation, Reply reply, guint delay_ms);
  bool consume_fail(const std::string &method, const std::string &arg, const std::string &path);

  std::string cmd_fail(const std::vector<std::string> &args);
  std::string cmd_delay(const std::vector<std::string> &args);
  std::string cmd_counted(std::map<std::string, FaultCount> *faults, const std::vector<std::string> &args,
                          bool reply_has_values_only);
  std::string cmd_set(const std::string &line);

  SimObject *find_object(const std::string &path);
  void stored(const SimObject &obj, const std::string &interface, const Entry &e);

  GDBusConnection *conn_;
  std::vector<std::string> names_;  // bus names of the daemons played
  std::vector<std::unique_ptr<SimObject>> objects_;
  // The daemons' introspection data (src/platform/com.vorn.*.xml).
  GDBusNodeInfo *image_node_ = nullptr;
  GDBusNodeInfo *video_node_ = nullptr;

  std::vector<FailRule> fails_;
  std::map<std::string, DelayRule> delays_;
  std::map<std::string, FaultCount> badsig_, wrongtype_;
  std::set<guint> pending_;  // timeout sources of held-back replies
  bool unchecked_writes_ = false;  // writes skip the range and word checks
  std::vector<Listener> listeners_;
};

}  // namespace sim

#endif  // LUMO_SIM_CAMERA_H
