// Region stream form from another process: reading must either give a well-formed region or
// throw, and a region that was read must survive the algebra and a write.
#include <rfb/Region.h>

#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <plat/Exception.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!data) return 0;
  rdr::MemInStream is(data, static_cast<int>(size));
  rfb::Region r(rfb::Rect(0, 0, 100, 100));
  int progress = -1;
  for (int i = 0; i < 4; ++i) {
    try {
      r.read(is, progress);
    } catch (const plat::Exception&) {
      return 0;
    }
    if (!pixman_region_selfcheck(r.pixman())) std::abort();
    rfb::Region other(rfb::Rect(-50, -50, 60, 60));
    rfb::Region u = r.united(other), x = r.intersected(other), d = r.subtracted(other);
    if (!u.subtracted(r).subtracted(other).isEmpty()) std::abort();
    if (!x.subtracted(r).isEmpty() || d.intersects(other)) std::abort();
    rdr::MemOutStream os;
    r.write(os);
    rdr::MemInStream back(os.data(), os.length());
    rfb::Region again;
    int p = -1;
    again.read(back, p);
    if (!(again == r)) std::abort();
  }
  return 0;
}
