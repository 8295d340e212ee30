// Named-message channels over the two ends of a pipe pair, on this thread's loop.

#include <io/CtrlComms.h>
#include <io/MsgIpc.h>
#include <os/PipePair.h>
#include <os/tests/IpcLoop.h>
#include <rdr/Exception.h>
#include <rdr/SharedMemWire.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using os::test::ClosedFlag;
using os::test::Recorder;
using os::test::runUntil;
using os::test::send;

// Joins channels a and b over the two ends of one pipe pair, with each channel's owner a
// ClosedFlag, so tests can count which side saw a close.
class MsgIpcTest : public ::testing::Test {
 protected:
  MsgIpcTest() {
    os::PipePair pair = os::pipePair();
    a.accept(pair.first);
    b.accept(pair.second);
    // Once each channel has accepted its end, the pair's pointers are cleared so the pair no
    // longer refers to them.
    pair.first = pair.second = nullptr;
  }
  // Drives this fixture's manager until done returns true. A false result means the condition was
  // never reached, and tests assert on it.
  bool run(const std::function<bool()>& done) { return runUntil(manager, done); }

  // Members are built in order and destroyed in reverse, so the manager and both owners outlive
  // the channels that point at them.
  io::FdManager manager;
  ClosedFlag aOwner, bOwner;
  io::MsgIpc a{&aOwner, "A", false, true};
  io::MsgIpc b{&bOwner, "B", false, true};
};

// The 100000-byte body needs more than one frame, and the two small messages around it check that
// ordering holds across those frames.
TEST_F(MsgIpcTest, MessagesArriveWholeInOrderAcrossFrames) {
  Recorder r;
  b.addReader("small", &r);
  b.addReader("big", &r);
  std::string big(100000, 'x');
  // A repeating alphabet rather than one letter makes a dropped or swapped chunk show up as a
  // mismatch.
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>('a' + i % 26);
  send(a, "small", "one");
  send(a, "big", big);
  // An empty body still counts as a message and is the third one recorded.
  send(a, "small", "");
  ASSERT_TRUE(run([&] { return r.got.size() == 3; }));
  EXPECT_EQ(r.got[0], std::make_pair(std::string("small"), std::string("one")));
  EXPECT_EQ(r.got[1].first, "big");
  EXPECT_TRUE(r.got[1].second == big);
  EXPECT_EQ(r.got[2].second, "");
  // A long message must not make either end close.
  EXPECT_EQ(aOwner.closed + bOwner.closed, 0);
}

// The first reader takes one byte of a 40000-byte body and returns. The next message must still
// arrive intact, so the channel has to skip the unread rest.
TEST_F(MsgIpcTest, ReaderMayLeaveTheRestOfTheBody) {
  struct Partial : io::MsgIpc::Reader {
    int seen = 0;
    bool processMsg(const char*, rdr::InStream& body, io::MsgIpc&) override {
      body.readU8();
      ++seen;
      return true;
    }
  } partial;
  Recorder r;
  b.addReader("partial", &partial);
  b.addReader("whole", &r);
  send(a, "partial", std::string(40000, 'p'));
  send(a, "whole", "after");
  ASSERT_TRUE(run([&] { return r.got.size() == 1; }));
  EXPECT_EQ(partial.seen, 1);
  EXPECT_EQ(r.got[0].second, "after");
}

// A 300-byte name arrives as its first 255 bytes.
TEST_F(MsgIpcTest, LongNamesAreCutTo255Bytes) {
  Recorder r;
  // A null name registers the reader for every name that has no reader of its own.
  b.addReader(nullptr, &r);  // catch-all
  send(a, std::string(300, 'N').c_str(), "x");
  ASSERT_TRUE(run([&] { return r.got.size() == 1; }));
  EXPECT_EQ(r.got[0].first, std::string(255, 'N'));
}

