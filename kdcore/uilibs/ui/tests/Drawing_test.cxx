// Without a display: fonts by style, named images and their cache, off-screen painting, masks,
// image lists and the shield.
#include <ui/Fonts.h>
#include <ui/ImageList.h>
#include <ui/NamedImage.h>
#include <ui/Shield.h>
#include <ui/linux/TextCairo.h>

#include <os/BufferedDC.h>
#include <plat/BaseParameters.h>
#include <plat/Exception.h>
#include <plat/getColor.h>

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

namespace ui {
namespace {

TEST(Fonts, OneFontPerStyle) {
  Fonts& fonts = Fonts::instance();
  const int base = fonts.baseHeight();
  EXPECT_EQ(base, plat::Font::kDefaultHeight);  // no desktop, "ppmm" at the screen's density
  TextStyle plain;
  EXPECT_EQ(fonts.get(plain), fonts.defaultFont());

  TextStyle small;
  small.size = 60;
  EXPECT_EQ(fonts.get(small)->height, (base + 1) / 2);

  TextStyle boldItalic;
  boldItalic.weight = 700;
  boldItalic.flags = TextStyle::kItalic;
  const plat::Font* bi = fonts.get(boldItalic);
  EXPECT_EQ(bi->weight, 700);
  EXPECT_TRUE(bi->italic);
  EXPECT_FALSE(bi->underline);
  EXPECT_EQ(fonts.get(boldItalic), bi);  // the same handle again

  TextStyle red = boldItalic, blue = boldItalic;
  red.colour = plat::String("red");
  blue.colour = plat::String("blue");
  EXPECT_EQ(fonts.get(red), fonts.get(blue));

  TextStyle link;
  link.flags = TextStyle::kLink;
  EXPECT_TRUE(fonts.get(link)->underline);
}

TEST(Fonts, DoubledPpmmDoublesLengths) {
  const int system = systemPpmm();
  plat::params::ppmm.setInt(2 * system, 10);
  EXPECT_EQ(rescaleForPpmm(13), 26);
  EXPECT_EQ(rescaleForPpmm(-13), -26);
  plat::params::ppmm.setInt(system, 10);
  EXPECT_EQ(rescaleForPpmm(13), 13);
}

// With the pinned test font a wider text measures wider, and what is drawn is black on white
// where the text is.
TEST(Text, MeasuredAsDrawn) {
  plat::Font font("DejaVu Sans", 16);
  const int h = lineHeight(font);
  EXPECT_GE(h, 16);
  EXPECT_LT(h, 24);
  EXPECT_GT(textWidth(font, "WWWW", 4), textWidth(font, "iiii", 4));
  EXPECT_EQ(textWidth(font, "", 0), 0);

  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 100, 30);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  drawText(cr, font, "Hi", 2, 0, 0, plat::Rgb{0, 0, 0});
  cairo_surface_flush(s);
  int dark = 0, darkPastText = 0;
  const int w = textWidth(font, "Hi", 2);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 100; ++x) {
      uint32_t p = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s) +
                                               y * cairo_image_surface_get_stride(s))[x];
      if ((p & 0xff) < 128) (x < w + 1 ? dark : darkPastText)++;
    }
  EXPECT_GT(dark, 10);
  EXPECT_EQ(darkPastText, 0);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
}

// The process's colours say dark while `dark` is set and know no names.
struct Scheme : plat::SysColors {
  bool dark = false;
  bool getColor(const char*, plat::Rgb*) override { return false; }
  bool isDark() override { return dark; }
};

Scheme& scheme() {
  static Scheme s;
  static bool installed = (plat::setSysColorsImpl(&s), true);
  (void)installed;
  return s;
}

