#include <hosted/native/HostedInStream.h>

#include <rdr/testing/FeedInStream.h>

#include <gtest/gtest.h>

#include <string>

namespace hosted {
namespace {

std::string readN(rdr::InStream& in, int n) {
  std::string s(n, '\0');
  in.readBytes(s.data(), n);
  return s;
}

TEST(HostedInStream, ReadsThroughTheCurrentInnerStreamWithOneCountOfPositions) {
  rdr::testing::FeedInStream first, second;
  first.feed("abcdef");
  second.feed("0123");
  readN(second, 1);  // the second connection's stream has been used already

  HostedInStream in;
  EXPECT_FALSE(in.check(false, 1));  // nothing underneath: a read would wait
  in.setUnderlying(&first);
  EXPECT_EQ(readN(in, 4), "abcd");
  EXPECT_EQ(in.pos(), 4);
  EXPECT_EQ(first.pos(), 4);  // the inner stream follows the reads

  in.setUnderlying(&second);
  EXPECT_EQ(in.pos(), 4);
  EXPECT_EQ(readN(in, 3), "123");
  EXPECT_EQ(in.pos(), 7);

  in.setUnderlying(nullptr);
  EXPECT_EQ(in.pos(), 7);
  EXPECT_FALSE(in.check(false, 1));
}

TEST(HostedInStream, AMessageCutShortIsReadAgainFromItsCheckpoint) {
  rdr::testing::FeedInStream inner;
  HostedInStream in;
  in.setUnderlying(&inner);
  inner.feed("xy12");
  EXPECT_EQ(readN(in, 2), "xy");

  in.setCheckpoint();
  EXPECT_EQ(in.readU8(), '1');
  EXPECT_THROW(in.readU32(), rdr::BlockException);
  EXPECT_EQ(in.pos(), 2);  // back at the checkpoint, in both streams
  EXPECT_EQ(inner.pos(), 2);

  inner.feed("3456");
  in.setCheckpoint();
  EXPECT_EQ(readN(in, 6), "123456");
  EXPECT_EQ(in.pos(), 8);

  inner.end();
  EXPECT_THROW(in.readU8(), rdr::EndOfStream);
}

}  // namespace
}  // namespace hosted
