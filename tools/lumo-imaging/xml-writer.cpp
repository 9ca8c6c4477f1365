// The body of a GetImagingSettingsResponse or GetOptionsResponse, written
// with libxml2's text writer: timg for the response element, tt for the
// schema's elements, in the order the walker hands them over.
#include <libxml/xmlwriter.h>

#include "emitter.h"
#include "format.h"

namespace tool {

namespace {

// libxml2 takes unsigned characters; the cast changes the pointer type only, not the text.
#define X(s) reinterpret_cast<const xmlChar *>(s)

const char kTimg[] = "http://www.onvif.org/ver20/imaging/wsdl";
const char kTt[] = "http://www.onvif.org/ver10/schema";

// Streams elements into a libxml2 memory buffer. The constructor opens two elements, the response
// and the settings or options inside it, and these stay open until finish, so everything the
// walker sends lands within them.
class XmlEmitter : public Emitter {
 public:
  explicit XmlEmitter(Document d) : buf_(xmlBufferCreate()), w_(xmlNewTextWriterMemory(buf_, 0)) {
    xmlTextWriterSetIndent(w_, 1);
    xmlTextWriterSetIndentString(w_, X(" "));
    bool settings = d == Document::Settings;
    xmlTextWriterStartElementNS(w_, X("timg"), X(settings ? "GetImagingSettingsResponse" : "GetOptionsResponse"),
                                X(kTimg));
    // Declares the tt prefix once on the response element. Later elements can then pass a null
    // namespace and use the prefix alone, without repeating the declaration. It must come before
    // the next start element, while attributes can still be added.
    xmlTextWriterWriteAttribute(w_, X("xmlns:tt"), X(kTt));
    xmlTextWriterStartElementNS(w_, X("timg"), X(settings ? "ImagingSettings" : "ImagingOptions"), nullptr);
  }
  // The writer goes first because it still refers to the buffer and may flush into it.
  ~XmlEmitter() override {
    xmlFreeTextWriter(w_);
    xmlBufferFree(buf_);
  }
  void begin(const char *name) override { xmlTextWriterStartElementNS(w_, X("tt"), X(name), nullptr); }
  void end() override { xmlTextWriterEndElement(w_); }
  void number(const char *name, float v) override { element(name, format_float(v).c_str()); }
  void word(const char *name, const char *v) override { element(name, v); }
  void boolean(const char *name, bool v) override { element(name, v ? "true" : "false"); }
  // A list becomes one element per item, all with the same name, unlike the joined line of the
  // text form.
  void words(const char *name, const std::vector<std::string> &items) override {
    for (const std::string &i : items) element(name, i.c_str());
  }
  void range(const char *name, float min, float max) override {
    begin(name);
    number("Min", min);
    number("Max", max);
    end();
  }
  // The edges are attributes, so they are written straight after begin, before any content closes
  // the start tag.
  void rectangle(const char *name, float bottom, float top, float right, float left) override {
    begin(name);
    xmlTextWriterWriteAttribute(w_, X("bottom"), X(format_float(bottom).c_str()));
    xmlTextWriterWriteAttribute(w_, X("top"), X(format_float(top).c_str()));
    xmlTextWriterWriteAttribute(w_, X("right"), X(format_float(right).c_str()));
    xmlTextWriterWriteAttribute(w_, X("left"), X(format_float(left).c_str()));
    end();
  }
  // Call once, after the last element: it closes the document, so nothing can be added afterwards.
  std::string finish() override {
    xmlTextWriterEndDocument(w_);  // closes every open element
    xmlTextWriterFlush(w_);
    std::string out(reinterpret_cast<const char *>(xmlBufferContent(buf_)));
    // Adds a newline only when the text does not already end in one.
    if (out.empty() || out.back() != '\n') out += "\n";
    return out;
  }

 private:
  // libxml2 escapes the text, so a value with "&" or "<" stays well formed.
  void element(const char *name, const char *text) {
    xmlTextWriterWriteElementNS(w_, X("tt"), X(name), nullptr, X(text));
  }
  // Must stay declared before w_: members are initialised in this order, and the writer is created
  // on the buffer.
  xmlBufferPtr buf_;
  xmlTextWriterPtr w_;
};

}  // namespace

std::unique_ptr<Emitter> make_xml_emitter(Document d) { return std::make_unique<XmlEmitter>(d); }

}  // namespace tool
