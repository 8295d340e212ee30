/*
 * Reads the mirror driver's change buffer and turns it into a server update, and finds the
 * driver's display device by its device string. The buffer is little-endian: changed count, copy
 * count and copy delta, then the copy rectangles followed by the changed ones, 16 bytes each.
 * mirrorChangesToUpdate shifts them by the attached origin, clamps them to 16 bits and clips them
 * to the pixel buffer.
 */
#include <svr/agent/MirrorDriver.h>

#include <plat/Exception.h>
#include <plat/LogSrc.h>
#include <rfb/Region.h>

#include <algorithm>
#include <cstring>

namespace svr {

namespace mirror {
const char* const kStatisticsNames[kStatisticsCount] = {
    "BitBlt",  "CopyBits",   "TextOut",       "StrokePath",        "Cache",
    "Changes", "Copies",     "AlphaBlend",    "GradientFill",      "FillPath",
    "LineTo",  "StretchBlt", "StretchBltROP", "StrokeAndFillPath", "TransparentBlt"};
}  // namespace mirror

namespace {

plat::LogSrc infoLog("MirrorDriverInfo");

uint32_t readLE32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

int32_t readLES32(const uint8_t* p) {
  return static_cast<int32_t>(readLE32(p));
}

// Four signed values in the order x1, y1, x2, y2.
rfb::Rect readRect(const uint8_t* p) {
  return rfb::Rect(readLES32(p), readLES32(p + 4), readLES32(p + 8), readLES32(p + 12));
}

// The rectangle moved by origin, each coordinate clamped to 16 bits (the sums of two 32-bit
// values are taken in 64 bits).
rfb::Rect movedClamped(const rfb::Rect& r, rfb::Point origin) {
  // Example: x1 = 2147483000 with origin.x = 1000 would wrap in 32 bits; in 64 bits it clamps to
  // 32767.
  auto at = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, -32768, 32767)); };
  return rfb::Rect(at(int64_t{r.x1} + origin.x), at(int64_t{r.y1} + origin.y),
                   at(int64_t{r.x2} + origin.x), at(int64_t{r.y2} + origin.y));
}

}  // namespace

void MirrorDriverInfo::findDevice(MirrorDriverSystem& system, plat::String& deviceName,
                                  plat::String& deviceKeyName) {
  if (!system.supported()) throw plat::Exception("Kiv Mirror Driver unsupported on this platform");
  for (const MirrorDriverSystem::DisplayDevice& d : system.displayDevices()) {
    // Devices without a string or with another one are skipped; the first match wins.
    if (!d.string.c_str() || strcmp(d.string.c_str(), mirror::kDeviceString) != 0) continue;
    const char* key = d.key.c_str() ? d.key.c_str() : "";
    const char* slash = strrchr(key, '\\');
    deviceName = d.name;
    // Example: a key ending in "\\Device1" gives "Device1".
    deviceKeyName = plat::String(slash ? slash + 1 : "DEVICE0");
    infoLog.debug("Located device \"%s\", dev \"%s\"", deviceName.c_str(), deviceKeyName.c_str());
    return;
  }
  throw plat::Exception("Kiv Mirror Driver not found");
}

MirrorChanges parseMirrorChanges(const uint8_t* data, int size) {
  using namespace mirror;
  // Fewer than 16 bytes cannot hold the header; more than 4096 exceeds the driver's buffer.
  if (size < kChangeHeaderSize || size > kChangeBufferSize)
    throw plat::Exception("Mirror driver change buffer of %d bytes", size);
  const uint32_t changed = readLE32(data), copies = readLE32(data + 4);
  // In 64 bits: two counts near 2^32 must not wrap into a small sum.
  const uint64_t rects = uint64_t{changed} + copies;
  // Example: 2 changed and 3 copied rectangles need 16 + 5 * 16 = 96 bytes.
  const uint64_t needed = kChangeHeaderSize + rects * kChangeRectSize;
  if (needed > static_cast<uint64_t>(size))
    throw plat::Exception(
        "Mirror driver change buffer: %u changed and %u copied rectangles in %d "
        "bytes",
        changed, copies, size);
  MirrorChanges out;
  out.copyDelta = rfb::Point(readLES32(data + 8), readLES32(data + 12));
  const uint8_t* p = data + kChangeHeaderSize;
  // Copies come first in the buffer, so this order must match the layout.
  for (uint32_t i = 0; i < copies; i++, p += kChangeRectSize)
    out.copies.push_back(readRect(p));
  for (uint32_t i = 0; i < changed; i++, p += kChangeRectSize)
    out.changes.push_back(readRect(p));
  return out;
}

rfb::UpdateInfo mirrorChangesToUpdate(const MirrorChanges& changes, rfb::Point origin,
                                      const rfb::Rect& clip) {
  rfb::UpdateInfo info;
  for (const rfb::Rect& r : changes.copies)
    info.copied.unite(movedClamped(r, origin));
  for (const rfb::Rect& r : changes.changes)
    info.changed.unite(movedClamped(r, origin));
  // Beyond 2^17 every source is off any 16-bit screen; keeps the negation below in range.
  constexpr int lim = 1 << 17;
  info.copyDelta = rfb::Point(std::clamp(changes.copyDelta.x, -lim, lim),
                              std::clamp(changes.copyDelta.y, -lim, lim));
  // Clipping comes last, once copyDelta is set, because clipping the copies depends on the delta.
  info.clip(rfb::Region(clip));
  return info;
}

}  // namespace svr
