// The mirror driver's change buffer, with the input's length as the size the driver answered:
// parsing must give rectangles that lie inside that size, or throw; the update made from them
// stays inside the screen, with every copy's source on it.
#include <svr/agent/MirrorDriver.h>

#include <plat/Exception.h>
#include <rfb/Region.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!data || size > 1 << 16) return 0;
  svr::MirrorChanges changes;
  try {
    changes = svr::parseMirrorChanges(data, static_cast<int>(size));
  } catch (const plat::Exception&) {
    return 0;
  }
  const size_t rects = changes.copies.size() + changes.changes.size();
  if (size > 4096 || 16 + 16 * rects > size) std::abort();
  const rfb::Rect screen(-100, 50, 1820, 1130);
  rfb::UpdateInfo u = svr::mirrorChangesToUpdate(changes, screen.tl(), screen);
  const rfb::Region clip(screen);
  if (!u.changed.subtracted(clip).isEmpty() || !u.copied.subtracted(clip).isEmpty()) std::abort();
  if (!u.copied.translated(-u.copyDelta).subtracted(clip).isEmpty()) std::abort();
  return 0;
}