TEST(NamedImages, CachedBySizeWithDarkVariants) {
  scheme().dark = false;
  NamedImagePtr natural = getNamedImage("logo");
  ASSERT_FALSE(natural->getRect().isEmpty());
  EXPECT_TRUE(natural->naturalSize());
  NamedImagePtr sized = getNamedImage("logo", rfb::Point(32, 32));
  EXPECT_EQ(sized->getRect(), rfb::Rect(0, 0, 32, 32));
  EXPECT_NE(sized.get(), natural.get());
  EXPECT_EQ(getNamedImage("logo", rfb::Point(32, 32)).get(), sized.get());
  EXPECT_EQ(getNamedImage("logo").get(), natural.get());

  // On a dark background the "_darkbg" variant where there is one, else the image itself.
  scheme().dark = true;
  NamedImagePtr dark = getNamedImage("logo");
  EXPECT_NE(dark.get(), natural.get());
  EXPECT_EQ(dark.get(), findNamedImage("logo_darkbg", rfb::Point(0, 0), false).get());
  NamedImagePtr plainOnly = getNamedImage("nb_elevate");
  EXPECT_EQ(plainOnly.get(), findNamedImage("nb_elevate", rfb::Point(0, 0), false).get());
  scheme().dark = false;

  // An unknown name: an empty image, cached (at its own size) like any other.
  NamedImagePtr none = getNamedImage("no_such_image");
  EXPECT_TRUE(none->getRect().isEmpty());
  EXPECT_EQ(getNamedImage("no_such_image").get(), none.get());
}

TEST(BufferedDC, PaintsTheTargetWhenItEnds) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 40, 40);
  cairo_t* target = cairo_create(s);
  auto pixel = [&](int x, int y) {
    cairo_surface_flush(s);
    return reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s) +
                                       y * cairo_image_surface_get_stride(s))[x];
  };
  {
    os::BufferedDC buffered(target, rfb::Rect(10, 10, 30, 30));
    cairo_set_source_rgb(buffered.dc(), 1, 0, 0);
    cairo_rectangle(buffered.dc(), 10, 10, 5, 5);  // the target's coordinates
    cairo_fill(buffered.dc());
    EXPECT_EQ(pixel(12, 12), 0u);  // nothing shows before the end
  }
  EXPECT_EQ(pixel(12, 12), 0xffff0000u);
  EXPECT_EQ(pixel(20, 20), 0u);
  EXPECT_EQ(pixel(5, 5), 0u);
  cairo_destroy(target);
  cairo_surface_destroy(s);
}

TEST(ImageList, AlphaImagesGoInUnpremultiplied) {
  // One pixel: red at half alpha, premultiplied (0x80 red, alpha 0x80).
  os::DibPixelBuffer image(rfb::PixelFormat::argb8888(), rfb::Rect(0, 0, 1, 1), nullptr, false);
  uint32_t premultiplied = 0x80800000;
  image.fillRect(image.getRect(), premultiplied);
  ImageList list;
  list.create(1, 1, 10, ImageList::ILC_COLOR32, true);
  ASSERT_EQ(list.addImage(image), 0);
  const uint8_t* p = gdk_pixbuf_get_pixels(list.image(0));
  EXPECT_EQ(p[0], 255);  // straight red
  EXPECT_EQ(p[3], 128);
  uint32_t still = 0;
  image.getImage(&still, image.getRect());
  EXPECT_EQ(still, premultiplied);  // the given buffer is unchanged

  // The mask lets every pixel through.
  cairo_surface_t* mask = image.createMask();
  EXPECT_EQ(cairo_image_surface_get_format(mask), CAIRO_FORMAT_A1);
  EXPECT_EQ(cairo_image_surface_get_data(mask)[0] & 1, 1);
  cairo_surface_destroy(mask);

  EXPECT_THROW(list.create(0, 16, 10, ImageList::ILC_COLOR32, true), plat::SystemException);
}

TEST(Shield, DrawnOncePremultiplied) {
  const os::DibPixelBuffer* shield = shieldIconBitmap();
  ASSERT_EQ(shield, shieldIconBitmap());
  EXPECT_EQ(shield->width(), rescaleForPpmm(16));
  int opaque = 0, clear = 0;
  for (int y = 0; y < shield->height(); ++y)
    for (int x = 0; x < shield->width(); ++x) {
      uint32_t v = 0;
      shield->getImage(&v, rfb::Rect(x, y, x + 1, y + 1));
      const uint32_t a = v >> 24;
      (a == 255 ? opaque : a == 0 ? clear : opaque)++;
      // Premultiplied: no colour part above alpha.
      EXPECT_LE((v >> 16) & 0xff, a);
      EXPECT_LE(v & 0xff, a);
    }
  EXPECT_GT(opaque, 50);
  EXPECT_GT(clear, 10);  // the corners
}

}  // namespace
}  // namespace ui
