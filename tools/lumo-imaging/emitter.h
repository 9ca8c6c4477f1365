// Output of ONVIF records: a walker hands the elements of a record, in
// schema order, to an Emitter, which writes text, XML or JSON.
#ifndef LUMO_TOOL_EMITTER_H
#define LUMO_TOOL_EMITTER_H

#include <memory>
#include <string>
#include <vector>

#include "options-records.h"

struct _JsonBuilder;  // json-glib's JsonBuilder

namespace tool {

class Emitter {
 public:
  virtual ~Emitter() = default;
  virtual void begin(const char *name) = 0;  // a complex element
  virtual void end() = 0;
  virtual void number(const char *name, float v) = 0;       // xs:float
  virtual void word(const char *name, const char *v) = 0;   // enumeration or string
  virtual void boolean(const char *name, bool v) = 0;       // xs:boolean
  // A simple element repeated once per item (ONVIF's lists of modes).
  virtual void words(const char *name, const std::vector<std::string> &items) = 0;
  virtual void range(const char *name, float min, float max) = 0;  // tt:FloatRange
  // tt:Rectangle: an element with its four required attributes.
  virtual void rectangle(const char *name, float bottom, float top, float right, float left) = 0;
  // The finished document.
  virtual std::string finish() = 0;
};

enum class Format { Text, Xml, Json };
enum class Document { Settings, Options };

std::unique_ptr<Emitter> make_text_emitter();
std::unique_ptr<Emitter> make_xml_emitter(Document d);
std::unique_ptr<Emitter> make_json_emitter();
// The JSON text of a builder's document (indented by two, a newline at the
// end): the one writer of both the emitter's and the probe's JSON.
std::string json_text(::_JsonBuilder *b);
std::unique_ptr<Emitter> make_emitter(Format f, Document d);

// Walk a record.  An element whose required content the record lacks (a
// Window with an edge missing, a Defogging record without Mode, an options
// element with no modes) is left out with a note on stderr.
void walk_settings(const tt__ImagingSettings20 &s, Emitter &e);
void walk_options(const tt__ImagingOptions20 &o, Emitter &e);

// The settings in a fixed text form, for comparing two reads.
std::string settings_text(const tt__ImagingSettings20 &s);

}  // namespace tool

#endif  // LUMO_TOOL_EMITTER_H
