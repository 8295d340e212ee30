// One monitor of the desktop as the monitor-selection messages carry it, both to the viewers
// ("MonitorSelect") and from the desktop agent ("monitorsUpdated"). Wire form, big-endian: U8
// primary, U8 second flag, U8 reserved (0), U8 attached, U32 bits per pixel, S32 left, top,
// right, bottom, short strings device name, description and an empty reserved one.

#pragma once

#include <rfb/Rect.h>

#include <plat/String.h>

#include <cstdint>

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace rfbext {

struct MonitorRecord {
  bool primary = false;
  bool secondFlag = false;
  bool attached = true;
  uint32_t bitsPerPixel = 0;
  rfb::Rect rect;
  // Identifies the monitor in every selection message.
  plat::String deviceName;
  plat::String description;

  bool operator==(const MonitorRecord& o) const;

  void write(rdr::OutStream& os) const;
  void read(rdr::InStream& is);
};

}  // namespace rfbext
