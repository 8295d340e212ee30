/*
 * Tests writing mbedtls_mpi values in a fixed width (bigNumWriteF) and behind a 2-byte length
 * (bigNumWriteV). It also tests reading them back from a stream that can stop partway, with a
 * ByteReader keeping the progress between calls. Mpi owns an mbedtls_mpi for the life of a test
 * and shows its minimal big-endian bytes in hex.
 */
#include <crypto/BigNum.h>

#include <rdr/OutStream.h>
#include <rdr/testing/FeedInStream.h>

#include "Hex.h"

#include <gtest/gtest.h>

namespace crypto {
namespace {

using test::hex;

class Mpi {
 public:
  Mpi() { mbedtls_mpi_init(&v); }
  explicit Mpi(int value) : Mpi() { mbedtls_mpi_lset(&v, value); }
  ~Mpi() { mbedtls_mpi_free(&v); }
  std::string bytes() const {
    // Holds up to 64 bytes, enough for every value here; zero gives an empty string.
    uint8_t buf[64];
    size_t n = mbedtls_mpi_size(&v);
    mbedtls_mpi_write_binary(&v, buf, n);
    return hex(buf, n);
  }
  mbedtls_mpi v;
};

std::string written(rdr::MemOutStream& out) {
  return hex(out.data(), out.length());
}

TEST(BigNum, WriteForms) {
  Mpi value(0x0102);
  rdr::MemOutStream out;
  bigNumWriteF(out, value.v, 4);
  EXPECT_EQ(written(out), "00000102");
  out.clear();
  bigNumWriteV(out, value.v, 256, 0);
  EXPECT_EQ(written(out), "00020102");
  out.clear();
  // The last argument pads the value to three bytes after the length: 0003 then 000102.
  bigNumWriteV(out, value.v, 256, 3);
  EXPECT_EQ(written(out), "0003000102");
  // 0x0102 needs two bytes, so a fixed width of 1 or a maximum of 1 throws BigNumOverflow.
  EXPECT_THROW(bigNumWriteF(out, value.v, 1), BigNumOverflow);
  EXPECT_THROW(bigNumWriteV(out, value.v, 1, 0), BigNumOverflow);
}

// Values arriving a byte at a time: the readers answer false until theirs is complete and
// continue where they stopped; a destination that holds a value counts as read.
TEST(BigNum, ReadsInPieces) {
  rdr::testing::FeedInStream in;
  // The wire holds the fixed value 0x0102 in 4 bytes, then a variable one of length 3, aabbcc. Fed
  // one byte at a time with one shared reader, the fixed read completes on the 4th byte and the
  // variable one only on the 9th.
  const std::string wire = test::unhex("000001020003aabbcc");
  Mpi fixed, variable;
  rdr::ByteReader reader;
  size_t fed = 0;
  bool fixedDone = false, variableDone = false;
  while (!variableDone) {
    ASSERT_LT(fed, wire.size()) << "never completed";
    in.feed(wire.substr(fed++, 1));
    if (!fixedDone) fixedDone = bigNumReadF(in, fixed.v, 4, reader);
    if (fixedDone) variableDone = bigNumReadV(in, variable.v, reader, 16);
  }
  EXPECT_EQ(fed, wire.size());
  EXPECT_EQ(fixed.bytes(), "0102");
  EXPECT_EQ(variable.bytes(), "aabbcc");
  // The stream is empty here, yet the call answers true.
  EXPECT_TRUE(bigNumReadF(in, fixed.v, 4, reader));
}

TEST(BigNum, RefusesBadValues) {
  struct {
    const char* wire;
    bool variable;
    const char* message;
  } cases[] = {
      {"00000000", false, "bigNumReadF invalid bytes"},
      {"000300000000", true, "bigNumReadF invalid bytes"},
      {"0000", true, "bigNumReadF invalid bytes"},
      {"0011", true, "bigNumReadV overflow"},
  };
  // All-zero fixed bytes, a zero-valued variable body and a zero length are each refused with the
  // message listed. A length of 0x11 exceeds the maximum of 16 and counts as an overflow. Every
  // failure is a BigNumOverflow with an empty typeName.
  for (const auto& c : cases) {
    std::string wire = test::unhex(c.wire);
    rdr::MemInStream in(wire.data(), static_cast<int>(wire.size()));
    Mpi value;
    rdr::ByteReader reader;
    try {
      if (c.variable)
        bigNumReadV(in, value.v, reader, 16);
      else
        bigNumReadF(in, value.v, 4, reader);
      ADD_FAILURE() << c.wire;
    } catch (BigNumOverflow& e) {
      EXPECT_STREQ(e.str(), c.message) << c.wire;
      EXPECT_STREQ(e.typeName(), "");
    }
  }
}

}  // namespace
}  // namespace crypto
