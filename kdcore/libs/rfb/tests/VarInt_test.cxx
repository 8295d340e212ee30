/*
 * Checks the variable-length integer helpers against exact wire bytes. Writers must return the
 * number of bytes they wrote and produce the expected forms. Malformed input must make the readers
 * throw protocol errors with exact texts. Values at each type's limits must come back unchanged
 * after a write and a read.
 */
#include <rfb/VarInt.h>

#include <rdr/InStream.h>
#include <rdr/OutStream.h>
#include <rdr/testing/Bytes.h>

#include <plat/Exception.h>

#include <gtest/gtest.h>

#include <climits>
#include <functional>

using rdr::testing::bytes;
using rdr::testing::contents;

namespace rfb {
namespace {

// Each case pairs a write with its expected bytes. -1 fits in one byte while 64 needs two, so a
// signed value's one-byte range ends below 64.
TEST(VarInt, WrittenForms) {
  struct Case {
    std::function<int(rdr::OutStream&)> write;
    std::string wire;
  } cases[] = {
      {[](rdr::OutStream& os) { return writeVarU16(os, 300); }, bytes({0xac, 0x02})},
      {[](rdr::OutStream& os) { return writeVarU32(os, 300, 3); }, bytes({0xac, 0x82, 0x00})},
      {[](rdr::OutStream& os) { return writeVarU16(os, 1, 9); }, bytes({0x81, 0x80, 0x00})},
      {[](rdr::OutStream& os) { return writeVarS16(os, -1); }, bytes({0x7f})},
      {[](rdr::OutStream& os) { return writeVarS32(os, 64); }, bytes({0xc0, 0x00})},
      {[](rdr::OutStream& os) { return writeVarS32(os, -1, 3); }, bytes({0xff, 0xff, 0x7f})},
      {[](rdr::OutStream& os) { return writeVarU32(os, 0xffffffff); },
       bytes({0xff, 0xff, 0xff, 0xff, 0x0f})},
  };
  // A fresh stream per case, so the returned count and the written bytes are checked for that
  // write alone.
  for (auto& c : cases) {
    rdr::MemOutStream os;
    EXPECT_EQ(c.write(os), static_cast<int>(c.wire.size()));
    EXPECT_EQ(contents(os), c.wire);
  }
}

// One case has three bytes that all continue. The others end in time but carry more value bits
// than their type holds.
TEST(VarInt, MalformedInputIsAProtocolError) {
  struct Case {
    std::string wire;
    std::function<void(rdr::InStream&)> read;
    const char* error;
  } cases[] = {
      {bytes({0x80, 0x80, 0x80}), [](rdr::InStream& is) { readVarU16(is); },
       "too many varint bytes"},
      {bytes({0xff, 0xff, 0x04}), [](rdr::InStream& is) { readVarU16(is); },
       "excess varint precision"},
      {bytes({0xff, 0xff, 0xff, 0xff, 0x10}), [](rdr::InStream& is) { readVarU32(is); },
       "excess varint precision"},
      {bytes({0xff, 0xff, 0x3f}), [](rdr::InStream& is) { readVarS16(is); },
       "excess varint precision"},
      {bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}),
       [](rdr::InStream& is) { readVarS64(is); }, "excess varint precision"},
  };
  // Each read must throw plat::ProtocolError. A read that returns fails the case, and any other
  // exception type leaves the loop.
  for (auto& c : cases) {
    rdr::MemInStream is(c.wire.data(), static_cast<int>(c.wire.size()));
    try {
      c.read(is);
      ADD_FAILURE() << "no error for " << c.error;
    } catch (plat::ProtocolError& e) {
      EXPECT_STREQ(e.str(), c.error);
    }
  }
}

// All values share one stream, so each read must take exactly the bytes its write produced, or
// every later value comes out shifted.
TEST(VarInt, RoundTripAtTheLimits) {
  rdr::MemOutStream os;
  const int32_t s32[] = {0, -1, 63, 64, -64, -65, INT32_MAX, INT32_MIN};
  const uint32_t u32[] = {0, 127, 128, 0xffffffff};
  for (int32_t v : s32)
    writeVarS32(os, v);
  for (uint32_t v : u32)
    writeVarU32(os, v, 5);
  writeVarS16(os, INT16_MIN);
  writeVarU16(os, 0xffff);
  rdr::MemInStream is(os.data(), os.length());
  for (int32_t v : s32)
    EXPECT_EQ(readVarS32(is), v);
  for (uint32_t v : u32)
    EXPECT_EQ(readVarU32(is), v);
  EXPECT_EQ(readVarS16(is), INT16_MIN);
  EXPECT_EQ(readVarU16(is), 0xffff);
  // No byte may be left after the last read.
  EXPECT_TRUE(is.atEnd());
}

}  // namespace
}  // namespace rfb
