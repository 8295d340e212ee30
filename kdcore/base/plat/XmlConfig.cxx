/*
 * Reads and writes groups of configuration parameters in two forms: an XML document that recreates
 * each parameter, and plain name=value lines. writeXmlConfig gathers the group's parameters,
 * orders them by name and passes each to an XmlConfigWriter, which writes the document's head when
 * built and its tail when destroyed. readXmlConfig empties the group, parses the text, builds one
 * parameter per child element through createParameter, then sets each stored value at its
 * priority. The line form uses one escape scheme, writeEscaped and writeLineEscaped to write and
 * unescapeInPlace to read. readParamLine reads one line, and forEachLine calls it until the input
 * ends.
 */
#include <plat/XmlConfig.h>

#include <plat/ConsoleOutput.h>
#include <plat/Exception.h>
#include <plat/Translate.h>
#include <plat/utf8.h>

#include <rdr/Exception.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <xml/Node.h>
#include <xml/Parser.h>
#include <xml/Writer.h>

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace plat {

namespace {

// Thrown for any document that parses but has an element missing a required attribute or child, or
// with a type createParameter does not know.
constexpr const char* kIncompatible = "Incompatible XML config";

// The only characters readParamLine trims from either end of a line.
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A decimal attribute; the default when absent. Out-of-range numbers saturate.
int decimalAttribute(const xml::Node& n, const char* name, int dflt) {
  const char* text = n.getAttribute(name);
  if (!text) return dflt;
  // strtol gives 0 for text that is not a number, so min="abc" yields 0 and not the default; a
  // value beyond the int range, such as "9999999999", becomes INT_MAX.
  long v = strtol(text, nullptr, 10);
  return static_cast<int>(std::clamp<long>(v, INT_MIN, INT_MAX));
}

// Creates the parameter an element describes, in config; null for an unknown type.
ConfigParameter* createParameter(Configuration& config, const xml::Node& e, const char* name,
                                 const char* description, const char* key, bool advanced) {
  // The element name is the type name writeParameter wrote, compared ignoring case, so "<Int>" and
  // "<int>" both make an IntParameter.
  const char* type = e.getName();
  // Exactly one of description and key is passed on; the key wins.
  auto make = [&](auto construct) -> ConfigParameter* {
    // The generic construct lambda is instantiated for both LocKey and const char*, so the
    // compiler picks the matching constructor overload for each call.
    return key ? construct(LocKey{key}) : construct(description);
  };
  if (strcasecmp(type, "string") == 0) {
    return make([&](auto d) { return new StringParameter(name, d, "", advanced, &config); });
  }
  if (strcasecmp(type, "bool") == 0) {
    return make([&](auto d) { return new BoolParameter(name, d, false, advanced, &config); });
  }
  if (strcasecmp(type, "int") == 0) {
    // An absent bound leaves that side of the range open, INT_MIN or INT_MAX.
    int min = decimalAttribute(e, "min", INT_MIN);
    int max = decimalAttribute(e, "max", INT_MAX);
    return make([&](auto d) { return new IntParameter(name, d, 0, advanced, &config, min, max); });
  }
  if (strcasecmp(type, "enum") == 0) {
    std::vector<const char*> choices;
    // childNamed moves cursor forward at each call, and the loop stops at the first empty node it
    // returns. An "opt" element without "data" is skipped.
    int cursor = 0;
    for (xml::Node opt; !(opt = e.childNamed("opt", &cursor)).isEmpty();)
      if (const char* data = opt.getAttribute("data")) choices.push_back(data);
    // With no usable choice there is no default, so the type counts as unknown and readXmlConfig
    // throws.
    if (choices.empty()) return nullptr;
    // The list ends in null, the same shape writeParameter walks through getChoices; the first
    // choice becomes the default value.
    choices.push_back(nullptr);
    // The element's texts die with the document: the parameter copies them at once.
    ConfigParameter* p = make([&](auto d) {
      return new EnumParameter(name, d, choices[0], choices.data(), advanced, &config);
    });
    p->makeStringsOwned();
    return p;
  }
  if (strcasecmp(type, "binary") == 0) {
    return make([&](auto d) {
      return new BinaryParameter(name, d, MBuf<unsigned char>(), advanced, &config);
    });
  }
  if (strcasecmp(type, "s64") == 0) {
    return make([&](auto d) { return new S64Parameter(name, d, 0, advanced, &config); });
  }
  return nullptr;
}

// Resolves escapes in place from text and returns the end of the text they produced, so that
// trimming stops there.
char* unescapeInPlace(char* text) {
  // Writes never overtake reads, because each step writes at most as many characters as it
  // consumes, so the text can be rewritten in place.
  char* out = text;
  char* protectedEnd = text;
  for (const char* in = text; *in;) {
    // Only these three escapes are recognised; "\t", for example, is copied as its two characters.
    if (*in == '\\' && (in[1] == '\\' || in[1] == 'n' || in[1] == 'r')) {
      *out++ = in[1] == 'n' ? '\n' : in[1] == 'r' ? '\r' : '\\';
      in += 2;
      // With raw text "x\n  ", holding a backslash and an n, the result is x, a line feed and two
      // spaces, and protectedEnd points just past the line feed, so the caller trims the two
      // spaces but keeps the line feed.
      protectedEnd = out;
    } else {
      *out++ = *in++;
    }
  }
  *out = '\0';
  // With no escape in the text this is text itself, and the caller may then trim every trailing
  // blank.
  return protectedEnd;
}

// The inverse of unescapeInPlace for the three characters it recognises; every other byte is
// copied as it stands.
void writeEscaped(DString& out, const char* text) {
  for (const char* p = text; *p; ++p) {
    switch (*p) {
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      default:
        out.append(p, 1);
    }
  }
}

}  // namespace

// --- the XML document ----------------------------------------------------------------------------

XmlConfigWriter::XmlConfigWriter(rdr::TextWriter& writer, bool useLocKeys)
    : writer(writer), useLocKeys(useLocKeys) {
  // Written at construction, so the writer must be destroyed before the output is read;
  // writeXmlConfig scopes it in a block for this.
  writer.append("<?xml version=\"1.0\"?>\n<config>\n");
}

XmlConfigWriter::~XmlConfigWriter() {
  try {
    // A destructor must not throw, so a failure while writing the tail is dropped here.
    writer.append("</config>\n");
  } catch (const Exception&) {
    // A bounded stream that is full already failed the caller's last write.
  }
}

void XmlConfigWriter::writeParameter(const ConfigParameter* p) {
  xml::EscapeBuffer escaped;
  // The type name serves as both the element name and its closing tag, and createParameter maps it
  // back to a class when the document is read.
  const char* type = p->getTypeName();
  // The key is written only when keys were requested and the parameter has one; otherwise the
  // description is written.
  bool key = useLocKeys && p->getDescriptionKey();
  // "%-6s" pads the type to six characters, so that the attributes on the lines below line up.
  writer.appendFormat("<%-6s name=\"%s\"", type, escaped.escape(p->getName()));
  writer.appendFormat("\n        %s=\"%s\"\n        advanced=\"%s\"",
                      key ? "locDesc" : "description",
                      escaped.escape(key ? p->getDescriptionKey() : p->getDescription()),
                      p->isAdvanced() ? "true" : "false");
  if (!p->getAttributes().empty()) {
    // Escaped too: attributes read from a document may hold any text.
    DString flags;
    // The attributes are joined with commas into one "flags" attribute, which readXmlConfig passes
    // whole to addAttributes.
    for (const String& a : p->getAttributes())
      flags.append(flags.empty() ? "" : ",").append(a.c_str());
    writer.appendFormat("\n        flags=\"%s\"", escaped.escape(flags.c_str()));
  }
  // Only integer parameters carry a range; createParameter reads min and max back, and a missing
  // bound opens that side.
  if (auto* i = dynamic_cast<const IntParameter*>(p))
    writer.appendFormat("\n        min=\"%i\"\n        max=\"%i\"", i->getMin(), i->getMax());
  writer.append(">\n");
  // One value element per stored priority and text, which readXmlConfig needs since it refuses an
  // element without a value.
  for (const auto& [priority, text] : p->getValueStrings()) {
    // A secret never leaves the process through a document.
    const char* data = p->isSecret() ? kHiddenValue : text.c_str();
    writer.appendFormat("    <value data=\"%s\" priority=\"%i\"/>\n", escaped.escape(data),
                        priority);
  }
  // The choices come after the values, and the reader keeps their order, so the first written
  // choice becomes the default when read back.
  if (auto* e = dynamic_cast<const EnumParameter*>(p)) {
    for (const char* const* c = e->getChoices(); *c; ++c)
      writer.appendFormat("    <opt data=\"%s\"/>\n", escaped.escape(*c));
  }
  // The closing tag uses the unpadded type, to match the element name.
  writer.appendFormat("</%s>\n", type);
}

String writeXmlConfig(const Configuration& config, bool includeInternal, bool useLocKeys,
                      XmlParamFilter* filter) {
  std::vector<const ConfigParameter*> parameters;
  for (ParameterIterator it(&config, true); it.current(); it.next()) {
    const ConfigParameter* p = it.current();
    // Internal parameters are skipped unless asked for; the filter then sees only what remains.
    if (p->isInternal() && !includeInternal) continue;
    if (filter && !filter->accept(p->getName(), p->getTypeName(), p->isAdvanced())) continue;
    parameters.push_back(p);
  }
  // Newest first within a group: reversed, equal names keep the order they were created in,
  // so a document read back is written the same way.
  std::reverse(parameters.begin(), parameters.end());
  // With two parameters of the same name, ignoring case, that the iterator gives as X1 then X2,
  // the reversal makes X2, X1 and the stable sort keeps that order.
  std::stable_sort(parameters.begin(), parameters.end(),
                   [](auto* a, auto* b) { return strcasecmp(a->getName(), b->getName()) < 0; });

  rdr::MemOutStream out;
  rdr::TextWriter text(&out);
  {
    XmlConfigWriter writer(text, useLocKeys);
    for (const ConfigParameter* p : parameters)
      writer.writeParameter(p);
  }
  DString result;
  out.moveToString(result);
  return result.takeString();
}

void readXmlConfig(Configuration& config, const char* text, XmlParamFilter* filter) {
  // Emptied before parsing, so a text that does not parse leaves the group with no parameters.
  config.clear();
  xml::Results results;
  xml::Node root = xml::Node::parse(text, "config", &results);
  if (results.error != xml::ErrorNone) {
    throw Exception("XML error %i:%i %s", results.line, results.column,
                    xml::errorText(results.error));
  }
  // Children are visited by index until the first empty node.
  for (int i = 0;; ++i) {
    xml::Node e = root.child(i);
    if (e.isEmpty()) break;
    const char* name = e.getAttribute("name");
    const char* description = e.getAttribute("description");
    const char* key = e.getAttribute("locDesc");
    const char* advancedText = e.getAttribute("advanced");
    // Only "true", in any case, sets advanced; an absent attribute or any other text means false.
    bool advanced = advancedText && strcasecmp(advancedText, "true") == 0;
    const char* flags = e.getAttribute("flags");
    // Checked before the filter, so an element the filter would skip still throws when it is
    // malformed.
    if (!name || (!description && !key) || e.childCountNamed("value") == 0)
      throw Exception(kIncompatible);
    // Looked up once so that a key without a translation is reported here.
    if (key) translate(key);
    // The filter gets the element name as the type name, as it does when writing.
    if (filter && !filter->accept(name, e.getName(), advanced)) continue;

    ConfigParameter* p = createParameter(config, e, name, description, key, advanced);
    if (!p) throw Exception(kIncompatible);
    // Adopted before its values are read, so a throw during the value loop leaves it in the group.
    config.adoptParameter(p);
    // Its name and description point into the parsed document, which goes away when this function
    // returns.
    p->makeStringsOwned();
    if (flags) p->addAttributes(flags);

    int cursor = 0;
    for (xml::Node v; !(v = e.childNamed("value", &cursor)).isEmpty();) {
      const char* data = v.getAttribute("data");
      const char* priority = v.getAttribute("priority");
      // A value without data or priority throws, although this element's parameter is already in
      // the group.
      if (!data || !priority) throw Exception(kIncompatible);
      try {
        // A priority that is not a number reads as 0.
        p->setFromString(data, static_cast<int>(strtol(priority, nullptr, 10)));
      } catch (const BadUtf8&) {
        // A refused value leaves the parameter with its other values.
      }
    }
  }
}

// --- name=value lines
// ------------------------------------------------------------------------------

String lineEscape(const char* text) {
  DString out;
  out.reserve(strLen(text) + 1);
  // A null text gives an empty string.
  if (text) writeEscaped(out, text);
  return out.takeString();
}

void writeLineEscaped(rdr::OutStream& out, const char* text) {
  if (!text) return;
  for (const char* p = text; *p;) {
    // strcspn measures the run up to the next character needing an escape; for "a\nb" the output
    // is "a", then "\n" as two characters, then "b".
    size_t run = strcspn(p, "\\\n\r");
    if (run) out.writeBytes(p, static_cast<int>(run));
    p += run;
    if (!*p) break;
    // Each of the three special characters becomes a backslash and one letter, matching
    // writeEscaped.
    out.writeBytes(*p == '\\' ? "\\\\" : *p == '\n' ? "\\n" : "\\r", 2);
    ++p;
  }
}

void lineUnescape(char* text) {
  // The end of the escaped text is not used here, because nothing is trimmed.
  if (text) unescapeInPlace(text);
}

// Without a value the line is the bare name, which readParamLine reads back as a null value.
void writeParamLine(rdr::OutStream& out, const char* name, const char* value) {
  out.writeBytes(name, strLen(name));
  if (value) {
    out.writeBytes("=", 1);
    writeLineEscaped(out, value);
  }
  out.writeBytes("\n", 1);
}

// Lines come out in the map's order, by name ignoring case.
void writeParamLines(rdr::OutStream& out, const ParamMap& map) {
  for (const auto& [name, value] : map)
    writeParamLine(out, name.c_str(), value.c_str());
}

const char* readParamLine(rdr::InStream& in, DString& line) {
  in.readLine(line, 0);
  char* text = line.data();
  // Leading blanks are removed by moving the rest of the line to its start, so line.c_str() begins
  // with the name.
  char* start = text;
  while (isBlank(*start))
    ++start;
  // memmove because source and destination overlap; the "+ 1" moves the terminating NUL too.
  if (start != text) memmove(text, start, strlen(start) + 1);
  // Unescaping happens before trailing blanks are trimmed, and trimming stops at keep, so an
  // escaped line feed or carriage return at the end of the value survives.
  char* keep = unescapeInPlace(text);
  char* end = text + strlen(text);
  while (end > keep && isBlank(end[-1]))
    --end;
  *end = '\0';
  // The split is at the first "=", so the value may contain "=". Blanks beside it are kept: "a =
  // b" gives the name "a " and the value " b".
  char* equals = strchr(text, '=');
  if (!equals) return nullptr;
  *equals = '\0';
  // The value points into line and is valid until line is next changed.
  return equals + 1;
}

namespace {

// Calls take for each line until the stream or message ends.
template <typename Take>
void forEachLine(rdr::InStream& in, Take take) {
  DString line;
  for (;;) {
    const char* value;
    // Only these two exceptions end the loop quietly; any other one, such as a line that is too
    // long, reaches the caller.
    try {
      value = readParamLine(in, line);
    } catch (const rdr::EndOfStream&) {
      return;
    } catch (const rdr::EndOfMsg&) {
      return;
    }
    // line.c_str() is just the name here, because readParamLine cut the line at the "=".
    take(line.c_str(), value);
  }
}

}  // namespace

void readParamLines(rdr::InStream& in, ParamMap& map, const ParamHandlerMap* handlers) {
  forEachLine(in, [&](const char* name, const char* value) {
    if (handlers) {
      // The handlers map compares names ignoring case, like ParamMap.
      auto h = handlers->find(name);
      if (h != handlers->end()) {
        h->second(name, value, map);
        return;
      }
    }
    // A repeated name keeps the value of its last line.
    map[name] = value;
  });
}

void readParamLinesToConfig(rdr::InStream& in, Configuration& config, int priority) {
  forEachLine(
      in, [&](const char* name, const char* value) { config.setParameter(name, value, priority); });
}

bool diffConfiguration(const Configuration& a, const Configuration& b, ParamMap& out) {
  // out is not cleared first, so the differences are added to whatever it already holds.
  bool any = false;
  for (ParameterIterator it(&a, true); it.current(); it.next()) {
    const ConfigParameter* p = it.current();
    const ConfigParameter* other = b.get(p->getName(), true);
    // Only parameters present in both groups are compared.
    if (!other) continue;
    String value = p->getValueString();
    // The comparison uses value texts, so two values count as equal only when they are written the
    // same way.
    if (value == other->getValueString()) continue;
    // The value from a is stored, not the one from b.
    out[p->getName()] = value;
    any = true;
  }
  return any;
}

// Here rather than beside the other help texts: the listing of "-help xml" is a document.
void Configuration::defaultHelpCallback(int mode, Configuration* group) {
  // Mode 2 prints the document without internal parameters and with descriptions, not translation
  // keys. Mode 1 asks printHelp for its first variant, and any other mode does not.
  if (mode == 2) {
    consolePuts(writeXmlConfig(*group, false, false).c_str(), stdout);
  } else {
    const char* info = programInfoText().c_str();
    consoleFprintf(stdout, "%s\n\n", info ? info : "");
    group->printHelp(mode == 1, true);
  }
  // Flushed before exit, which always ends the process with status 1.
  std::fflush(stdout);
  std::exit(1);
}

}  // namespace plat
