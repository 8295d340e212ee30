// PNG files written with libpng, for test fixtures and for looking at what a test drew.
#pragma once

#include <rfb/PixelBuffer.h>

#include <png.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace kdutil::testing {

// An 8-bit RGB PNG of width x height pixels from rows of 3 bytes per pixel.
inline std::vector<uint8_t> encodePng(int width, int height, const std::vector<uint8_t>& rgb,
                                      bool interlaced = false) {
  std::vector<uint8_t> out;
  png_structp pp = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop ip = png_create_info_struct(pp);
  png_set_write_fn(
      pp, &out,
      [](png_structp p, png_bytep data, size_t n) {
        auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(pp, ip, width, height, 8, PNG_COLOR_TYPE_RGB,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(pp, ip);
  int passes = png_set_interlace_handling(pp);
  for (int pass = 0; pass < passes; pass++)
    for (int y = 0; y < height; y++)
      png_write_row(pp, rgb.data() + y * width * 3);
  png_write_end(pp, nullptr);
  png_destroy_write_struct(&pp, &ip);
  return out;
}

// Writes a buffer's pixels as a PNG file.
inline void writePng(const rfb::PixelBuffer& pb, const std::string& path) {
  std::vector<uint8_t> rgb;
  const rfb::Rect& r = pb.getRect();
  for (int y = r.y1; y < r.y2; y++) {
    for (int x = r.x1; x < r.x2; x++) {
      uint32_t v = 0;
      pb.getImage(&v, rfb::Rect(x, y, x + 1, y + 1));
      rfb::Colour c = pb.getPf().rgbFromPixel(v, pb.getColourMap());
      rgb.insert(rgb.end(),
                 {static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.b)});
    }
  }
  std::vector<uint8_t> png = encodePng(r.width(), r.height(), rgb);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

}  // namespace kdutil::testing
