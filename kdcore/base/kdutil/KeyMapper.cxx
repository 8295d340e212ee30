/*
 * Maps X keysyms to extended virtual keys and back. Both maps are built from a fixed table and
 * then overridden by the vkMap parameter's "keysym:evk" pairs. The single instance rebuilds the
 * maps whenever vkMap changes, and each lookup builds them first if either map is empty.
 */
#include <kdutil/KeyMapper.h>

#include <plat/BaseParameters.h>
#include <plat/LogSrc.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kdutil {

namespace {

plat::LogSrc vlog("KeyMapper");

using plat::params::vkMap;

// Marks a virtual key as extended; evkToKeysym can ignore this flag as a fallback.
constexpr uint16_t ext = vkExtended;

struct Row {
  uint32_t keysym;
  uint16_t evk;
};

// In this order: where keysyms share a virtual key, the first row names the key's keysym.
constexpr Row table[] = {
    {0xFF08, 0x08},
    {0xFF09, 0x09},
    {0xFF0B, ext | 0x0C},
    {0xFF0D, 0x0D},
    {0xFF13, 0x13},
    {0xFF1B, 0x1B},
    {0xFFFF, ext | 0x2E},
    {0xFF50, ext | 0x24},
    {0xFF51, ext | 0x25},
    {0xFF52, ext | 0x26},
    {0xFF53, ext | 0x27},
    {0xFF54, ext | 0x28},
    {0xFF55, ext | 0x21},
    {0xFF56, ext | 0x22},
    {0xFF57, ext | 0x23},
    {0xFF60, 0x29},
    {0xFF61, ext | 0x2C},
    {0xFF62, 0x2B},
    {0xFF63, ext | 0x2D},
    {0xFF6A, 0x2F},
    {0xFF6B, ext | 0x03},
    // F1 to F24
    {0xFFBE, 0x70},
    {0xFFBF, 0x71},
    {0xFFC0, 0x72},
    {0xFFC1, 0x73},
    {0xFFC2, 0x74},
    {0xFFC3, 0x75},
    {0xFFC4, 0x76},
    {0xFFC5, 0x77},
    {0xFFC6, 0x78},
    {0xFFC7, 0x79},
    {0xFFC8, 0x7A},
    {0xFFC9, 0x7B},
    {0xFFCA, 0x7C},
    {0xFFCB, 0x7D},
    {0xFFCC, 0x7E},
    {0xFFCD, 0x7F},
    {0xFFCE, 0x80},
    {0xFFCF, 0x81},
    {0xFFD0, 0x82},
    {0xFFD1, 0x83},
    {0xFFD2, 0x84},
    {0xFFD3, 0x85},
    {0xFFD4, 0x86},
    {0xFFD5, 0x87},
    // the keypad
    {0xFF89, 0x09},
    {0xFF8D, ext | 0x0D},
    {0xFF91, 0x70},
    {0xFF92, 0x71},
    {0xFF93, 0x72},
    {0xFF94, 0x73},
    {0xFF95, 0x24},
    {0xFF96, 0x25},
    {0xFF97, 0x26},
    {0xFF98, 0x27},
    {0xFF99, 0x28},
    {0xFF9C, 0x23},
    {0xFF9A, 0x21},
    {0xFF9B, 0x22},
    {0xFF9D, 0x0C},
    {0xFF9E, 0x2D},
    {0xFF9F, 0x2E},
    {0xFFAA, 0x6A},
    {0xFFAB, 0x6B},
    {0xFFAD, 0x6D},
    {0xFFAF, ext | 0x6F},
    {0xFFB0, 0x60},
    {0xFFB1, 0x61},
    {0xFFB2, 0x62},
    {0xFFB3, 0x63},
    {0xFFB4, 0x64},
    {0xFFB5, 0x65},
    {0xFFB6, 0x66},
    {0xFFB7, 0x67},
    {0xFFB8, 0x68},
    {0xFFB9, 0x69},
    // modifiers and locks
    {0xFFE1, 0x10},
    {0xFFE2, 0x10},
    {0xFFE3, 0x11},
    {0xFFE4, ext | 0x11},
    {0xFFE9, 0x12},
    {0xFFEA, ext | 0x12},
    {0xFFE5, 0x14},
    {0xFF7F, 0x90},
    {0xFFEB, ext | 0x5B},
    {0xFFEC, ext | 0x5C},
    {0xFFE7, ext | 0x5B},
    {0xFFE8, ext | 0x5C},
    {0xFF67, ext | 0x5D},
    // input methods
    {0xFF2E, 0x15},
    {0xFF21, 0x19},
    {0xFF23, 0x1C},
    {0xFF22, 0x1D},
    {0xFF24, 0xF5},
    {0xFF25, 0xF2},
    {0xFF26, 0xF1},
    {0xFF28, 0xF3},
    {0xFF29, 0xF4},
    {0xFF30, 0xF0},
    // browser, volume, media and launch keys
    {0x1008FF26, ext | 0xA6},
    {0x1008FF27, ext | 0xA7},
    {0x1008FF29, ext | 0xA8},
    {0x1008FF28, ext | 0xA9},
    {0x1008FF1B, ext | 0xAA},
    {0x1008FF30, ext | 0xAB},
    {0x1008FF18, ext | 0xAC},
    {0x1008FF12, ext | 0xAD},
    {0x1008FF11, ext | 0xAE},
    {0x1008FF13, ext | 0xAF},
    {0x1008FF17, ext | 0xB0},
    {0x1008FF16, ext | 0xB1},
    {0x1008FF15, ext | 0xB2},
    {0x1008FF14, ext | 0xB3},
    {0x1008FF19, ext | 0xB4},
    {0x1008FF32, ext | 0xB5},
    {0x1008FF41, ext | 0xB6},
    {0x1008FF42, ext | 0xB7},
};

// A hexadecimal number (0x optional) at *p that fits limit; advances past it.
bool readHex(const char*& p, unsigned long limit, unsigned long* out) {
  // Requiring a hex digit first rejects the whitespace and signs that strtoul would otherwise skip
  // or accept. A leading "0x" still parses, because '0' is a digit.
  if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
  char* end;
  errno = 0;
  unsigned long v = std::strtoul(p, &end, 16);
  // errno catches values beyond unsigned long, and limit enforces the caller's width.
  if (end == p || errno || v > limit) return false;
  *out = v;
  p = end;
  return true;
}

}  // namespace

