/*
 * Checks that an IoWrapper stands in for the connection it wraps: it forwards properties, streams
 * and descriptions to the inner Io, and it reports each notification with itself as the source. It
 * also checks that the wrapper is destroyed once it ends, whether the inner connection fails, the
 * wrapper is shut down with or without telling its handler, or it has no handler at all. Each test
 * wraps one end of a fresh MemIo pair. Events happen only when MemIo::turn runs. The Wrapper
 * subclass sets a flag in its destructor so a test can see that the wrapper is gone.
 */
#include <io/IoWrapper.h>
#include <io/testing/MemIo.h>

#include <plat/TimerManager.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace io {
namespace {

using testing::MemIo;

// Keeps each notification name next to the Io that sent it, so a test can check that the wrapper,
// not the inner end, is the one reported.
struct Recorder : IoHandler {
  std::vector<std::string> events;
  std::vector<Io*> from;
  void ioReadable(Io* io) override {
    record("readable", io);
    rdr::InStream* is = io->getInStream();
    // The loop has no exit of its own and leaves only by an exception from check. Setting a
    // checkpoint after each skip keeps the bytes already consumed from being replayed when the
    // stream rewinds.
    for (;;) {
      is->check(true, 1);
      is->skip(1);
      is->setCheckpoint();
    }
  }
  void ioWritable(Io* io) override { record("writable", io); }
  void ioShutdown(Io* io) override { record("shutdown", io); }
  void record(const char* e, Io* io) {
    events.push_back(e);
    from.push_back(io);
  }
};

// Tells when it is gone.
struct Wrapper : IoWrapper {
  // Keeps a pointer to the caller's flag and writes through it on destruction, so the flag must
  // outlive the wrapper.
  Wrapper(Io* inner, IoHandler* handler, bool* gone) : IoWrapper(inner, handler), gone(gone) {}
  ~Wrapper() override { *gone = true; }
  bool* gone;
};

class IoWrapperTest : public ::testing::Test {
 protected:
  void turns(int n) {
    for (int i = 0; i < n; ++i)
      MemIo::turn();
  }
  plat::TimerManager timers;
  // A fresh pair for each test, named "w", so its ends describe themselves as "w:a" and "w:b".
  MemIo::Pair pair = MemIo::makePair("w");
  Recorder h;
  bool gone = false;
};

TEST_F(IoWrapperTest, ForwardsAndReportsItselfUntilTheInnerEnds) {
  pair.a->addProperty("secureTransport");
  // Made with new and never deleted here: the wrapper is expected to destroy itself when it ends,
  // and gone records that it did.
  auto* w = new Wrapper(pair.a, &h, &gone);
  EXPECT_TRUE(w->hasProperty("secureTransport"));
  EXPECT_EQ(w->getInStream(), pair.a->getInStream());
  EXPECT_STREQ(w->getDescription(), "w:a");
  EXPECT_STREQ(w->getPeerEndpoint(), "w:b");
  turns(1);
  EXPECT_EQ(h.events, std::vector<std::string>{"writable"});

  // A read failure of the inner connection (here the peer's end) ends both.
  pair.b->shutdown(false, false);
  turns(4);
  EXPECT_EQ(h.events, (std::vector<std::string>{"writable", "readable", "shutdown"}));
  for (Io* io : h.from)
    EXPECT_EQ(io, w);
  EXPECT_TRUE(gone);
}

TEST_F(IoWrapperTest, ShutdownWithoutTellHandlerIsSilentButCompletes) {
  auto* w = new Wrapper(pair.a, &h, &gone);
  turns(1);
  // Drops the first writable so the check below sees only what shutdown produces.
  h.events.clear();
  w->shutdown(true, false);
  turns(3);
  EXPECT_TRUE(h.events.empty());
  EXPECT_TRUE(gone);
  // Shutting down the wrapper also closes the inner end. The peer is then shut and turned once
  // more so the pair does not outlive the test half-closed.
  EXPECT_TRUE(pair.b->peerClosed());
  pair.b->shutdown(false, false);
  turns(1);
}

TEST_F(IoWrapperTest, WithoutHandlerShutdownStillCompletes) {
  auto* w = new Wrapper(pair.a, nullptr, &gone);
  // No flush is made, yet the peer still reads the first byte, 'b', so shutdown with a true first
  // argument still delivers pending output.
  w->getOutStream()->writeBytes("bye", 3);
  w->shutdown(true, false);
  turns(3);
  EXPECT_TRUE(gone);
  EXPECT_EQ(pair.b->getInStream()->readU8(), 'b');
  pair.b->shutdown(false, false);
  turns(1);
}

TEST_F(IoWrapperTest, ReplacingTheHandlerStartsAfresh) {
  auto* w = new Wrapper(pair.a, &h, &gone);
  turns(1);
  Recorder other;
  // The new handler gets its own first writable on the next turn, and the old handler hears
  // nothing more. shutdown(false, true) then tells only the new handler.
  w->setHandler(&other, true);
  turns(1);
  EXPECT_EQ(other.events, std::vector<std::string>{"writable"});
  EXPECT_EQ(h.events, std::vector<std::string>{"writable"});
  w->shutdown(false, true);
  turns(2);
  EXPECT_EQ(other.events.back(), "shutdown");
  EXPECT_TRUE(gone);
  pair.b->shutdown(false, false);
  turns(1);
}

}  // namespace
}  // namespace io
