/*
 * The process-wide encoder registry, the default way an encoder writes a region, and the
 * encoding-name helpers. The registry is a map keyed by encoding number: registerEncoder fills it,
 * and createEncoder, isRegistered and getEncodings read it. writeRects asks the callback which
 * rectangles to write, which may be a writer's tiles, and passes each to writeRect. writeRect puts
 * encodeRect between the callback's startRect and endRect. The name helpers look numbers and names
 * up in kEncodingNames.
 */
#include <rfb/Encoder.h>

#include <plat/String.h>

#include <map>
#include <vector>

namespace rfb {

namespace {

// The map is a function-local static, so it is built on first use and registration from another
// static initialiser finds it already constructed.
std::map<int, Encoder::Factory>& registry() {
  static std::map<int, Encoder::Factory> map;
  return map;
}

struct EncodingNameEntry {
  int number;
  const char* name;
};

constexpr EncodingNameEntry kEncodingNames[] = {
    {encodingRaw, "Raw"},
    {encodingCopyRect, "CopyRect"},
    {encodingRRE, "RRE"},
    {encodingHextile, "Hextile"},
    {encodingZlib, "Zlib"},
    {encodingTRLE, "TRLE"},
    {encodingZRLE, "ZRLE"},
    {encodingZRLE2, "ZRLE2"},
    {encodingJPEG, "JPEG"},
    {encodingJRLE, "JRLE"},
    {pseudoEncodingCursor, "Cursor"},
    {pseudoEncodingCursorWithAlpha, "CursorWithAlpha"},
    {pseudoEncodingCursorWithAlphaOld, "CursorWithAlphaOld"},
    {pseudoEncodingDesktopSize, "DesktopSize"},
};

}  // namespace

// Assigning to rectsOf_ keeps the boxes alive for the returned span, and the next call replaces
// them.
std::span<const RgnRect> EncoderCallback::getRects(const Region& region) {
  rectsOf_ = region;
  return rectsOf_.boxes();
}

// Asks getRects like writeRects does, so for the same region the count matches what would be
// written.
int Encoder::getNumRects(const Region& region) {
  return static_cast<int>(callback->getRects(region).size());
}

bool Encoder::writeRects(const Region& region, const PixelBuffer& pixels,
                         const PixelBuffer& sourcePixels, Region&) {
  // Copied: a writer's tile list is reused by the calls that writing makes.
  std::span<const RgnRect> rects = callback->getRects(region);
  std::vector<RgnRect> list(rects.begin(), rects.end());
  for (const RgnRect& r : list)
    writeRect(toRect(r), pixels, sourcePixels);
  // Always true, leaving sent as the whole region.
  return true;
}

bool Encoder::writeRect(const Rect& r, const PixelBuffer& pixels, const PixelBuffer& sourcePixels) {
  // Relative is true, so r stays in framebuffer coordinates and the writer moves it; endRect does
  // not flush.
  rdr::OutStream& os = callback->startRect(r, encoding, true);
  encodeRect(r, os, pixels, sourcePixels);
  callback->endRect(false);
  return true;
}

// Adding replaces any factory already under the number, and removing an absent number does
// nothing.
void Encoder::registerEncoder(int number, Factory factory, bool add) {
  if (add)
    registry()[number] = factory;
  else
    registry().erase(number);
}

std::unique_ptr<Encoder> Encoder::createEncoder(int number, EncoderCallback* callback) {
  auto i = registry().find(number);
  // An unregistered number gives null, which the caller must check.
  if (i == registry().end()) return nullptr;
  return i->second(callback, number);
}

bool Encoder::isRegistered(int number) {
  return registry().contains(number);
}

// One static vector is cleared and refilled on each call, in the map's ascending key order.
std::span<const int> Encoder::getEncodings() {
  static std::vector<int> numbers;
  numbers.clear();
  for (const auto& entry : registry())
    numbers.push_back(entry.first);
  return numbers;
}

plat::DString encodingName(int number) {
  for (const EncodingNameEntry& e : kEncodingNames)
    if (e.number == number) return plat::DString(e.name);
  return plat::DString("[unknown encoding %d]", number);
}

int encodingNum(const char* name) {
  // Equal lengths plus a case-insensitive prefix match make a whole-name match, so "zrle" gives 16
  // and "ZRL" gives -1.
  for (const EncodingNameEntry& e : kEncodingNames)
    if (plat::strLen(name) == plat::strLen(e.name) && plat::strStartsWithNoCase(name, e.name))
      return e.number;
  return -1;
}

plat::DString encodingsToString(std::span<const int> list, int maxLength) {
  plat::DString text;
  for (size_t i = 0; i < list.size(); ++i) {
    // The length is checked before each entry is added, so the text can pass maxLength by one
    // entry. With maxLength 0 and {0,16}, the result is "Raw(0) ...".
    if (text.length() > maxLength) return text.append(" ...");
    if (i) text.append(" ");
    text.append(encodingName(list[i]).c_str());
    text.appendFmt("(%d)", list[i]);
  }
  return text;
}

bool encodingIsLossless(int number) {
  switch (number) {
    case encodingRaw:
    case encodingRRE:
    case encodingHextile:
    case encodingZlib:
    case encodingTRLE:
    case encodingZRLE:
    case encodingZRLE2:
      return true;
    default:
      return false;
  }
}

bool encodingIsJpeg(int number) {
  return number == encodingJPEG || number == encodingJRLE;
}

}  // namespace rfb
