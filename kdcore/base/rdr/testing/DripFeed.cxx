/*
 * Runs a restartable reader over a non-blocking socketpair while the input is written into the
 * other end in chunks, so that each call to the reader sees only what has arrived so far.
 * SocketSource is the reader's stream over the reading end. run alternates sends with calls to the
 * reader and gathers its messages, its end of stream and any other error into a DripResult.
 * dripFeed and dripFeedRandom only choose the chunk sizes, and expectSameMessages compares three
 * feedings of the same input.
 */
#include <rdr/testing/DripFeed.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace rdr::testing {

SocketSource::SocketSource(int fd, int bufSize) : BufferedNonBlockableInStream(bufSize), fd(fd) {
  setNonBlocking(true);
}

// Returns the count received, or 0 for would-block. A recv of 0 means the writing side was shut
// down and everything sent has been read, which becomes EndOfStream. EINTR is retried.
int SocketSource::readData(uint8_t* buf, int maxLen) {
  for (;;) {
    ssize_t n = recv(fd, buf, maxLen, 0);
    if (n > 0) return static_cast<int>(n);
    if (n == 0) throw EndOfStream("End of IO stream");
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    throw plat::SystemException("recv", errno);
  }
}

namespace {

// Closes its descriptor when run returns or throws; copying is deleted so that a descriptor is
// never closed twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd(fd) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int fd;
};

DripResult run(const std::string& input, const DripReaderFactory& factory,
               const std::function<size_t()>& nextChunk, int bufSize) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0)
    throw plat::SystemException("socketpair", errno);
  Fd reading(fds[0]), writing(fds[1]);
  SocketSource source(reading.fd, bufSize);
  // The reader is built after the source, so it is destroyed before the source it refers to.
  std::unique_ptr<DripReader> reader = factory(source);
  DripResult result;

  // Returns true once the reader has met the end or thrown anything else; run then stops sending
  // and returns.
  auto poke = [&] {
    try {
      reader->readAvailable(result.messages);
    } catch (EndOfStream&) {
      result.ended = true;
    } catch (plat::Exception& e) {
      result.error = plat::ExceptionText(e).c_str();
    }
    return result.ended || !result.error.empty();
  };

  size_t sent = 0;
  while (sent < input.size()) {
    // Caps the chunk at what is left: with 10 bytes left and a next size of 97, 10 are sent.
    size_t chunk = std::min(nextChunk(), input.size() - sent);
    while (chunk > 0) {
      // send may take part of the chunk, or nothing while the socket is full. The reader is called
      // after every attempt, and that read is what frees room for the next send. MSG_NOSIGNAL
      // makes a broken connection an error return rather than a signal.
      ssize_t n = send(writing.fd, input.data() + sent, chunk, MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        throw plat::SystemException("send", errno);
      if (n > 0) {
        sent += n;
        chunk -= n;
      }
      if (poke()) return result;
    }
  }
  // Shutting down the write side lets recv return 0 once the rest is drained, so the reader can
  // meet the end.
  shutdown(writing.fd, SHUT_WR);
  // Enough turns to drain whatever is still buffered, then one that meets the end.
  for (int i = 0; i < 1000 && !poke(); ++i) {
  }
  return result;
}

}  // namespace

DripResult dripFeed(const std::string& input, const DripReaderFactory& factory, size_t chunkSize,
                    int bufSize) {
  // A chunk size of 0 sends the input in one piece; an empty input sends nothing and only the
  // draining loop runs.
  size_t size = chunkSize ? chunkSize : input.size();
  return run(
      input, factory, [size] { return size; }, bufSize);
}

DripResult dripFeedRandom(const std::string& input, const DripReaderFactory& factory, uint64_t seed,
                          size_t maxChunk, int bufSize) {
  // The fixed seed makes the random chunk sizes, and so any failure, repeatable.
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<size_t> sizes(1, maxChunk);
  return run(
      input, factory, [&] { return sizes(rng); }, bufSize);
}

DripResult expectSameMessages(const std::string& input, const DripReaderFactory& factory,
                              int bufSize) {
  DripResult whole = dripFeed(input, factory, 0, bufSize);
  DripResult drip = dripFeed(input, factory, 1, bufSize);
  DripResult random = dripFeedRandom(input, factory, 42, 97, bufSize);
  // Compared as a whole: the messages may be large binary strings.
  EXPECT_TRUE(whole.messages == drip.messages)
      << "fed one byte at a time: " << whole.messages.size() << " vs " << drip.messages.size();
  EXPECT_EQ(whole.error, drip.error) << "fed one byte at a time";
  EXPECT_EQ(whole.ended, drip.ended) << "fed one byte at a time";
  EXPECT_TRUE(whole.messages == random.messages)
      << "fed in random chunks: " << whole.messages.size() << " vs " << random.messages.size();
  EXPECT_EQ(whole.error, random.error) << "fed in random chunks";
  return whole;
}

}  // namespace rdr::testing
