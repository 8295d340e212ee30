// Big numbers (mbed TLS multi-precision integers) on the wire, big-endian and unsigned:
//   fixed form:    exactly len bytes, left-padded with zeros;
//   variable form: U16 n, then n bytes.
// Zero is never transferred. The readers work over non-blocking streams a piece at a time: they
// answer false while bytes are missing and pick up where they stopped on the next call, and
// they treat a destination that already holds a non-zero value as read.

#pragma once

#include <plat/Exception.h>
#include <rdr/ByteReader.h>

#include <mbedtls/bignum.h>

namespace rdr {
class OutStream;
}  // namespace rdr

namespace crypto {

// A big number that cannot be read or written in the form asked for. Its type name is empty.
class BigNumOverflow : public plat::Exception {
 public:
  explicit BigNumOverflow(const char* message) noexcept : plat::Exception(message) {}
};

bool bigNumReadF(rdr::InStream& in, mbedtls_mpi& bn, int len, rdr::ByteReader& reader);
bool bigNumReadV(rdr::InStream& in, mbedtls_mpi& bn, rdr::ByteReader& reader, int maxLen);
void bigNumWriteF(rdr::OutStream& out, const mbedtls_mpi& bn, int len);
// n = the value's own byte length, raised to minLen; more than maxLen bytes throws.
void bigNumWriteV(rdr::OutStream& out, const mbedtls_mpi& bn, int maxLen, int minLen);

}  // namespace crypto
