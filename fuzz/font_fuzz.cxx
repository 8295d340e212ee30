// The bitmap-font reader over arbitrary bytes: a font whose glyphs all draw inside their
// bitmaps, or a plat::Exception.

#include <kdutil/Font.h>
#include <rdr/InStream.h>
#include <rfb/ManagedPixelBuffer.h>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    rdr::MemInStream is(data, static_cast<int>(size));
    kdutil::FontKivBm font(is);
    rfb::ManagedPixelBuffer pb(rfb::PixelFormat::rgb888Native(), rfb::Rect(0, 0, 64, 32));
    const char text[] = "Ab\xc3\xa9\xe2\x80\xa6 \xff";
    font.drawTextInRect(pb, text, pb.getRect(), 1, 1, 1);
    for (int cp : {0, 127, 128, 0x2026, -1})
      font.drawGlyph(pb, cp, rfb::Point(-3, 20), 1);
  } catch (plat::Exception&) {
  }
  return 0;
}
