// The "FileTransfer" messages: what the writer puts on the wire and how much it may write, what
// the reader hands to the extension (also when a message arrives in pieces or ends early), the
// deflated data both ways, and the listings that answer a share request.

#include <ft/Extension.h>
#include <ft/MsgWriter.h>
#include <ftCommon/FileMetadata.h>

#include <rfb/Connection.h>
#include <rfb/MsgWriter.h>
#include <rfb/tests/TestHelpers.h>

#include <rdr/InStream.h>
#include <rdr/OutStream.h>
#include <rdr/testing/Bytes.h>
#include <rdr/testing/FeedInStream.h>

#include <plat/Exception.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

using rdr::testing::bytes;

namespace ft {
namespace {

// Tests the "FileTransfer" writer and reader. CaptureConn's CaptureWriter keeps the payload of
// each extension message, and RecordingExtension turns each handler call into a line of text.
// Writer output is fed back through Extension::readMsg, and hand-built payloads made from
// big-endian u32/u64/str pieces check the reader's defaults and errors; the resulting call lists
// are then compared. Other tests check checkSpace against unsent output and show that the deflate
// stream runs on across messages, confirmed by Python's zlib. The last tests check which entries
// PartialShareEnum selects and how writeShareData cuts a listing into messages.
std::string u32(uint32_t v) {
  return bytes({int(v >> 24 & 255), int(v >> 16 & 255), int(v >> 8 & 255), int(v & 255)});
}
// The high word comes first, so u64(1000) is four zero bytes followed by u32(1000).
std::string u64(uint64_t v) {
  return u32(uint32_t(v >> 32)) + u32(uint32_t(v));
}
// A u32 byte count followed by the bytes, so str("f") is the bytes 0, 0, 0, 1 and then 'f'.
std::string str(const std::string& s) {
  return u32(uint32_t(s.size())) + s;
}

// An output whose unsent bytes the test sets.
class PendingOut : public rdr::MemOutStream {
 public:
  // checkSpace consults this count of unsent bytes, which each test sets directly.
  int bytesPending() override { return pending; }
  int pending = 0;
};

// Keeps each extension message's payload; its room is set by the test.
class CaptureWriter : public rfb::MsgWriter {
 public:
  CaptureWriter(rfb::Connection* conn, rdr::OutStream* os) : rfb::MsgWriter(conn, os) {}
  // Each message clears and reuses the single payload buffer, and only the "FileTransfer" name is
  // accepted.
  rdr::OutStream& startExtensionMsg(const char* name) override {
    EXPECT_STREQ(name, "FileTransfer");
    payload.clear();
    return payload;
  }
  int extensionMsgSpace(const char*) override { return space; }
  rdr::OutStream& startMsg(int) override { return payload; }
  // Every extension message must be flushed; its payload is copied into msgs when it ends.
  void endMsg(bool flush) override {
    EXPECT_TRUE(flush);
    msgs.emplace_back(reinterpret_cast<const char*>(payload.data()), payload.length());
  }

  rdr::MemOutStream payload;
  std::vector<std::string> msgs;
  int space = 100000;
};

class CaptureConn : public rfb::Connection {
 public:
  CaptureConn() : rfb::Connection(nullptr) { outStream = &out; }
  // With hasWriter false the connection offers no writer, and each ft writer method returns 0.
  rfb::MsgWriter* extensionWriter() override { return hasWriter ? &writer : nullptr; }

