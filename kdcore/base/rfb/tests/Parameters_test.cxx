// The pixel model's settings come from their parameters.

#include <rfb/ManagedPixelBuffer.h>
#include <rfb/PixelBufferComparer.h>

#include <plat/BaseParameters.h>

#include <gtest/gtest.h>

namespace {

using rfb::Point;
using rfb::Rect;
using rfb::Region;

// The region a comparison reports after one pixel of the first of two solid blocks changed.
Region changedWithOnePixel(int value) {
  rfb::ManagedPixelBuffer pb(rfb::PixelFormat::rgb888(), Rect(0, 0, 32, 16));
  pb.fillRect(pb.getRect(), 0x777777);
  rfb::PixelBufferComparer cmp;
  cmp.setPixelBuffer(&pb);
  rfb::UpdateInfo ui;
  cmp.compare(ui);
  pb.setPixel(Point(3, 3), value);
  ui.changed = Region(Rect(0, 0, 32, 16));
  cmp.compare(ui);
  return ui.changed;
}

TEST(PixelParameters, SimpleRegionsFollowsItsParameter) {
  EXPECT_EQ(changedWithOnePixel(1), Region(Rect(0, 0, 16, 16)));
  ASSERT_TRUE(plat::Configuration::global()->setParameter("SimpleRegions", "1", 10));
  EXPECT_EQ(changedWithOnePixel(1), Region(Rect(0, 0, 32, 16)));
  plat::params::simpleRegions.resetToDefault(true);
  EXPECT_EQ(changedWithOnePixel(1), Region(Rect(0, 0, 16, 16)));
}

}  // namespace
