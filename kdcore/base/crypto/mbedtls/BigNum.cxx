/*
 * Reads and writes mbedtls big integers as big-endian bytes, either of a fixed length or after a
 * U16 length. A read can stop for lack of input and be repeated: a nonzero bn marks it as done,
 * the ByteReader keeps the partly collected bytes, and the input's checkpoint is set after the
 * length and after the value. Because zero means not yet read, a zero value is refused.
 */
#include <crypto/BigNum.h>

#include <rdr/OutStream.h>

#include <plat/MBuf.h>

#include <algorithm>

namespace crypto {

namespace {

bool hasValue(const mbedtls_mpi& bn) {
  return mbedtls_mpi_cmp_int(&bn, 0) != 0;
}

// Steps 3 to 5 of a read: collect the bytes, convert them, commit.
bool finishRead(rdr::InStream& in, mbedtls_mpi& bn, rdr::ByteReader& reader) {
  rdr::Span bytes = reader.read(false);
  // No data from the reader means the bytes are not all there yet; the call returns false to be
  // repeated.
  if (!bytes.data) return false;
  // A value that converts to zero is refused, since zero would make the next call treat it as not
  // read.
  if (mbedtls_mpi_read_binary(&bn, bytes.data, bytes.length) != 0 || !hasValue(bn)) {
    mbedtls_mpi_lset(&bn, 0);
    throw BigNumOverflow("bigNumReadF invalid bytes");
  }
  in.setCheckpoint();
  reader.reset();
  return true;
}

void writeBytes(rdr::OutStream& out, const mbedtls_mpi& bn, int len) {
  if (static_cast<int>(mbedtls_mpi_size(&bn)) > len) throw BigNumOverflow("bigNumWriteF overflow");
  plat::SecretBytes bytes;
  bytes.resize(len);
  // mbedtls_mpi_write_binary pads with leading zeros: 0x0102 in 4 bytes becomes 00 00 01 02.
  if (len > 0 && mbedtls_mpi_write_binary(&bn, bytes.buf, len) != 0)
    throw BigNumOverflow("bigNumWriteF overflow");
  out.writeBytes(bytes.buf, len);
}

}  // namespace

bool bigNumReadF(rdr::InStream& in, mbedtls_mpi& bn, int len, rdr::ByteReader& reader) {
  if (hasValue(bn)) return true;
  if (len <= 0) throw BigNumOverflow("bigNumReadF invalid bytes");
  reader.init(&in, len);
  return finishRead(in, bn, reader);
}

bool bigNumReadV(rdr::InStream& in, mbedtls_mpi& bn, rdr::ByteReader& reader, int maxLen) {
  if (hasValue(bn)) return true;
  if (reader.idle()) {
    // Both length bytes must be at hand before the U16 is read.
    if (in.nUnread() < 2 && (!in.check(false, 2) || in.nUnread() < 2)) return false;
    int n = in.readU16();
    if (n > maxLen) throw BigNumOverflow("bigNumReadV overflow");
    if (n == 0) throw BigNumOverflow("bigNumReadF invalid bytes");
    // After the length is committed the reader is no longer idle, so a repeated call goes straight
    // to the value bytes.
    in.setCheckpoint();
    reader.init(&in, n);
  }
  return finishRead(in, bn, reader);
}

void bigNumWriteF(rdr::OutStream& out, const mbedtls_mpi& bn, int len) {
  writeBytes(out, bn, len);
}

void bigNumWriteV(rdr::OutStream& out, const mbedtls_mpi& bn, int maxLen, int minLen) {
  // Example: a 3-byte value with minLen 32 writes length 32, then 29 leading zeros and the 3
  // bytes.
  int n = std::max(static_cast<int>(mbedtls_mpi_size(&bn)), minLen);
  if (n > maxLen || n > 0xFFFF) throw BigNumOverflow("bigNumWriteF overflow");
  out.writeU16(static_cast<uint16_t>(n));
  writeBytes(out, bn, n);
}

}  // namespace crypto
