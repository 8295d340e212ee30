/*
 * Checks the contract of Io notifications on the in-memory MemIo pair. It covers when readable,
 * writable and shutdown arrive relative to setHandler, writes, markReadable and shutdown, how a
 * send window holds output back, blocking reads without a handler, and the property list with its
 * written form. Notifications come only from MemIo::turn, never from inside the call that caused
 * them. Recorder keeps them in order. It either drains the input itself or runs a hook that a test
 * sets in place of that.
 */
#include <io/Io.h>
#include <io/testing/MemIo.h>

#include <plat/TimerManager.h>
#include <rdr/Exception.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace io {
namespace {

using testing::MemIo;

// Records the notifications of one connection in order.
struct Recorder : IoHandler {
  std::vector<std::string> events;
  std::string received;
  // Optional hooks. When onReadable is set it replaces the draining loop, so a test can take a
  // readable without consuming any input.
  std::function<void(Io*)> onReadable, onWritable;

  void ioReadable(Io* io) override {
    events.push_back("readable");
    if (onReadable) {
      onReadable(io);
      return;
    }
    // A non-blocking stream rewinds to its checkpoint when a read would block.
    rdr::InStream* is = io->getInStream();
    for (;;) {
      is->check(true, 1);  // throws the block exception when nothing is left
      // Each byte is appended before the checkpoint moves, so a rewind after a block never drops
      // or repeats a byte.
      received.push_back(static_cast<char>(is->readU8()));
      is->setCheckpoint();
    }
  }
  void ioWritable(Io* io) override {
    events.push_back("writable");
    if (onWritable) onWritable(io);
  }
  void ioShutdown(Io*) override { events.push_back("shutdown"); }
  // Returns the events so far and leaves the list empty, so each check sees only what happened
  // since the previous take.
  std::vector<std::string> take() { return std::exchange(events, {}); }
};

void write(Io* io, const std::string& s) {
  // Flushed at once so the bytes leave now instead of waiting in the output buffer.
  io->getOutStream()->writeBytes(s.data(), static_cast<int>(s.size()));
  io->getOutStream()->flush();
}

class MemIoTest : public ::testing::Test {
 protected:
  void turn(int n = 1) {
    for (int i = 0; i < n; ++i)
      MemIo::turn();
  }
  plat::TimerManager timers;
  MemIo::Pair pair = MemIo::makePair("t");
  Recorder ha, hb;
};

TEST_F(MemIoTest, ContractOfNotifications) {
  pair.a->setHandler(&ha, true);
  EXPECT_TRUE(ha.events.empty()) << "nothing from inside setHandler";
  turn();
  EXPECT_EQ(ha.take(), std::vector<std::string>{"writable"});
  turn(2);
  EXPECT_TRUE(ha.events.empty()) << "exactly one writable";

  // Data that arrives without a handler waits; the handler hears of it when installed.
  write(pair.b, "hi");
  turn();
  pair.b->setHandler(&hb, true);
  turn();
  EXPECT_EQ(ha.take(), std::vector<std::string>{"readable"});
  EXPECT_EQ(ha.received, "hi");
  EXPECT_EQ(hb.take(), std::vector<std::string>{"writable"});

  write(pair.b, "x");
  // Reinstalling the same handler while data waits gives readable before writable in a single
  // turn.
  pair.a->setHandler(&ha, true);
  turn();
  EXPECT_EQ(ha.take(), (std::vector<std::string>{"readable", "writable"}));

  // markReadable gives one readable without new input.
  ha.onReadable = [](Io*) {};
  pair.a->markReadable();
  turn();
  EXPECT_EQ(ha.take(), std::vector<std::string>{"readable"});

  // Shutdown with tellHandler: the peer reads the end of the stream and ends too.
  hb.onReadable = nullptr;
  pair.a->shutdown(true, true);
  turn(3);
  EXPECT_EQ(ha.take(), std::vector<std::string>{"shutdown"});
  EXPECT_EQ(hb.take(), (std::vector<std::string>{"readable", "shutdown"}));
}

TEST_F(MemIoTest, ShutdownWithoutTellHandlerIsSilent) {
  pair.a->setHandler(&ha, true);
  pair.b->setHandler(&hb, true);
  write(pair.a, "last words");
  pair.a->shutdown(true, false);
  turn(3);
  EXPECT_TRUE(ha.events.empty());
  EXPECT_EQ(hb.received, "last words");
  EXPECT_EQ(hb.events.back(), "shutdown");
}

TEST_F(MemIoTest, WindowMakesOutputWait) {
  // With a window of 4, only four bytes of the ten-byte write are in flight, and the other six
  // wait. No writable arrives until all of them have been delivered to b.
  pair.a->setWindow(4);
  pair.a->setHandler(&ha, true);
  turn();
  ha.take();
  write(pair.a, "0123456789");
  EXPECT_EQ(pair.a->bytesInFlight(), 4u);
  turn();
  EXPECT_TRUE(ha.events.empty()) << "no writable while output is pending";
  pair.b->setHandler(&hb, true);
  turn(6);
  EXPECT_EQ(hb.received, "0123456789");
  EXPECT_EQ(ha.take(), std::vector<std::string>{"writable"});
  // Both ends are shut and turned once more so nothing is left pending for the recorders when the
  // test ends.
  pair.a->shutdown(false, false);
  pair.b->shutdown(false, false);
  turn();
}

TEST_F(MemIoTest, BlockingReadsWithoutHandler) {
  write(pair.a, "ab");
  rdr::InStream* is = pair.b->getInStream();
  EXPECT_EQ(is->readU8(), 'a');
  EXPECT_EQ(is->readU8(), 'b');
  // Without a handler a read blocks up to the connection's time-out and raises plat::TimedOut when
  // no byte comes.
  EXPECT_THROW(is->readU8(), plat::TimedOut);
  pair.a->shutdown(false, false);
  turn();
  // After the peer has shut down and a turn has passed, the same read reports the end of the
  // stream instead.
  EXPECT_THROW(is->readU8(), rdr::EndOfStream);
  pair.b->shutdown(false, false);
  turn();
}

TEST(IoProperties, RoundTripAndLimits) {
  plat::TimerManager timers;
  MemIo::Pair pair = MemIo::makePair();
  pair.a->addProperty("secureTransport");
  pair.a->addProperty("myPsk=00ff");
  // Adding the same property a second time is ignored, so two remain.
  pair.a->addProperty("secureTransport");
  EXPECT_EQ(pair.a->properties().size(), 2u);
  EXPECT_TRUE(pair.a->hasProperty("myPsk=00ff"));
  // Matching is by the whole string: a prefix of a stored property does not match.
  EXPECT_FALSE(pair.a->hasProperty("myPsk="));

  rdr::MemOutStream os;
  pair.a->writeProperties(os);
  rdr::MemInStream is(os.data(), os.length());
  pair.b->addProperty("secureTransport");
  // b already held one of the two properties, yet after reading it equals a exactly, with no
  // duplicate.
  pair.b->readProperties(is);
  EXPECT_EQ(pair.b->properties(), pair.a->properties());

  // 255 properties travel; a property too long to travel whole is refused.
  for (int i = 0; i < 253; ++i)
    pair.a->addProperty(("p" + std::to_string(i)).c_str());
  rdr::MemOutStream full;
  pair.a->writeProperties(full);
  EXPECT_EQ(full.data()[0], 255);
  // A 256-character property cannot be written whole and raises plat::Exception instead of being
  // cut.
  pair.b->addProperty(std::string(256, 'x').c_str());
  rdr::MemOutStream tooLong;
  EXPECT_THROW(pair.b->writeProperties(tooLong), plat::Exception);

  // A 256th property trips the assertion flags.size() < 256 when written.
  pair.a->addProperty("one too many");
  EXPECT_DEATH(pair.a->writeProperties(full), "flags.size\\(\\) < 256");
  // The base Io::markReadable aborts; MemIo provides its own.
  EXPECT_DEATH(pair.a->Io::markReadable(), "not implemented for this Io");

  IoPtr holder(pair.a, false, false);
  holder.reset(pair.b);
  holder.reset();
  MemIo::turn();
}

}  // namespace
}  // namespace io
