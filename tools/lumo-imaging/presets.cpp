// presets and preset: the imaging presets of a video source (the daemon's
// scene profile), by the imaging service's rule that the server answers
// GetPresets, GetCurrentPreset and SetCurrentPreset with.
#include <json-glib/json-glib.h>
#include <stdio.h>

#include <memory>

#include "camera.h"
#include "commands.h"
#include "emitter.h"
#include "messages.h"
#include "options.h"
#include "presets.h"

namespace tool {

namespace {

// The presets of the token's video source in *out, or the exit code with
// the message said.
int read_presets(const Args &a, Request &req, std::unique_ptr<IsvcCamera, CameraFree> *cam, IsvcPresets *out) {
  cam->reset(isvc_camera_new(req.soap(), req.props()->source));
  isvc_camera_presets(cam->get(), out);
  if (out->verdict == ISVC_PRESETS_NO_ANSWER) {
    error("could not read the properties and ranges of video source %s: the control daemon did not answer",
          a.operands[0].c_str());
    return kExitFail;
  }
  if (out->verdict == ISVC_PRESETS_NONE) {
    error("video source %s has no imaging presets (the daemon reports no SceneProfile with a list of words)",
          a.operands[0].c_str());
    return kExitFail;
  }
  return kExitOk;
}

int open(const Args &a, gint32 *source) {
  Daemon d;
  if (!require_daemon(&d)) return kExitFail;
  return resolve_token(d, a.operands[0].c_str(), source);
}

}  // namespace

int run_presets(const Args &a) {
  gint32 source = 0;
  if (int rc = open(a, &source)) return rc;
  Request req(source);
  std::unique_ptr<IsvcCamera, CameraFree> cam;
  IsvcPresets presets;
  if (int rc = read_presets(a, req, &cam, &presets)) return rc;
  if (a.format == Format::Json) {
    g_autoptr(JsonBuilder) b = json_builder_new();
    json_builder_begin_object(b);
    json_builder_set_member_name(b, "presets");
    json_builder_begin_array(b);
    for (guint i = 0; i < presets.n; i++) {
      json_builder_begin_object(b);
      json_builder_set_member_name(b, "token");
      json_builder_add_string_value(b, presets.presets[i].token);
      json_builder_set_member_name(b, "type");
      json_builder_add_string_value(b, presets.presets[i].type);
      json_builder_end_object(b);
    }
    json_builder_end_array(b);
    json_builder_set_member_name(b, "current");
    if (presets.current >= 0)
      json_builder_add_string_value(b, presets.presets[presets.current].token);
    else
      json_builder_add_null_value(b);
    json_builder_end_object(b);
    fputs(json_text(b).c_str(), stdout);
    return kExitOk;
  }
  for (guint i = 0; i < presets.n; i++)
    printf("%s %s (%s)\n", static_cast<int>(i) == presets.current ? "*" : " ", presets.presets[i].token,
           presets.presets[i].type);
  if (presets.current < 0) note("the camera's current scene profile is none of these presets");
  return kExitOk;
}

int run_preset(const Args &a) {
  gint32 source = 0;
  if (int rc = open(a, &source)) return rc;
  Request req(source);
  std::unique_ptr<IsvcCamera, CameraFree> cam;
  IsvcPresets presets;
  if (int rc = read_presets(a, req, &cam, &presets)) return rc;
  IsvcSetResult result;
  isvc_camera_set_preset(cam.get(), &presets, a.operands[1].c_str(), &result);
  int rc = kExitOk;
  if (result.verdict == ISVC_SET_INVALID) {
    error("refused: %s", result.reason);
    rc = kExitFail;
  } else if (result.verdict != ISVC_SET_OK) {
    error("the camera refused the preset: %s", result.reason);
    rc = kExitFail;
  } else {
    g_autofree char *v = g_variant_print(result.writes[0].value, FALSE);
    printf("preset %s: written as SceneProfile = %s\n", a.operands[1].c_str(), v);
  }
  isvc_set_result_clear(&result);
  return rc;
}

}  // namespace tool