KeyMapper& KeyMapper::instance() {
  // Constructed on first use, which registers the vkMap callback.
  static KeyMapper mapper;
  return mapper;
}

KeyMapper::KeyMapper() {
  // parameterChanged below rebuilds the maps whenever vkMap changes.
  vkMap.registerCallback(this, true);
}

KeyMapper::~KeyMapper() {
  vkMap.registerCallback(this, false);
}

void KeyMapper::parameterChanged(plat::ConfigParameter*, int) {
  rebuild();
}

void KeyMapper::ensureBuilt() {
  if (toEvk_.empty() || toKeysym_.empty()) rebuild();
}

uint16_t KeyMapper::keysymToEvk(uint32_t keysym) {
  ensureBuilt();
  auto i = toEvk_.find(keysym);
  return i == toEvk_.end() ? 0 : i->second;
}

uint32_t KeyMapper::evkToKeysym(uint16_t evk) {
  ensureBuilt();
  auto i = toKeysym_.find(evk);
  // A key not found is retried with the extended flag flipped; e.g. ext | 0x70 has no row, so it
  // falls back to 0x70, which is F1.
  if (i == toKeysym_.end()) i = toKeysym_.find(evk ^ vkExtended);
  return i == toKeysym_.end() ? 0 : i->second;
}

void KeyMapper::rebuild() {
  toEvk_.clear();
  toKeysym_.clear();
  // emplace keeps the first row for each virtual key, so 0x70 maps back to F1 (0xFFBE) and not to
  // keypad 0xFF91.
  for (const Row& r : table)
    toKeysym_.emplace(r.evk, r.keysym);
  // Assignment lets a later row win for a repeated keysym.
  for (const Row& r : table)
    toEvk_[r.keysym] = r.evk;

  std::string text = vkMap.getValue();
  size_t start = 0;
  // Using <= lets the text after the last comma form an item. Empty items, from ",," or a trailing
  // comma, are skipped.
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(start, end - start);
    start = end + 1;
    if (item.empty()) continue;
    const char* p = item.c_str();
    unsigned long keysym, evk;
    if (!readHex(p, 0xFFFFFFFF, &keysym) || *p++ != ':' || !readHex(p, 0xFFFF, &evk)) {
      // A bad item is logged and skipped; the remaining items still apply.
      vlog.error("bad mapping in VkMap: '%s'", item.c_str());
      continue;
    }
    // Overrides replace table entries in both directions; e.g. "FFBE:71" sends F1 to 0x71 and 0x71
    // back to F1.
    toEvk_[static_cast<uint32_t>(keysym)] = static_cast<uint16_t>(evk);
    toKeysym_[static_cast<uint16_t>(evk)] = static_cast<uint32_t>(keysym);
  }
}

}  // namespace kdutil
