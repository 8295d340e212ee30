// Status databases: the tree (order, replacement, removal by owner), batches and commits as the
// writer sees them, and the rules of status events.

#include <score/Mode.h>
#include <score/StatusDb.h>

#include <plat/Assertion.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <gmock/gmock.h>

namespace score {
namespace {

using ::testing::ElementsAre;

// The writer calls as text.
class RecordingWriter : public StatusDb::Writer {
 public:
  void set(StatusDb*, const char* parent, const StatusDbNode& node) override {
    // The root has a null parent, written as empty, so "set :a" means node a directly under the
    // root.
    calls.push_back("set " + std::string(parent ? parent : "") + ":" + node.name.c_str());
  }
  void remove(StatusDb*, const char* path, StatusEventOwner*) override {
    calls.push_back(std::string("remove ") + path);
  }
  void commit(StatusDb*) override { calls.push_back("commit"); }
  void batch(StatusDb*, bool begin) override { calls.push_back(begin ? "begin" : "end"); }
  std::vector<std::string> take() { return std::exchange(calls, {}); }
  std::vector<std::string> calls;
};

// Each child appears as "name/order", so one list shows both the sort and the order values.
std::vector<std::string> childNames(const StatusDbNode& node) {
  std::vector<std::string> out;
  for (const StatusDbNode& c : node.children)
    out.push_back(std::string(c.name.c_str()) + "/" + std::to_string(c.order));
  return out;
}

// writer is declared before db, so db is destroyed first while its writer still exists.
// RecoveryRules changes the mode, which the destructor sets back.
class StatusDbTest : public ::testing::Test {
 protected:
  StatusDbTest() { db.setWriter(&writer); }
  ~StatusDbTest() override { setMode(kModeUser); }
  RecordingWriter writer;
  StatusEventDb db;
};

// Siblings sort by ascending order, and equal orders keep insertion order: "a" (2) stays before
// "c" (2). With the last argument true, each createNode commits at once. A missing parent throws.
TEST_F(StatusDbTest, ChildrenSortedByOrderOlderFirst) {
  db.createNode("a", 2, nullptr, true);
  db.createNode("b", 1, nullptr, true);
  db.createNode("c", 2, nullptr, true);
  EXPECT_THAT(childNames(db.root()), ElementsAre("b/1", "a/2", "c/2"));
  db.createNode("a/x", 0, nullptr, true);
  EXPECT_THAT(writer.take(), ElementsAre("set :a", "commit", "set :b", "commit", "set :c", "commit",
                                         "set a:x", "commit"));
  EXPECT_NE(db.findNode("a/x"), nullptr);
  EXPECT_EQ(db.findNode("a/y"), nullptr);
  EXPECT_THROW(db.createNode("missing/x", 0, nullptr, true), plat::Exception);
}

TEST_F(StatusDbTest, PublishTwiceKeepsOneNodeWithTheSecondContents) {
  // Publishing a name that is already present replaces its node in place rather than adding a
  // second one.
  StatusEventOwner owner(&db, true);
  StatusEvent e;
  e.name = "CaptureBroken";
  e.title = "first";
  e.severity = StatusEvent::kWarning;
  owner.publish(e);
  e.title = "second";
  owner.publish(e);
  EXPECT_THAT(writer.take(),
              ElementsAre("set :CaptureBroken", "commit", "set :CaptureBroken", "commit"));
  ASSERT_EQ(db.getEvents().size(), 1u);
  EXPECT_STREQ(db.getEvent("CaptureBroken")->title.c_str(), "second");
  int count = 0;
  EXPECT_EQ(db.getWorstSeverity(&count), StatusEvent::kWarning);
  EXPECT_EQ(count, 1);
}

// Withdrawing removes every node that mine owns, even "theirs/sub" under another owner's node. All
// the removals share one commit.
TEST_F(StatusDbTest, WithdrawRemovesOnlyTheOwnersNodes) {
  StatusEventOwner mine(&db, true), theirs(&db, true);
  db.createNode("mine", 0, &mine, true);
  db.createNode("theirs", 0, &theirs, true);
  db.createNode("theirs/sub", 0, &mine, true);
  db.createNode("theirs/keep", 0, &theirs, true);
  writer.take();
  mine.withdraw();
  EXPECT_THAT(writer.take(), ElementsAre("remove mine", "remove theirs/sub", "commit"));
  EXPECT_THAT(childNames(db.root()), ElementsAre("theirs/0"));
  EXPECT_THAT(childNames(*db.findNode("theirs")), ElementsAre("keep/0"));
  // A path whose parent is missing removes nothing and commits nothing.
  db.remove("none/x", &theirs);
  EXPECT_TRUE(writer.take().empty());
}

TEST_F(StatusDbTest, BatchesAndResend) {
  // A second setBatch(true) while already batching writes nothing, and one setBatch(false) ends
  // the batch. Commits are still written inside it.
  db.setBatch(true);
  db.setBatch(true);
  db.createNode("a", 0, nullptr, true);
  db.setBatch(false);
  EXPECT_THAT(writer.take(), ElementsAre("begin", "set :a", "commit", "end"));

  // Even a database with no nodes writes a begin, a commit and an end on resendAll.
  StatusEventDb empty;
  empty.setWriter(&writer);
  empty.resendAll();
  EXPECT_THAT(writer.take(), ElementsAre("begin", "commit", "end"));
}

TEST_F(StatusDbTest, RecoveryRules) {
  struct Case {
    int mode, recovery, flags;
    const char* resolver;
    int expectFlags;
  } cases[] = {{kModeUser, 3, 0, "expert/CaptureMethod", 2},
               {kModeService, 3, 0, "expert/CaptureMethod", 3},
               {kModeUser, 0, 4, nullptr, 4}};
  for (const Case& c : cases) {
    setMode(c.mode);
    StatusEventOwner owner(&db, true);
    StatusEvent e;
    e.name = "E";
    e.setRecovery(c.recovery, c.resolver, c.flags);
    owner.publish(e);
    auto back = db.getEvent("E");
    EXPECT_EQ(back->recovery, c.recovery);
    EXPECT_EQ(back->recFlags, c.expectFlags);
    owner.withdraw();
  }
  StatusEvent e;
  // A nonzero recovery with an empty resolver fails an assertion.
  EXPECT_THROW(e.setRecovery(1, "", 0), plat::AssertionFail);
  EXPECT_STREQ(StatusEvent::severityName(3), "Invalid");
  EXPECT_STREQ(StatusEvent::severityName(2), "Error");
}

// Values longer than 10000 characters are cut by the writer, so 12000 'x' come back as 10000.
TEST_F(StatusDbTest, WireFormRoundTripAndLimits) {
  StatusDbNode node("n", 5, nullptr);
  node.setData("k", "v");
  node.setText("%d items", 3);
  node.getOrCreateChild("c", 1, nullptr, false)->setData("long", std::string(12000, 'x').c_str());
  rdr::MemOutStream out;
  node.write(out);
  rdr::MemInStream in(out.data(), out.length());
  StatusDbNode back;
  back.read(in, nullptr);
  EXPECT_STREQ(back.getData("text"), "3 items");
  // The writer cut the long value to what a reader takes.
  EXPECT_EQ(strlen(back.findChild("c")->getData("long")), 10000u);

  // A reader refuses a longer value.
  rdr::MemOutStream bad;
  // The stream is built by hand: name, S32 order, U16 count of data pairs, key, U32 length and
  // bytes, then a U16 child count of 0. Its one value is 10001 bytes long, one past what the
  // reader takes.
  bad.writeShortString("n");
  bad.writeS32(0);
  bad.writeU16(1);
  bad.writeShortString("k");
  bad.writeU32(10001);
  bad.writeBytes(std::string(10001, 'y').data(), 10001);
  bad.writeU16(0);
  rdr::MemInStream badIn(bad.data(), bad.length());
  EXPECT_THROW(back.read(badIn, nullptr), plat::Exception);
}

}  // namespace
}  // namespace score
