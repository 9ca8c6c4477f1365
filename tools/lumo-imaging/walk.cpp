#include "emitter.h"

#include "fields.h"
#include "messages.h"

namespace tool {

namespace {

// "Extension.ImageStabilization.Mode": the records on the way and the member.
std::vector<std::string> split(const char *dotted) {
  std::vector<std::string> parts;
  g_auto(GStrv) v = g_strsplit(dotted, ".", -1);
  for (char **p = v; *p != nullptr; p++) parts.push_back(*p);
  return parts;
}

// An attribute of its record (tt:Rectangle's edges, the only attributes of
// the table's members, are written in lower case).
bool attribute(const std::string &member) { return !member.empty() && g_ascii_islower(member[0]); }

// Opens and closes the elements of the records around each member, in the
// order of the table of settings (the schema's), so that a record is
// written once around its members and only when one of them is there.
class Walker {
 public:
  Walker(Emitter &e, bool quiet) : e_(e), quiet_(quiet) {}
  ~Walker() { enter({}); }

  // The records of `parts` (its last name is the member) open, no others.
  void enter(std::vector<std::string> records) {
    size_t common = 0;
    while (common < open_.size() && common < records.size() && open_[common] == records[common]) common++;
    while (open_.size() > common) {
      e_.end();
      open_.pop_back();
    }
    for (size_t i = common; i < records.size(); i++) {
      e_.begin(records[i].c_str());
      open_.push_back(records[i]);
    }
  }
  void leave_out(const std::string &what, const std::string &why) {
    if (!quiet_) note("%s left out: %s", what.c_str(), why.c_str());
  }
  Emitter &e() { return e_; }

 private:
  Emitter &e_;
  bool quiet_;
  std::vector<std::string> open_;
};

std::vector<std::string> records_of(const std::vector<std::string> &parts) {
  return std::vector<std::string>(parts.begin(), parts.end() - 1);
}

// The settings come from the imaging layer (read_settings), which has left
// out every record the schema would refuse and said so; the walker prints
// what it is given, skipping only what it could not print.
void walk_settings_in(const tt__ImagingSettings20 &s, Walker &w) {
  const guint n = isvc_field_count();
  for (guint i = 0; i < n; i++) {
    const IsvcField *f = isvc_field(i);
    std::vector<std::string> parts = split(f->member);
    if (attribute(parts.back())) {
      // The attributes of one record (the Window's four edges) follow each
      // other in the table: the element is written with all of them or not.
      const std::vector<std::string> records = records_of(parts);
      float bottom = 0, top = 0, right = 0, left = 0;
      int have = 0;
      guint j = i;
      for (; j < n; j++) {
        std::vector<std::string> p = split(isvc_field(j)->member);
        if (!attribute(p.back()) || records_of(p) != records) break;
        IsvcValue v = isvc_field_value(j, &s);
        if (!v.present) continue;
        float *edge = p.back() == "bottom" ? &bottom : p.back() == "top" ? &top : p.back() == "right" ? &right : &left;
        *edge = v.number;
        have++;
      }
      i = j - 1;
      if (have == 4) {
        w.enter(records_of(records));
        w.e().rectangle(records.back().c_str(), bottom, top, right, left);
      }
      continue;
    }
    IsvcValue v = isvc_field_value(i, &s);
    if (!v.present) continue;
    const char *leaf = parts.back().c_str();
    if (f->enum_names != nullptr) {
      const char *name = isvc_enum_name(i, v.mode);
      if (name == nullptr) {
        w.leave_out(f->member, "its value " + std::to_string(v.mode) + " is no " + f->enum_type);
        continue;
      }
      w.enter(records_of(parts));
      w.e().word(leaf, name);
    } else if (f->kind == ISVC_STRING_MODE) {
      w.enter(records_of(parts));
      w.e().word(leaf, v.text);
    } else {
      w.enter(records_of(parts));
      w.e().number(leaf, v.number);
    }
  }
  w.enter({});
}

}  // namespace

void walk_settings(const tt__ImagingSettings20 &s, Emitter &e) {
  Walker w(e, false);
  walk_settings_in(s, w);
}

std::string settings_text(const tt__ImagingSettings20 &s) {
  std::unique_ptr<Emitter> e = make_text_emitter();
  {
    Walker w(*e, true);
    walk_settings_in(s, w);
  }
  return e->finish();
}

// Every field's entry of GetOptions, where the table of settings places it.
// A record whose schema requires a mode is left out when it offers none.
void walk_options(const tt__ImagingOptions20 &o, Emitter &e) {
  Walker w(e, false);
  std::vector<std::string> without_modes;  // a record left out for want of modes
  bool noted = false;
  for (guint i = 0; i < isvc_field_count(); i++) {
    const IsvcField *f = isvc_field(i);
    if (f->option == ISVC_OPTION_NONE) continue;
    IsvcOptionValue v = isvc_option_value(i, &o);
    std::vector<std::string> parts = split(f->option_member);
    std::vector<std::string> records = records_of(parts);
    if (f->option == ISVC_OPTION_REQUIRED_MODES && !v.present) {
      without_modes = records;
      noted = false;
      continue;
    }
    if (!v.present) continue;
    if (!without_modes.empty() && records == without_modes) {
      if (!noted) {
        std::string what;
        for (const std::string &r : records) what += (what.empty() ? "" : ".") + r;
        w.leave_out(what, "the camera offers no mode for it");
      }
      noted = true;
      continue;
    }
    const char *leaf = parts.back().c_str();
    w.enter(records);
    switch (f->option) {
      case ISVC_OPTION_RANGE:
        w.e().range(leaf, v.min, v.max);
        break;
      case ISVC_OPTION_MODES:
      case ISVC_OPTION_REQUIRED_MODES: {
        std::vector<std::string> items;
        for (guint k = 0; k < v.n_modes; k++) {
          const char *word = f->enum_names != nullptr ? isvc_enum_name(i, v.modes[k]) : v.texts[k];
          if (word != nullptr) items.push_back(word);
        }
        if (!items.empty()) w.e().words(leaf, items);
        break;
      }
      case ISVC_OPTION_FLAG:
        w.e().boolean(leaf, v.flag != FALSE);
        break;
      case ISVC_OPTION_NONE:
        break;
    }
  }
  w.enter({});
}

// The document kind matters to the XML writer alone, which needs it for its response element.
std::unique_ptr<Emitter> make_emitter(Format f, Document d) {
  switch (f) {
    case Format::Xml:
      return make_xml_emitter(d);
    case Format::Json:
      return make_json_emitter();
    case Format::Text:
      // Leaves the switch for the text writer below, which also serves a value that matches no
      // case.
      break;
  }
  return make_text_emitter();
}

}  // namespace tool
