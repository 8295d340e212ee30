/*
 * Parses the RemapKeys setting into a keysym-to-keysym map and looks keysyms up in it. A
 * process-wide KeyMapParameter loads the global map at start and again on every change of the
 * setting.
 */
#include <svr/KeyRemapper.h>

#include <plat/LogSrc.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace svr {

namespace {

plat::LogSrc vlog("KeyRemapper");

// A keysym with automatic base (0x hexadecimal, 0 octal, else decimal) at p; advances past it.
bool readKeysym(const char*& p, uint32_t* out) {
  // A leading digit is required, so strtoul never gets to skip whitespace or accept a sign.
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  char* end;
  errno = 0;
  unsigned long v = std::strtoul(p, &end, 0);
  // Refuses text with no digits, a range error, or a value wider than 32 bits where unsigned long
  // is wider.
  if (end == p || errno || v > 0xFFFFFFFFul) return false;
  *out = static_cast<uint32_t>(v);
  p = end;
  return true;
}

}  // namespace

KeyRemapper& KeyRemapper::global() {
  static KeyRemapper remapper;
  return remapper;
}

void KeyRemapper::load(const char* text) {
  map_.clear();
  if (!text || !*text) return;
  std::string all(text);
  // The <= lets a trailing comma produce one last empty item, which is logged as bad:
  // "0x61->0x62," maps 0x61 and warns about ''.
  for (size_t start = 0; start <= all.size();) {
    size_t end = all.find(',', start);
    if (end == std::string::npos) end = all.size();
    std::string item = all.substr(start, end - start);
    start = end + 1;
    const char* p = item.c_str();
    uint32_t from, to;
    bool swap = false;
    bool ok = readKeysym(p, &from);
    if (ok) {
      // Takes at most two characters, so a short tail compares unequal instead of being read past
      // its end.
      std::string sep(p, std::min<size_t>(2, std::char_traits<char>::length(p)));
      swap = sep == "<>";
      // p moves past the separator only after it has matched, and then the second keysym is read;
      // any text after it is ignored.
      ok = (swap || sep == "->") && (p += 2, readKeysym(p, &to));
    }
    if (!ok) {
      vlog.error("warning: bad mapping '%s'", item.c_str());
      continue;
    }
    // A later item for the same source overrides an earlier one. A swap sets both directions, so
    // 0xffe9<>0xffe7 maps each of the two onto the other.
    map_[from] = to;
    if (swap) map_[to] = from;
  }
}

uint32_t KeyRemapper::map(uint32_t keysym) const {
  auto i = map_.find(keysym);
  return i == map_.end() ? keysym : i->second;
}

namespace {
// Declared once for the process; the remap list follows it.
KeyMapParameter remapKeys;
}  // namespace

KeyMapParameter::KeyMapParameter() : param("RemapKeys", plat::LocKey{"svr_param_remapkeys"}, "") {
  // Starts from an empty list; parameterChanged reloads it from the setting's value.
  KeyRemapper::global().load("");
  param.registerCallback(this, true);
}

KeyMapParameter::~KeyMapParameter() {
  param.registerCallback(this, false);
}

void KeyMapParameter::parameterChanged(plat::ConfigParameter*, int) {
  KeyRemapper::global().load(param.getValue());
}

}  // namespace svr
