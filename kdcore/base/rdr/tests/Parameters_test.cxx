// The streams' settings come from their parameters.

#include <rdr/BufferedOutStream.h>

#include <plat/BaseParameters.h>

#include <gtest/gtest.h>

namespace {

TEST(StreamParameters, MaxOutBufferSizeLimitsNewStreams) {
  EXPECT_EQ(rdr::maxOutBufferSize(), 134217728);
  // The limit can be lowered to 20000, but 100 is refused as below the range and leaves 20000 in
  // force.
  ASSERT_TRUE(plat::Configuration::global()->setParameter("MaxOutBufferSize", "20000", 10));
  EXPECT_EQ(rdr::maxOutBufferSize(), 20000);
  EXPECT_FALSE(plat::Configuration::global()->setParameter("MaxOutBufferSize", "100", 10))
      << "below the range";
  // Restored so that later tests in the process see the default.
  plat::params::maxOutBufferSize.resetToDefault(true);
  EXPECT_EQ(rdr::maxOutBufferSize(), 134217728);
}

}  // namespace
