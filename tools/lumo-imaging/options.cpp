#include "options.h"

#include <string.h>

#include "messages.h"

namespace tool {

bool set_focus_mode(const char *mode) {
  struct Answer {
    const char *word;
    gboolean focus_auto, motorized, has_mode;
    gint32 mode;
  };
  // The mode number counts only where has_mode is TRUE: "manual" really answers 0, while the 0 of
  // "none" is filler.
  static const Answer answers[] = {
      {"none", FALSE, FALSE, FALSE, 0},          {"auto", TRUE, FALSE, TRUE, 1},
      {"manual", TRUE, FALSE, TRUE, 0},          {"motorized-auto", FALSE, TRUE, TRUE, 1},
      {"motorized-manual", FALSE, TRUE, TRUE, 0},
  };
  for (const Answer &a : answers) {
    if (strcmp(a.word, mode) == 0) {
      tresk_focus_set(a.focus_auto, a.motorized, a.has_mode, a.mode);
      return true;
    }
  }
  return false;
}

bool read_options(Request &req, Options *out) {
  gint32 source = req.props()->source;
  out->camera.reset(isvc_camera_new(req.soap(), source));
  if (!isvc_camera_read_options(out->camera.get())) {
    error("could not read the options of video source %d: the control daemon did not answer", source);
    return false;
  }
  out->fields.assign(field_count(), FieldOptions{});
  for (size_t i = 0; i < field_count(); i++) {
    const IsvcOffer &o = *isvc_camera_offer(out->camera.get(), static_cast<guint>(i));
    FieldOptions &fo = out->fields[i];
    fo.present = o.present;
    fo.has_range = o.has_range;
    fo.min = o.min;
    fo.max = o.max;
    fo.daemon_min = o.daemon_min;
    fo.daemon_max = o.daemon_max;
    for (guint c = 0; c < o.n_choices; c++) {
      if (field(i).kind == ISVC_STRING_MODE)
        fo.words.emplace_back(o.choices[c].word, o.choices[c].text);
      else
        fo.modes.emplace_back(o.choices[c].word, o.choices[c].value);
    }
  }
  out->record = *isvc_camera_options(out->camera.get());
  return true;
}

}  // namespace tool
