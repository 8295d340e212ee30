// Parameter files: sets of configuration parameters as an XML document ("<config>") that
// describes them completely, and as plain "name=value" lines with backslash escapes.
//
// The document lists every parameter's type, name, description or translation key, advanced
// flag, attributes, range, choices and stored values with their priorities; reading it creates
// the parameters afresh in a group. The value of a secret parameter is never written: its
// values read "<binary>". The lines carry name-to-value maps between processes.

#pragma once

#include <plat/Configuration.h>
#include <plat/DString.h>
#include <plat/String.h>

#include <functional>
#include <map>

namespace rdr {
class InStream;
class OutStream;
class TextWriter;
}  // namespace rdr

namespace plat {

// Chooses the parameters a document is written from or read into.
class XmlParamFilter {
 public:
  virtual bool accept(const char* name, const char* typeName, bool advanced) = 0;
  virtual ~XmlParamFilter() = default;
};

// Writes one document: the head when constructed, the tail when destroyed.
class XmlConfigWriter {
 public:
  // useLocKeys writes a parameter's translation key (locDesc) in place of its description.
  XmlConfigWriter(rdr::TextWriter& writer, bool useLocKeys);
  ~XmlConfigWriter();
  XmlConfigWriter(const XmlConfigWriter&) = delete;
  XmlConfigWriter& operator=(const XmlConfigWriter&) = delete;

  void writeParameter(const ConfigParameter* parameter);

 private:
  rdr::TextWriter& writer;
  bool useLocKeys;
};

// The group and its children as a document, sorted by name ignoring case; names beginning
// with "_" only with includeInternal.
String writeXmlConfig(const Configuration& config, bool includeInternal, bool useLocKeys,
                      XmlParamFilter* filter = nullptr);
// Replaces the group's parameters with those of the document. Throws "XML error %i:%i %s" for
// a document that does not parse and "Incompatible XML config" for one that does not describe
// parameters; parameters created before the failure stay in the group.
void readXmlConfig(Configuration& config, const char* text, XmlParamFilter* filter = nullptr);

// --- name=value lines
// ------------------------------------------------------------------------------

// Names compare ignoring case.
using ParamMap = std::map<String, String, StrCaseLess>;
// Takes a line in place of storing it; value is null for a line without "=".
using ParamLineHandler = std::function<void(const char* name, const char* value, ParamMap& map)>;
using ParamHandlerMap = std::map<String, ParamLineHandler, StrCaseLess>;

// Backslash, line feed and carriage return become "\\", "\n" and "\r".
String lineEscape(const char* text);
void writeLineEscaped(rdr::OutStream& out, const char* text);
// Undoes the escapes in place; a backslash before any other character, or at the end, stays.
void lineUnescape(char* text);

// The name, and when value is not null "=" and the escaped value, then a line feed.
void writeParamLine(rdr::OutStream& out, const char* name, const char* value);
void writeParamLines(rdr::OutStream& out, const ParamMap& map);

// Reads one line into line, trims and unescapes it, and splits it at the first "=": line then
// holds the name, and the result points at the value inside it (null without "="). Throws at
// the end of the stream or message, and StringTooLongException beyond 262144 characters.
const char* readParamLine(rdr::InStream& in, DString& line);
// Lines until the end of the stream or message; a name with a handler goes to the handler,
// every other line is stored in map.
void readParamLines(rdr::InStream& in, ParamMap& map, const ParamHandlerMap* handlers = nullptr);
// Lines until the end of the stream or message, each set in the group at priority (unknown
// names and refused values are skipped).
void readParamLinesToConfig(rdr::InStream& in, Configuration& config, int priority);

// The value texts of the parameters of a (and its children) that b has with another value
// text; true when there was at least one.
bool diffConfiguration(const Configuration& a, const Configuration& b, ParamMap& out);

}  // namespace plat