  PendingOut out;
  CaptureWriter writer{this, &out};
  bool hasWriter = true;
};

// Records every handler call as a line of text.
class RecordingExtension : public Extension {
 public:
  bool isPermitted(rfb::Connection*) override { return permitted; }
  bool isServer(rfb::Connection*) override { return true; }
  void handleShareCtrl(rfb::Connection*, uint32_t id, uint8_t control, uint32_t flags) override {
    add("ShareCtrl %u %u %u", id, control, flags);
  }
  void handleReqShare(rfb::Connection*, uint32_t id, const char* rel, uint32_t depth) override {
    add("ReqShare %u '%s' %u", id, rel, depth);
  }
  void handleShareDataEOF(rfb::Connection*, uint32_t id) override { add("ShareDataEOF %u", id); }
  void handleShareData(rfb::Connection*, uint32_t id,
                       std::unique_ptr<FileMetadata> entry) override {
    add("ShareData %u %s", id, entry->name.c_str());
  }
  void handleShareEntryRefused(rfb::Connection*, uint32_t id, const char* error) override {
    add("Refused %u %s", id, error);
  }
  void handleReqFile(rfb::Connection*, const char* name, FileId id, uint64_t window, uint64_t start,
                     uint64_t end, uint8_t flags) override {
    add("ReqFile %s %u/%u %llu %llu %llx %u", name, id.shareId, id.requestNo,
        (unsigned long long)window, (unsigned long long)start, (unsigned long long)end, flags);
  }
  void handleUpdateByteLimit(rfb::Connection*, FileId id, uint64_t limit) override {
    add("Limit %u/%u %llu", id.shareId, id.requestNo, (unsigned long long)limit);
  }
  void handleFileData(rfb::Connection*, FileId id, const uint8_t* data, int n) override {
    add("Data %u/%u %d", id.shareId, id.requestNo, n);
    received.append(reinterpret_cast<const char*>(data), size_t(n));
  }
  void handleFileEOF(rfb::Connection*, FileId id) override {
    add("EOF %u/%u", id.shareId, id.requestNo);
  }
  void handleFileError(rfb::Connection*, FileId id, const char* message) override {
    add("Error %u/%u %s", id.shareId, id.requestNo, message);
  }
  void handleAbortFile(rfb::Connection*, FileId id) override {
    add("Abort %u/%u", id.shareId, id.requestNo);
  }
  void handleReleaseShare(rfb::Connection*, uint32_t id) override { add("Release %u", id); }

  template <typename... Args>
  void add(const char* fmt, Args... args) {
    char line[512];
    // snprintf cuts any line longer than 511 characters.
    snprintf(line, sizeof line, fmt, args...);
    calls.emplace_back(line);
  }

  std::vector<std::string> calls;
  std::string received;
  bool permitted = true;
};

class Messages : public ::testing::Test {
 protected:
  // The extension must know the connection before getMsgWriter can return its writer.
  Messages() { ext.connectionStarted(&conn); }
  ~Messages() override {
    ext.connectionEnded(&conn);
    // Clears FtCompress so a value set by one test does not reach the next.
    rfb::testing::setParam("FtCompress", nullptr);
  }

  MsgWriter& writer() { return *ext.getMsgWriter(&conn); }
  // Reads one whole message; returns the handler calls it made.
  std::vector<std::string> read(const std::string& payload) {
    ext.calls.clear();
    rdr::MemInStream is(payload.data(), int(payload.size()));
    // readMsg returns true only when it has consumed a whole message.
    EXPECT_TRUE(ext.readMsg(is, &conn));
    return ext.calls;
  }
  std::string lastMsg() {
    EXPECT_FALSE(conn.writer.msgs.empty());
    return conn.writer.msgs.empty() ? std::string() : conn.writer.msgs.back();
  }

