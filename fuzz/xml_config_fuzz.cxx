// Parameter files from outside: the first byte chooses name=value lines or an XML parameter
// document. Lines are read into a map, written and read again: for names without backslashes
// and line breaks the map must come back unchanged. A document is read into a group and, when
// accepted, written and read again until the written document no longer changes.

#include <plat/Configuration.h>
#include <plat/XmlConfig.h>

#include <rdr/Exception.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

plat::ParamMap readLines(const void* data, int size) {
  rdr::MemInStream in(data, size);
  plat::ParamMap map;
  plat::readParamLines(in, map);
  return map;
}

void lines(const uint8_t* data, size_t size) {
  plat::ParamMap map;
  try {
    map = readLines(data, static_cast<int>(size));
  } catch (const rdr::StringTooLongException&) {
    return;
  }
  for (auto it = map.begin(); it != map.end();) {
    if (strpbrk(it->first.c_str(), "\\\n\r"))
      it = map.erase(it);
    else
      ++it;
  }
  rdr::MemOutStream out;
  plat::writeParamLines(out, map);
  plat::ParamMap back = readLines(out.data(), out.length());
  if (back.size() != map.size()) abort();
  for (const auto& [name, value] : map) {
    auto found = back.find(name);
    if (found == back.end() || !(found->second == value)) abort();
  }
}

void document(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  plat::Configuration group("Fuzz");
  try {
    plat::readXmlConfig(group, text.c_str());
  } catch (const plat::Exception&) {
    return;
  }
  // Secret values are written as "<binary>", which reads back as no value: from the second
  // round on the document must stay the same.
  plat::String written = plat::writeXmlConfig(group, true, true);
  for (int round = 0; round < 2; ++round) {
    plat::Configuration again("Again");
    plat::readXmlConfig(again, written.c_str());
    plat::String rewritten = plat::writeXmlConfig(again, true, true);
    if (round == 1 && !(rewritten == written)) abort();
    written = rewritten;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] & 1)
    document(data + 1, size - 1);
  else
    lines(data + 1, size - 1);
  return 0;
}
