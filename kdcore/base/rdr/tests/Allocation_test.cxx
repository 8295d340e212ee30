// What the streams allocate: nothing ahead of bytes that have not arrived, and nothing at all in
// the steady flow of an in-memory pipe. Counts every operator new of this program.

#include <rdr/ByteReader.h>
#include <rdr/MemIoStream.h>
#include <rdr/testing/FeedInStream.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace {
size_t largest = 0;
size_t count = 0;
}  // namespace

// The replacements pair malloc with free, which the compiler cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t n) {
  if (n > largest) largest = n;
  ++count;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) {
  return operator new(n);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
  std::free(p);
}

TEST(Allocation, StringLengthFromTheWireCostsNothingUntilItsBytesArrive) {
  rdr::testing::FeedInStream in;
  in.feed(std::string("\x40\x00\x00\x00", 4) + "only a few bytes");
  in.setCheckpoint();
  largest = 0;
  EXPECT_THROW(in.readString(0xFFFFFFFFu), rdr::BlockException);
  EXPECT_LT(largest, 1u << 20);  // the claimed length is 1 GiB

  rdr::testing::FeedInStream in2;
  in2.feed(std::string("\x40\x00\x00\x00", 4) + "only a few bytes");
  rdr::ByteReader reader;
  largest = 0;
  EXPECT_TRUE(reader.readString(&in2, 0xFFFFFFFFu, false).isNull());
  EXPECT_LT(largest, 1u << 20);
}

TEST(Allocation, MemIoStreamSteadyFlowAllocatesNothing) {
  rdr::MemIoStream pipe(nullptr, 65536, 4096);
  std::string block(1000, 'b');
  char sink[1000];
  auto round = [&] {
    for (int i = 0; i < 20; ++i)
      pipe.OutStream::writeBytes(block.data(), 1000);
    pipe.flush();
    for (int i = 0; i < 20; ++i)
      pipe.InStream::readBytes(sink, 1000);
    pipe.setCheckpoint();
  };
  for (int i = 0; i < 10; ++i)
    round();  // the ring of buffers reaches its working size
  count = 0;
  for (int i = 0; i < 1000; ++i)
    round();
  EXPECT_EQ(count, 0u);
}