  CaptureConn conn;
  RecordingExtension ext;
};

using Calls = std::vector<std::string>;

TEST_F(Messages, EveryWriterReadsBack) {
  MsgWriter& w = writer();
  const FileId id{7, 3};
  // Each writer method returns 1 for one message written; shareAdvertise reads back as control 0
  // and kShareAutoFetch as flags 1.
  EXPECT_EQ(w.writeShareCtrl(7, shareAdvertise, kShareAutoFetch), 1);
  EXPECT_EQ(read(lastMsg()), Calls{"ShareCtrl 7 0 1"});
  EXPECT_EQ(w.writeReqShare(7, "dir", 2), 1);
  EXPECT_EQ(read(lastMsg()), Calls{"ReqShare 7 'dir' 2"});
  EXPECT_EQ(w.writeShareDataEOF(7), 1);
  EXPECT_EQ(read(lastMsg()), Calls{"ShareDataEOF 7"});
  EXPECT_EQ(w.writeReqFile("dir/f", id, 1000, 5, kToEnd, kReqFileCompressed), 1);
  // Layout: type 4, the name, share id 7 and request 3, then window, start and end as u64, then a
  // flags byte.
  EXPECT_EQ(lastMsg(), u32(4) + str("dir/f") + u32(7) + u32(3) + u64(1000) + u64(5) + u64(kToEnd) +
                           bytes({1}));
  EXPECT_EQ(read(lastMsg()), Calls{"ReqFile dir/f 7/3 1000 5 ffffffffffffffff 1"});
  EXPECT_EQ(w.writeUpdateByteLimit(id, 5000), 1);
  EXPECT_EQ(read(lastMsg()), Calls{"Limit 7/3 5000"});
  EXPECT_EQ(w.writeFileEOF(id), 1);
  // EOF is a type-6 data message with a 16-bit length of zero.
  EXPECT_EQ(lastMsg(), u32(6) + u32(7) + u32(3) + bytes({0, 0}));
  EXPECT_EQ(read(lastMsg()), Calls{"EOF 7/3"});
  // A null message reads back as empty text.
  EXPECT_EQ(w.writeFileError(id, nullptr), 1);
  EXPECT_EQ(read(lastMsg()), Calls{"Error 7/3 "});
  EXPECT_EQ(w.writeAbortFile(id), 1);
  EXPECT_EQ(read(lastMsg()), Calls{"Abort 7/3"});
  EXPECT_EQ(w.writeReleaseShare(7), 1);
  EXPECT_EQ(read(lastMsg()), Calls{"Release 7"});

  // Nothing is written, and nothing lost, while the connection has no extension writer.
  conn.hasWriter = false;
  const size_t before = conn.writer.msgs.size();
  EXPECT_EQ(w.writeReleaseShare(7), 0);
  EXPECT_EQ(w.writeReqShare(7, "", 0), 0);
  EXPECT_EQ(conn.writer.msgs.size(), before);
}

TEST_F(Messages, ShareCtrlIsSkippedForConnectionsThatMayNotTransfer) {
  ext.permitted = false;
  // Reports one message even though nothing reaches the wire for a connection that is not
  // permitted.
  EXPECT_EQ(writer().writeShareCtrl(1, shareAdvertise, 0), 1);
  EXPECT_TRUE(conn.writer.msgs.empty());
}

TEST_F(Messages, ShortMessagesTakeDefaults) {
  // Missing trailing fields take defaults: flags 0; path '' with depth 0; start 0, end kToEnd and
  // flags 0.
  EXPECT_EQ(read(u32(1) + u32(9) + bytes({0})), Calls{"ShareCtrl 9 0 0"});
  EXPECT_EQ(read(u32(2) + u32(9)), Calls{"ReqShare 9 '' 0"});
  EXPECT_EQ(read(u32(4) + str("f") + u32(1) + u32(2) + u64(10)),
            Calls{"ReqFile f 1/2 10 0 ffffffffffffffff 0"});
}

TEST_F(Messages, BadMessagesFail) {
  struct Case {
    const char* what;
    std::string payload;
    const char* error;
  };
  // A null error means the message must throw, but its text is not checked.
  const Case cases[] = {
      {"type 0", u32(0), "Unexpected PDU type: 0"},
      {"type 11", u32(11), "Unexpected PDU type: 11"},
      {"long name", u32(4) + str(std::string(1025, 'x')), "String exceeds maximum length"},
      {"request with a zero",
       u32(4) + str(std::string("size1.bin\0junk", 14)) + u32(1) + u32(2) + u64(10),
       "Invalid UTF-8 filename"},
      {"empty deflated data", u32(10) + u32(1) + u32(1) + bytes({0, 0}), nullptr},
      {"broken deflate", u32(10) + u32(1) + u32(1) + bytes({0, 4, 1, 2, 3, 4}),
       "ft::MsgReader: inflate failed: -3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from freshly restarted connection state, so a failure in one case cannot
    // affect the next.
    ext.connectionEnded(&conn);
    ext.connectionStarted(&conn);
    rdr::MemInStream is(c.payload.data(), int(c.payload.size()));
    try {
      ext.readMsg(is, &conn);
      ADD_FAILURE() << "accepted";
    } catch (const plat::Exception& e) {
      if (c.error) {
        EXPECT_STREQ(e.str(), c.error);
      }
    }
  }
}

TEST_F(Messages, ShareEntriesThatNameNoFileAreRefusedAlone) {
  // A zero byte would leave the name of another file; the peer and the rest of the listing stay.
  const std::string record = std::string(40, '\0');
  // Type 3, share 5, a count of 5, then the entries; each bad entry is refused with its reason
  // while the valid entries around it are still delivered.
  const std::string listing = u32(3) + u32(5) + u32(5) + str("a") + record +
                              str(std::string("a\0b", 3)) + record + str("a//b") + record +
                              str("..") + record + str("c") + record;
  EXPECT_EQ(read(listing), (Calls{"ShareData 5 a", "Refused 5 Invalid UTF-8 filename",
                                  "Refused 5 Filename cannot contain empty path components",
                                  "Refused 5 Filename cannot be . or ..", "ShareData 5 c"}));
  // A count of zero ends the listing.
  EXPECT_EQ(read(u32(3) + u32(5) + u32(0)), Calls{"ShareDataEOF 5"});
}

TEST_F(Messages, ShareDataDeliversWhatArrivedWhenTheMessageEndsEarly) {
  std::string entries;
  for (const char* name : {"a", "b"}) {
    rdr::MemOutStream os;
    FileMetadata(name).write(os);
    entries.append(reinterpret_cast<const char*>(os.data()), size_t(os.length()));
  }
  // The count claims 3 entries but only two follow; the reader delivers both and does not fail.
  EXPECT_EQ(read(u32(3) + u32(5) + u32(3) + entries), (Calls{"ShareData 5 a", "ShareData 5 b"}));
  EXPECT_EQ(read(u32(3) + u32(5) + u32(0)), Calls{"ShareDataEOF 5"});
}

TEST_F(Messages, FileDataArrivesInPiecesWithoutCopies) {
  rdr::testing::FeedInStream is;
  const std::string body(3000, 'x');
  // The length 0x0bb8 announces 3000 bytes but only 1000 are fed, so readMsg returns false after
  // delivering what it has.
  is.feed(u32(6) + u32(1) + u32(2) + bytes({0x0b, 0xb8}) + body.substr(0, 1000));
  ext.calls.clear();
  EXPECT_FALSE(ext.readMsg(is, &conn));
  is.feed(body.substr(1000, 1500));
  EXPECT_FALSE(ext.readMsg(is, &conn));
  // The trailing u32(9) + u32(4) is a second message, which reads as Release 4.
  is.feed(body.substr(2500) + u32(9) + u32(4));
  EXPECT_TRUE(ext.readMsg(is, &conn));
  EXPECT_EQ(ext.calls, (Calls{"Data 1/2 1000", "Data 1/2 1500", "Data 1/2 500"}));
  EXPECT_EQ(ext.received, body);
  // The next message starts where the last one ended.
  ext.calls.clear();
  EXPECT_TRUE(ext.readMsg(is, &conn));
  EXPECT_EQ(ext.calls, Calls{"Release 4"});
}

TEST_F(Messages, CheckSpaceYieldsToOtherTraffic) {
  conn.writer.space = 14985;
  conn.out.pending = 8000;
  // With 8000 bytes unsent, not even 13 bytes are offered; with 100 unsent, the writer's whole
  // space of 14985 is offered.
  EXPECT_EQ(writer().checkSpace(13), 0);
  conn.out.pending = 100;
  EXPECT_EQ(writer().checkSpace(13), 14985);
  // A request larger than the available space gets 0.
  EXPECT_EQ(writer().checkSpace(14986), 0);
  conn.writer.space = 100000;
  // Once the writer's space exceeds kMaxPduSize, the offer is capped at kMaxPduSize.
  EXPECT_EQ(writer().checkSpace(13), kMaxPduSize);
}

TEST_F(Messages, DeflatedDataInflatesInBlocksAcrossMessages) {
  std::string data(10000, '\0');
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = char("abcdefgh"[i % 8] + (i / 1000));
  rdr::MemInStream src(data.data(), int(data.size()));
  EXPECT_EQ(writer().writeFileData({1, 1}, src, data.size(), true), 10000);
  const std::string first = lastMsg();
  EXPECT_EQ(first.substr(0, 4), u32(10));
  // Offset 14 is past the 4-byte type, 4-byte share, 4-byte request and 2-byte length.
  EXPECT_EQ(uint8_t(first[14]), 0x78);  // the stream starts with the zlib header
  ext.calls.clear();
  read(first);
  // Inflated output is delivered in blocks: 4096 + 4096 + 1808 = 10000.
  EXPECT_EQ(ext.calls, (Calls{"Data 1/1 4096", "Data 1/1 4096", "Data 1/1 1808"}));

  // The next file continues the same stream.
  rdr::MemInStream src2(data.data(), 100);
  // Only 100 bytes are available although 1000 are allowed, so 100 are sent.
  EXPECT_EQ(writer().writeFileData({1, 2}, src2, 1000, true), 100);
  EXPECT_EQ(read(lastMsg()), Calls{"Data 1/2 100"});
  EXPECT_EQ(ext.received, data + data.substr(0, 100));
}

TEST_F(Messages, PlainDataAndTheCompressSwitch) {
  const std::string data(40000, 'z');
  rdr::MemInStream src(data.data(), int(data.size()));
  // One message is never larger than 16384 bytes.
  EXPECT_EQ(writer().writeFileData({2, 1}, src, 100000, false), kMaxPduSize - 14);
  EXPECT_EQ(lastMsg().size(), size_t(kMaxPduSize));
  EXPECT_EQ(writer().writeFileData({2, 1}, src, 10, false), 10);
  EXPECT_EQ(lastMsg(), u32(6) + u32(2) + u32(1) + bytes({0, 10}) + std::string(10, 'z'));

  // With FtCompress set to "0", a compressed request goes out as plain type 6, and ReqFile sends
  // flags 0.
  rfb::testing::setParam("FtCompress", "0");
  EXPECT_EQ(writer().writeFileData({2, 1}, src, 10, true), 10);
  EXPECT_EQ(lastMsg().substr(0, 4), u32(6));
  writer().writeReqFile("f", {2, 2}, 1, 0, kToEnd, kReqFileCompressed);
  EXPECT_EQ(lastMsg().back(), '\0');
}

TEST_F(Messages, EndOfTheSourcePropagates) {
  rdr::MemInStream empty("", 0);
  // An empty source throws EndOfStream instead of returning 0.
  EXPECT_THROW(writer().writeFileData({1, 1}, empty, 10, false), plat::EndOfStream);
}

TEST(Compressibility, SampleDecides) {
  std::string zeros(1024, '\0');
  std::string noise(1024, '\0');
  // The fixed seed makes the noise the same on every run.
  std::mt19937 gen(1);
  for (char& c : noise)
    c = char(gen());
  EXPECT_TRUE(MsgWriter::isCompressible(reinterpret_cast<const uint8_t*>(zeros.data()), 1024));
  EXPECT_FALSE(MsgWriter::isCompressible(reinterpret_cast<const uint8_t*>(noise.data()), 1024));
  EXPECT_FALSE(MsgWriter::isCompressible(nullptr, 0));
}

TEST_F(Messages, PythonZlibInflatesTheCapturedStream) {
  std::string data;
  std::mt19937 gen(7);
  for (int i = 0; i < 60000; ++i)
    data.push_back("the quick brown fox "[gen() % 20]);
  rdr::MemInStream src(data.data(), int(data.size()));
  std::string stream;
  int sent = 0;
  while (sent < int(data.size())) {
    const int n = writer().writeFileData({3, 1}, src, data.size() - size_t(sent), true);
    ASSERT_GT(n, 0);
    sent += n;
    const std::string msg = lastMsg();
    ASSERT_EQ(msg.substr(0, 4), u32(10));
    // Cutting each 14-byte header and joining the payloads must give one continuous zlib stream.
    stream += msg.substr(14);
  }
  char path[] = "/tmp/ftzlibXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, stream.data(), stream.size()), ssize_t(stream.size()));
  close(fd);
  const std::string cmd = std::string("/usr/bin/python3 -c \"import sys,zlib; ") +
                          "d=zlib.decompressobj(); sys.stdout.buffer.write(d.decompress(open('" +
                          path + "','rb').read()))\"";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    out.append(buf, n);
  // An exit status of 0 means Python inflated the whole stream without error.
  EXPECT_EQ(pclose(p), 0);
  unlink(path);
  EXPECT_EQ(out, data);
}

// --- listings ----------------------------------------------------------------------------

std::vector<std::string> listing(const std::vector<FileMetadata>& files, const char* relName,
                                 uint32_t depth) {
  // Entries are reached by index; relName selects the folder and depth limits how far below it to
  // list, with 0 listing everything.
  PartialShareEnum e(
      files.size(), [&files](size_t i) -> const FileMetadata& { return files[i]; }, 0, relName,
      depth);
  std::vector<std::string> names;
  // current() is null after the last entry; folders are marked with a trailing "/".
  while (const FileMetadata* m = e.current()) {
    names.push_back(std::string(m->name.c_str()) + (m->isDirectory() ? "/" : ""));
    e.next();
  }
  // advanced() counts every input entry, including those left out of the listing.
  EXPECT_EQ(e.advanced(), files.size());
  return names;
}

TEST(PartialShareEnum, Listings) {
  std::vector<FileMetadata> tree;
  tree.emplace_back("a", FileMetadata::kDirectory);
  tree.emplace_back("a/b", FileMetadata::kDirectory);
  tree.emplace_back("a/b/c");
  tree.emplace_back("d");
  using Names = std::vector<std::string>;
  EXPECT_EQ(listing(tree, "", 1), (Names{"a/", "d"}));
  EXPECT_EQ(listing(tree, "", 2), (Names{"a/", "a/b/", "d"}));
  EXPECT_EQ(listing(tree, "a", 1), (Names{"a/b/"}));
  // A trailing slash on the folder name changes nothing.
  EXPECT_EQ(listing(tree, "a/", 1), (Names{"a/b/"}));
  EXPECT_EQ(listing(tree, "", 0), (Names{"a/", "a/b/", "a/b/c", "d"}));

  // Files deep below directories the share does not list: each directory at the limit once.
  std::vector<FileMetadata> flat;
  flat.emplace_back("x/y/1");
  flat.emplace_back("x/y/2");
  flat.emplace_back("x/z");
  flat.emplace_back("xy");
  // "x/" is listed once although no entry names it, and "xy" is not taken as lying inside x.
  EXPECT_EQ(listing(flat, "", 1), (Names{"x/", "xy"}));
  EXPECT_EQ(listing(flat, "x", 1), (Names{"x/y/", "x/z"}));
  // At depth 2 below x, the files under x/y are listed themselves.
  EXPECT_EQ(listing(flat, "x", 2), (Names{"x/y/1", "x/y/2", "x/z"}));
}

TEST_F(Messages, ListingsAreCutIntoMessagesThatFit) {
  std::vector<FileMetadata> files;
  for (int i = 0; i < 500; ++i)
    files.emplace_back(("file-" + std::to_string(i) + std::string(50, 'n')).c_str());
  PartialShareEnum e(
      files.size(), [&files](size_t i) -> const FileMetadata& { return files[i]; }, 0, "", 0);
  int total = 0;
  ext.calls.clear();
  while (e.current()) {
    // Writes as many entries as fit in one message, advances e past them and returns their count.
    const int n = writer().writeShareData(9, e);
    ASSERT_GT(n, 0);
    total += n;
    EXPECT_LE(lastMsg().size(), size_t(kMaxPduSize));
    const std::string msg = lastMsg();
    rdr::MemInStream is(msg.data(), int(msg.size()));
    EXPECT_TRUE(ext.readMsg(is, &conn));
  }
  EXPECT_EQ(total, 500);
  ASSERT_EQ(ext.calls.size(), 500u);
  EXPECT_EQ(ext.calls[499], "ShareData 9 file-499" + std::string(50, 'n'));
  // 500 names of about 60 characters cannot fit in two messages.
  EXPECT_GT(conn.writer.msgs.size(), 2u);
}

}  // namespace
}  // namespace ft
