// Parses the input with the parameter-file options or the markup options (first byte), formats
// the tree both ways and parses the results again. Crashes, sanitizer reports, a tree returned
// with an error code (or none without one), and a deep copy that formats differently are
// failures. The parser is forgiving, so its own output need not parse back to the same tree.

#include <xml/Node.h>
#include <xml/Parser.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string format(const xml::Node& n, bool pretty) {
  char* t = n.format(pretty);
  std::string s = t ? t : "";
  xml::freeText(t);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  bool markup = data[0] & 1;
  const char* topName = data[0] & 2 ? (markup ? "body" : "config") : nullptr;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  xml::setOptions(xml::EncodingUtf8, true, !markup, true);
  xml::Results r;
  xml::Node n = xml::Node::parse(text.c_str(), topName, &r);
  bool kept = r.error == xml::ErrorNone || r.error == xml::WarningUnmatchedEndTag ||
              r.error == xml::WarningNoTag;
  if (n.isEmpty() == kept) abort();
  if (n.isEmpty()) return 0;
  xml::Node copy = n.deepCopy();
  std::string plain = format(n, false);
  if (format(copy, false) != plain) abort();
  std::string pretty = format(copy, true);
  n = xml::Node();

  for (const std::string& again : {plain, pretty}) {
    xml::Node reparsed = xml::Node::parse(again.c_str(), nullptr, &r);
    bool kept = r.error == xml::ErrorNone || r.error == xml::WarningUnmatchedEndTag ||
                r.error == xml::WarningNoTag;
    if (reparsed.isEmpty() == kept) abort();
    format(reparsed, true);
  }
  return 0;
}