// What happens to a message nobody reads, by its name and the channel's switches.
TEST_F(MsgIpcTest, NamesWithoutReader) {
  struct Case {
    const char* name;
    bool replyBadMsg;
    bool closes;
  };
  // "unknown" is simply dropped. A name starting with a digit, an empty name or one whose first
  // byte is above 0x7F closes both ends, unless replyBadMsg is set; in that case the sender gets
  // badMsg back instead.
  const Case cases[] = {
      {"unknown", false, false}, {"9lives", false, true},
      {"", false, true},         {"\xC3\xA9t\xC3\xA9", false, true},  // first byte above 0x7F
      {"9lives", true, false},   {"", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own pair and channels, so a close in one case cannot affect the next.
    os::PipePair pair = os::pipePair();
    ClosedFlag sOwner, rOwner;
    io::MsgIpc sender(&sOwner, "S", false, false), receiver(&rOwner, "R", false, false);
    sender.accept(pair.first);
    receiver.accept(pair.second);
    pair.first = pair.second = nullptr;
    receiver.replyBadMsg = c.replyBadMsg;
    Recorder next, bad;
    receiver.addReader("next", &next);
    sender.addReader("badMsg", &bad);
    struct BadName : io::MsgIpc::Reader {
      std::string reported;
      bool processMsg(const char*, rdr::InStream& body, io::MsgIpc&) override {
        // The badMsg body begins with a short string holding the refused name.
        reported = body.readShortString().c_str();
        return true;
      }
    } badName;
    sender.addReader("badMsg", &badName);

    send(sender, c.name, "body");
    // This second message shows whether the receiver kept going after the bad one.
    send(sender, "next", "still here");
    if (c.closes) {
      ASSERT_TRUE(runUntil(manager, [&] { return rOwner.closed == 1 && sOwner.closed == 1; }));
      EXPECT_TRUE(next.got.empty());
      EXPECT_FALSE(receiver.connected());
    } else {
      ASSERT_TRUE(runUntil(manager, [&] { return next.got.size() == 1; }));
      if (c.replyBadMsg) {
        // For the empty name the report stays empty, so the wait ends as soon as the name itself
        // is empty.
        ASSERT_TRUE(runUntil(manager, [&] { return !badName.reported.empty() || !*c.name; }));
        // The loop runs once more with a condition that never holds, giving a late badMsg time to
        // arrive before the report is compared.
        runUntil(
            manager, [] { return false; }, 50);
        EXPECT_EQ(badName.reported, c.name);
      }
      EXPECT_EQ(rOwner.closed, 0);
    }
  }
}

// r removes itself from inside its own dispatch. Its second name, "two", then has no reader, and
// the "three" message reaching after proves that "two" was already processed.
TEST_F(MsgIpcTest, RemovingTheDispatchedReaderSkipsTheRest) {
  Recorder r, after;
  r.after = [&](const char*, io::MsgIpc& ipc) { ipc.removeReader(&r); };
  b.addReader("one", &r);
  b.addReader("two", &r);
  b.addReader("three", &after);
  send(a, "one", "1");
  send(a, "two", "2");
  send(a, "three", "3");
  ASSERT_TRUE(run([&] { return after.got.size() == 1; }));
  EXPECT_EQ(r.got.size(), 1u);
}

// r is registered under three names, yet a's close reaches it as one change, not three. Accepting
// a new end later makes the second.
TEST_F(MsgIpcTest, ReaderUnderSeveralNamesHearsEachChangeOnce) {
  Recorder r;
  for (const char* name : {"x", "y", "z"})
    b.addReader(name, &r);
  // Closing a also closes the channel on b's side, so both owners see one close.
  a.close(true);
  ASSERT_TRUE(run([&] { return bOwner.closed == 1; }));
  EXPECT_EQ(r.changes, 1);
  EXPECT_EQ(aOwner.closed, 1);
  // Unconnected: writing goes nowhere and succeeds.
  send(b, "x", "lost");
  os::PipePair pair = os::pipePair();
  b.accept(pair.second);
  pair.second = nullptr;
  EXPECT_EQ(r.changes, 2);
}

// Each message carries a shared-memory descriptor, and the reader maps it and copies the text the
// sender wrote.
TEST_F(MsgIpcTest, DescriptorsTravelWithTheirMessage) {
  struct ShmReader : io::MsgIpc::Reader {
    std::string text;
    bool processMsg(const char*, rdr::InStream& body, io::MsgIpc&) override {
      auto mem = rdr::readSharedMem(body);
      text.assign(mem->data, strlen(mem->data));
      return true;
    }
  } reader;
  b.addReader("shm", &reader);
  auto mem = plat::SharedMem::create(4096);
  strcpy(mem->data, "pixels");
  for (int i = 0; i < 3; ++i) {
    // writeMsg hands back the frame stream for the named message, and endMsg(true) finishes it.
    rdr::FramedOutStream& os = a.writeMsg("shm");
    rdr::writeSharedMem(os, *mem);
    os.endMsg(true);
  }
  // Three messages are sent, but the wait ends at the first one read.
  ASSERT_TRUE(run([&] { return !reader.text.empty(); }));
  EXPECT_EQ(reader.text, "pixels");
}

// These channels are built with the third argument true and no owner; messages are read on the
// calling thread by readMessage.
TEST(MsgIpcBlocking, ReadMessageChecksTheName) {
  os::PipePair pair = os::pipePair();
  io::MsgIpc a(nullptr, "A", true, false), b(nullptr, "B", true, false);
  // Before any accept, readMessage throws.
  EXPECT_THROW(b.readMessage(), plat::Exception);  // unconnected: not in startMsg
  a.accept(pair.first);
  b.accept(pair.second);
  pair.first = pair.second = nullptr;
  Recorder r;
  b.addReader("hello", &r);
  b.addReader("other", &r);
  send(a, "other", "1");
  send(a, "hello", "2");
  try {
    // "other" is queued first, so expecting "hello" throws with both names. r.got holds only "2"
    // afterwards, which shows the refused message never reached its reader.
    b.readMessage("hello");
    FAIL() << "no exception";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.str(), "MsgIpc: expected message hello, got other");
  }
  b.readMessage("hello");
  ASSERT_EQ(r.got.size(), 1u);
  EXPECT_EQ(r.got[0].second, "2");
  send(a, "other", "3");
  a.close(false);
  // This dispatches "other" with body "3", and then the close of a ends the stream, so r holds two
  // entries.
  b.readAllMessages();  // returns at the end of the stream
  EXPECT_EQ(r.got.size(), 2u);
}

