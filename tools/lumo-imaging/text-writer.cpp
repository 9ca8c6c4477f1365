// Readable text: one line per value, "Path.Name: value", with the names
// that the set command takes (the nested Extension records of ONVIF show
// as one "Extension." prefix).
#include <glib.h>

#include "emitter.h"
#include "format.h"

namespace tool {

namespace {

// Builds the whole text in out_, using path_ as a stack of open elements. Each begin needs its
// end, since end pops without checking for an empty stack.
class TextEmitter : public Emitter {
 public:
  void begin(const char *name) override { path_.push_back(name); }
  void end() override { path_.pop_back(); }
  void number(const char *name, float v) override { line(name, format_float(v)); }
  void word(const char *name, const char *v) override { line(name, v); }
  void boolean(const char *name, bool v) override { line(name, v ? "true" : "false"); }
  // Joins the items on one line, so "A" and "B" come out as "name: A, B".
  void words(const char *name, const std::vector<std::string> &items) override {
    std::string s;
    for (const std::string &i : items) s += (s.empty() ? "" : ", ") + i;
    line(name, s);
  }
  void range(const char *name, float min, float max) override {
    line(name, format_float(min) + " .. " + format_float(max));
  }
  void rectangle(const char *name, float bottom, float top, float right, float left) override {
    line(name, "bottom " + format_float(bottom) + ", top " + format_float(top) + ", right " + format_float(right) +
                   ", left " + format_float(left));
  }
  std::string finish() override { return out_; }

 private:
  // The single place where output is built; the value methods all format to a string first.
  void line(const char *name, const std::string &value) {
    std::string path;
    const char *last = "";
    for (const std::string &p : path_) {
      // Skips an Extension directly inside another: the path Extension, Extension, Extension,
      // ToneCompensation with name Level gives "Extension.ToneCompensation.Level: ".
      if (p == "Extension" && g_strcmp0(last, "Extension") == 0) continue;
      path += p + ".";
      // Points into path_, which stays unchanged during the loop.
      last = p.c_str();
    }
    out_ += path + name + ": " + value + "\n";
  }
  std::vector<std::string> path_;
  std::string out_;
};

}  // namespace

std::unique_ptr<Emitter> make_text_emitter() { return std::make_unique<TextEmitter>(); }

}  // namespace tool