// Readers added to CtrlComms are applied to each of its connections, both those accepted before
// and those accepted after.
TEST(CtrlComms, ReadersReachEveryConnection) {
  io::FdManager manager;
  io::CtrlComms comms;
  // Destroyed before the channels they are registered on: they leave every one of them.
  Recorder early, late;
  comms.addReader("early", &early);
  ClosedFlag owner1, owner2;
  io::MsgIpc c1(&owner1, "c1", false, false), c2(&owner2, "c2", false, false);
  for (io::MsgIpc* c : {&c1, &c2}) {
    os::PipePair pair = os::pipePair();
    c->accept(pair.first);
    comms.accept(pair.second);
    pair.first = pair.second = nullptr;
  }
  ASSERT_EQ(comms.connectionCount(), 2u);
  // late is added after both connections exist, yet messages on either reach it.
  comms.addReader("late", &late);  // registered on both open connections
  send(c1, "late", "1");
  send(c2, "late", "2");
  // early was registered before any connection, and c2's message still reaches it once.
  send(c2, "early", "3");
  struct Name : io::MsgIpc::Reader {
    std::string reported;
    bool processMsg(const char*, rdr::InStream& body, io::MsgIpc&) override {
      reported = body.readShortString().c_str();
      return true;
    }
  } badName;
  c1.addReader("badMsg", &badName);
  // On a CtrlComms connection an unknown name is answered with badMsg rather than closing it.
  send(c1, "unknown", "");
  ASSERT_TRUE(runUntil(manager, [&] { return late.got.size() == 2 && !badName.reported.empty(); }));
  EXPECT_EQ(early.got.size(), 1u);
  EXPECT_EQ(badName.reported, "unknown");

  // Closing one connection forgets only its channel; the table stays for later ones.
  c1.close(false);
  // The count drops to one once c1's close is noticed by the loop.
  ASSERT_TRUE(runUntil(manager, [&] { return comms.connectionCount() == 1; }));
  send(c2, "late", "4");
  ASSERT_TRUE(runUntil(manager, [&] { return late.got.size() == 3; }));
  EXPECT_EQ(owner2.closed, 0);
}

}  // namespace
