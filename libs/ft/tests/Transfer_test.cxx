// Two file-transfer extensions joined through in-memory connections: a share advertised,
// listed and downloaded; byte windows; failures, cancellation and withdrawal; permissions. Also
// joined through a local socket pair: how much one write turn sends, and how often windows are
// renewed.

#include <ft/FileStream.h>
#include <ft/MsgWriter.h>
#include <ft/Pdu.h>
#include <ft/tests/FtLink.h>
#include <ftCommon/FileMetadata.h>

#include <rfb/tests/TestHelpers.h>

#include <io/FdManager.h>
#include <io/SctpOutStream.h>
#include <io/testing/SctpPair.h>
#include <io/tests/RunLoop.h>
#include <loc/LocaleSetter.h>
#include <os/PipePair.h>
#include <rdr/InStream.h>

#include <plat/Exception.h>
#include <plat/LogDestFile.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <future>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace ft {
namespace {

using testing::Link;

// A file served from memory.
class MemFile : public FileProxy {
 public:
  // The base is built before data, so bytes.size() is read before the string is moved away. The
  // bytes sit behind a shared pointer so that every stream opened from this file keeps them alive
  // on its own.
  MemFile(const char* name, std::string bytes, uint32_t flags = 0)
      : FileProxy(name, flags, bytes.size()),
        data(std::make_shared<std::string>(std::move(bytes))) {}

  // A nonzero openError makes every open fail with that errno. Otherwise the stream runs from
  // start to the end of the bytes: for example, 300000 bytes opened at 100000 give a stream of
  // 200000.
  std::unique_ptr<rdr::InStream> openStream(uint64_t start, rfb::Connection*,
                                            UploadManager*) override {
    if (openError) throw plat::SystemException("open", openError);
    return std::make_unique<Source>(data, start);
  }

  // Zero lets opens succeed. The failure test sets EACCES, which the upload side reports with the
  // code "AccessDenied".
  int openError = 0;

 private:
  // Reads straight from the shared string and holds its own reference, so its buffer stays valid
  // even after the MemFile is gone.
  class Source : public rdr::MemInStream {
   public:
    Source(std::shared_ptr<std::string> data, uint64_t start)
        : rdr::MemInStream(data->data() + start, int(data->size() - start)),
          data(std::move(data)) {}

   private:
    std::shared_ptr<std::string> data;
  };

  std::shared_ptr<std::string> data;
};

// The same seed always gives the same bytes, so a test can compare what arrives with a second
// call. Each byte is the low 8 bits of one draw, which leaves data that hardly compresses.
std::string noise(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s)
    c = char(gen());
  return s;
}

// Numbered, repeated lines cut to exactly n bytes. The repetition is what lets a deflating sender
// shrink it.
std::string text(size_t n) {
  std::string s;
  while (s.size() < n)
    s += "line " + std::to_string(s.size()) + " of a text that compresses well\n";
  s.resize(n);
  return s;
}

// A sink whose window the test sets; it records what it gets.
class Sink : public DownloadManager::Stream {
 public:
  // The download side may ask for bytes only up to this offset, so a test can hold a transfer back
  // or let it run by changing one number.
  uint64_t windowEnd() override { return window; }
  void write(const uint8_t* data, int n) override {
    // The download side turns this throw into a failed close, and "Sink refused" is the closeText
    // the failure test expects.
    if (refuse) throw CancelledException("Sink refused");
    bytes.append(reinterpret_cast<const char*>(data), size_t(n));
  }
  // Tests read an empty text as success. Any other text is the reason the download ended.
  void close(const char* text) override {
    closed = true;
    closeText = text;
  }

  uint64_t window = 0;
  bool refuse = false;
  bool closed = false;
  std::string closeText;
  std::string bytes;
};

// Registered with an upload manager while it exists.
class Progress : public UploadManager::ProgressCallback {
 public:
  // Registers itself for its whole lifetime, so the object must be destroyed while its upload
  // manager still exists. Each test declares it after the fixture's link for that reason.
  explicit Progress(UploadManager* up) : up(up) { up->addProgressCallback(this); }
  ~Progress() override { up->removeProgressCallback(this); }

  // Adds up file bytes, not bytes on the wire: in the first test the total equals the plain file
  // sizes even though the text went deflated.
  void bytesSent(rfb::Connection*, uint32_t, const char*, uint64_t n) override { sent += n; }
  void sizeKnown(rfb::Connection*, uint32_t, const char* name, uint64_t size) override {
    sizes[name] = size;
  }
  void uploadFailed(uint32_t, const char* message, const char* code) override {
    // Stored as "message|code". A file that is not shared comes with an empty code, giving "File
    // not shared: missing|".
    failures.push_back(std::string(message) + "|" + code);
  }
  UploadManager* up;
  uint64_t sent = 0;
  std::map<std::string, uint64_t> sizes;
  std::vector<std::string> failures;
};

// Receives the FileStream callbacks, counting completions and keeping failure messages in arrival
// order. Progress and write errors are ignored.
class Owner : public FileStream::Callback {
 public:
  void progress(FileStream*, uint64_t) override {}
  void writeError(FileStream*, const char*) override {}
  void complete(FileStream*) override { ++completed; }
  void failed(FileStream*, const char* message) override { failures.emplace_back(message); }
  int completed = 0;
  std::vector<std::string> failures;
};

// Records share events as strings in the order they arrive, and is registered with the extension
// only while it exists.
class ShareWatcher : public Extension::ShareCallback {
 public:
  explicit ShareWatcher(Extension& ext) : ext(ext) { ext.addShareCallback(this); }
  ~ShareWatcher() override { ext.removeShareCallback(this); }
  void shareAdvertised(uint32_t id, uint32_t) override {
    events.push_back("advertised " + std::to_string(id));
  }
  void shareActivated(ShareProxy* s) override {
    events.push_back("activated " + std::to_string(s->getShareId()));
  }
  void shareDeactivated(ShareProxy* s) override {
    events.push_back("deactivated " + std::to_string(s->getShareId()));
  }
  Extension& ext;
  std::vector<std::string> events;
};

class Transfer : public ::testing::Test {
 protected:
  Transfer() {
    // mkdtemp replaces the XXXXXX in place. dir copies the result because templ lives only in this
    // constructor.
    char templ[] = "/tmp/ftxferXXXXXX";
    dir = mkdtemp(templ);
    // Setting FT_TEST_LOG sends the library's log to stderr at full detail.
    if (getenv("FT_TEST_LOG")) {
      plat::LogDestFile::createStderrDest("t");
      rfb::testing::setParam("Log", "*:stderr:100");
    }
  }
  ~Transfer() override {
    // Neither connection may have recorded a protocol error. A test that provokes errors clears
    // them itself.
    EXPECT_EQ(link.up->errors, std::vector<std::string>());
    EXPECT_EQ(link.down->errors, std::vector<std::string>());
    // Resets the parameter that one test sets, so later tests start with its default.
    rfb::testing::setParam("FileTransferLWM", nullptr);
    std::string cmd = "rm -rf " + dir;
    EXPECT_EQ(system(cmd.c_str()), 0);
  }

  // Offers a share of these files and waits until the downloading side holds it.
  uint32_t share(std::vector<std::unique_ptr<FileProxy>> files) {
    UploadManager* up = link.uploads();
    // With both arguments zero, the manager hands out the next share identifier (see
    // ShareIdentifiersWrapPastZero).
    const uint32_t id = up->beginShare(0, 0);
    for (auto& f : files)
      up->addFile(std::move(f));
    up->endShare();
    link.upExt.advertiseShare(up);
    // The share counts as offered only once the downloading extension has listed it and made it
    // the active share.
    EXPECT_TRUE(link.runUntil([&] {
      ShareProxy::Ref s = link.downExt.getActiveShare();
      return s && s->getShareId() == id;
    }));
    return id;
  }
  FileStream* download(const FileMetadata& entry, FileId id) {
    // Each download is saved under its request number, so saved(n) and savedExists(n) can find it.
    const std::string path = dir + "/" + std::to_string(id.requestNo);
    auto* s = new FileStream(path.c_str(), plat::SharedPtr<FileMetadata>(new FileMetadata(entry)),
                             &owner);
    link.downloads()->addStream(id, s);
    // Asks for the whole file, from offset 0 to kToEnd. The request only goes out on a write turn,
    // which the next line schedules.
    link.downloads()->requestFile(id, entry.name.c_str(), 0, kToEnd);
    link.downExt.scheduleWriteMsg(link.down.get());
    return s;
  }
  void request(Sink* sink, FileId id, const char* name) {
    // The caller owns the sink and must keep it alive until the stream ends or is ended with
    // endStream.
    link.downloads()->addStream(id, sink);
    link.downloads()->requestFile(id, name, 0, kToEnd);
    link.downExt.scheduleWriteMsg(link.down.get());
  }
  // A file still being received is its ".part" beside the target.
  std::string saved(uint32_t requestNo, const char* suffix = "") {
    // A file that is not there reads as an empty string, which is why the cancel test can poll the
    // ".part" size before the file exists.
    std::ifstream in(dir + "/" + std::to_string(requestNo) + suffix, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool savedExists(uint32_t requestNo) {
    const std::string path = dir + "/" + std::to_string(requestNo);
    // A download counts as present under either name, whether finished or partial.
    return access(path.c_str(), F_OK) == 0 || access((path + ".part").c_str(), F_OK) == 0;
  }

  // Before the link, whose end closes the streams that are left.
  Owner owner;
  Link link;
  // Made by the constructor and removed with everything in it by the destructor.
  std::string dir;
};

TEST_F(Transfer, ShareListedAndDownloadedByteForByte) {
  // A server asks for deflated data: text goes deflated, noise plain.
  link.downExt.server = true;
  ShareWatcher watcher(link.downExt);
  Progress progress(link.uploads());
  const std::string plain = noise(300000, 1), prose = text(500000);
  std::vector<std::unique_ptr<FileProxy>> files;
  // A directory entry carries no bytes. It takes index 0, so only entries 1 to 3 are downloaded,
  // as requests 1 to 3.
  files.push_back(std::make_unique<MemFile>("docs", "", FileMetadata::kDirectory));
  files.push_back(std::make_unique<MemFile>("docs/prose.txt", prose));
  files.push_back(std::make_unique<MemFile>("random.bin", plain, FileMetadata::kReadOnly));
  files.push_back(std::make_unique<MemFile>("empty", ""));
  const uint32_t id = share(std::move(files));
  EXPECT_EQ(watcher.events, (std::vector<std::string>{"advertised " + std::to_string(id),
                                                      "activated " + std::to_string(id)}));

  ShareProxy::Ref s = link.downExt.getActiveShare();
  ASSERT_EQ(s->getFiles().size(), 4u);
  EXPECT_STREQ(s->getFiles()[1]->name.c_str(), "docs/prose.txt");
  EXPECT_EQ(s->getFiles()[2]->size, plain.size());
  for (uint32_t i = 1; i < 4; ++i)
    download(*s->getFiles()[i], {id, i});
  // One completion each for the text, the noise and the empty file. The directory was never
  // requested.
  ASSERT_TRUE(link.runUntil([&] { return owner.completed == 3; }));
  EXPECT_TRUE(owner.failures.empty());
  EXPECT_EQ(saved(1), prose);
  EXPECT_EQ(saved(2), plain);
  EXPECT_EQ(saved(3), "");
  struct stat st;
  ASSERT_EQ(stat((dir + "/2").c_str(), &st), 0);
  // The read-only flag reaches the saved file as a mode with no write bit at all.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  EXPECT_EQ(progress.sent, prose.size() + plain.size());
  EXPECT_EQ(progress.sizes["docs/prose.txt"], prose.size());
  // Once all three have finished, neither side holds any transfer.
  EXPECT_FALSE(link.uploads()->hasUploads());
  EXPECT_FALSE(link.downloads()->hasPending());
}

TEST_F(Transfer, TheWindowHoldsDataBack) {
  Progress progress(link.uploads());
  const std::string data = noise(50000, 2);
  std::vector<std::unique_ptr<FileProxy>> files;
  files.push_back(std::make_unique<MemFile>("f", data));
  const uint32_t id = share(std::move(files));

  Sink sink;
  // Only the first 10000 bytes may come. After that, 100 idle turns must bring nothing more.
  sink.window = 10000;
  request(&sink, {id, 1}, "f");
  ASSERT_TRUE(link.runUntil([&] { return sink.bytes.size() == 10000; }));
  for (int i = 0; i < 100; ++i)
    io::testing::MemIo::turn();
  EXPECT_EQ(sink.bytes.size(), 10000u);

  // Up to exactly the end: the end itself is only seen by a read beyond it.
  sink.window = 50000;
  // A larger window takes effect only once the downloading side writes a renewal, so a write is
  // scheduled.
  link.downExt.scheduleWriteMsg(link.down.get());
  ASSERT_TRUE(link.runUntil([&] { return sink.bytes.size() == 50000; }));
  for (int i = 0; i < 100; ++i)
    io::testing::MemIo::turn();
  // All 50000 bytes are in, but the end of the file has not been seen yet, so the sink stays open.
  EXPECT_FALSE(sink.closed);

  sink.window = 100000;
  link.downExt.scheduleWriteMsg(link.down.get());
  ASSERT_TRUE(link.runUntil([&] { return sink.closed; }));
  EXPECT_EQ(sink.closeText, "");
  EXPECT_EQ(sink.bytes, data);
  EXPECT_EQ(progress.sizes["f"], 50000u);
}

TEST_F(Transfer, RenewalWaitsForTheLowWaterMark) {
  // With a low-water mark of 65536: 262144 granted minus 100000 received leaves 162144, so no
  // renewal. After 200000 received only 62144 is left, so the grant is raised to the window end of
  // 300000.
  rfb::testing::setParam("FileTransferLWM", "65536");
  Sink sink;
  DownloadManager* dm = link.downloads();
  dm->addStream({1, 1}, &sink);
  sink.granted = 262144;
  sink.received = 100000;
  sink.window = 300000;
  EXPECT_FALSE(dm->sendByteLimits());
  EXPECT_EQ(sink.granted, 262144u);
  sink.received = 200000;
  EXPECT_TRUE(dm->sendByteLimits());
  EXPECT_EQ(sink.granted, 300000u);
  // Removes the stream before the sink on this stack goes out of scope.
  dm->endStream({1, 1}, "");
}

TEST_F(Transfer, FailuresReachTheDownloaderAndLeaveNoFile) {
  // An English locale, so the failure messages match the literal texts below.
  loc::LocaleSetter en("en");
  Progress progress(link.uploads());
  auto locked = std::make_unique<MemFile>("locked", "secret");
  locked->openError = EACCES;
  std::vector<std::unique_ptr<FileProxy>> files;
  files.push_back(std::move(locked));
  // Two megabytes, so a download can be cancelled while it is clearly half done.
  files.push_back(std::make_unique<MemFile>("big", noise(2000000, 3)));
  const uint32_t id = share(std::move(files));
  ShareProxy::Ref s = link.downExt.getActiveShare();

  // A file the share does not have, and one that cannot be opened.
  download(FileMetadata("missing"), {id, 1});
  // Entry 0 is the locked file: it is listed, but opening it throws.
  download(*s->getFiles()[0], {id, 2});
  ASSERT_TRUE(link.runUntil([&] { return owner.failures.size() == 2; }));
  EXPECT_EQ(owner.failures[0], "File not shared: missing");
  EXPECT_NE(owner.failures[1].find("open"), std::string::npos);
  EXPECT_FALSE(savedExists(1));
  EXPECT_FALSE(savedExists(2));
  ASSERT_EQ(progress.failures.size(), 2u);
  EXPECT_EQ(progress.failures[0], "File not shared: missing|");
  EXPECT_NE(progress.failures[1].find("|AccessDenied"), std::string::npos);

  // Cancelled half way: the partial file goes and the uploader stops.
  download(*s->getFiles()[1], {id, 3});
  ASSERT_TRUE(link.runUntil([&] { return saved(3, ".part").size() > 100000; }));
  link.downloads()->cancelDownload({id, 3});
  // The failure is reported inside cancelDownload itself, with no loop turn needed. The partial
  // file is already gone by then.
  EXPECT_EQ(owner.failures.back(), "Download cancelled");
  EXPECT_FALSE(savedExists(3));
  // The cancel must also reach the uploader and end its side of the transfer.
  ASSERT_TRUE(link.runUntil([&] { return !link.uploads()->hasUploads(); }));

  // A sink that gives up is closed as failed, never as complete, and the uploader is told.
  Sink sink;
  // A window of 1 GiB never holds the data back. The sink itself ends the transfer on its first
  // write.
  sink.window = 1 << 30;
  sink.refuse = true;
  request(&sink, {id, 4}, "big");
  ASSERT_TRUE(link.runUntil([&] { return sink.closed; }));
  EXPECT_EQ(sink.closeText, "Sink refused");
  ASSERT_TRUE(link.runUntil([&] { return !link.uploads()->hasUploads(); }));
}

TEST_F(Transfer, FilesGoOnlyToConnectionsThatHoldTheShare) {
  std::vector<std::unique_ptr<FileProxy>> files;
  files.push_back(std::make_unique<MemFile>("f", "data"));
  share(std::move(files));
  // A share this connection was never offered.
  UploadManager* up = link.uploads();
  // This share is built but never advertised, so the connection does not hold it.
  const uint32_t hidden = up->beginShare(0, 0);
  up->addFile(std::make_unique<MemFile>("g", "hidden"));
  up->endShare();
  Sink sink;
  sink.window = 100;
  request(&sink, {hidden, 1}, "g");
  ASSERT_TRUE(link.runUntil([&] { return sink.closed; }));
  // An unadvertised share is refused just like an unknown file, and not a single byte is sent.
  EXPECT_EQ(sink.closeText, "File not shared: g");
  EXPECT_EQ(sink.bytes, "");
}

TEST_F(Transfer, WithdrawalEndsTheSharesDownloadsOnly) {
  loc::LocaleSetter en("en");
  ShareWatcher watcher(link.downExt);
  std::vector<std::unique_ptr<FileProxy>> files;
  files.push_back(std::make_unique<MemFile>("f", noise(100000, 4)));
  const uint32_t id = share(std::move(files));
  Sink mine, other;
  // Windows of 10 bytes keep both downloads open. The other stream belongs to share id + 1 and is
  // never requested.
  mine.window = other.window = 10;
  request(&mine, {id, 1}, "f");
  link.downloads()->addStream({id + 1, 1}, &other);
  ASSERT_TRUE(link.runUntil([&] { return mine.bytes.size() == 10; }));

  link.upExt.withdrawShare(link.uploads(), id);
  ASSERT_TRUE(link.runUntil([&] { return mine.closed; }));
  EXPECT_EQ(mine.closeText, "Files withdrawn by source");
  // Withdrawing a share ends only the downloads of that share.
  EXPECT_FALSE(other.closed);
  EXPECT_FALSE(link.downExt.getActiveShare());
  EXPECT_EQ(watcher.events.back(), "deactivated " + std::to_string(id));
  // Removes the stream that is still open before its sink goes out of scope.
  link.downloads()->endStream({id + 1, 1}, "");
}

TEST_F(Transfer, WithdrawingAnOldShareKeepsTheNewOffer) {
  std::vector<std::unique_ptr<FileProxy>> first;
  first.push_back(std::make_unique<MemFile>("a", "1"));
  const uint32_t old = share(std::move(first));
  UploadManager* up = link.uploads();
  // A second share offered while the first is still active.
  const uint32_t next = up->beginShare(0, 0);
  up->addFile(std::make_unique<MemFile>("b", "2"));
  up->endShare();
  link.upExt.advertiseShare(up);
  // Taken back before the peer even listed the new share.
  link.upExt.withdrawShare(up, old);
  // An identifier that was never handed out is withdrawn too, and the new offer must come through
  // regardless.
  link.upExt.withdrawShare(up, 12345);
  ASSERT_TRUE(link.runUntil([&] {
    ShareProxy::Ref s = link.downExt.getActiveShare();
    return s && s->getShareId() == next;
  }));
  EXPECT_STREQ(link.downExt.getActiveShare()->getFiles()[0]->name.c_str(), "b");
}

TEST_F(Transfer, NothingWithoutPermission) {
  // The downloading end may not transfer files, so the advertised share must never become active.
  link.downExt.permitted = false;
  std::vector<std::unique_ptr<FileProxy>> files;
  files.push_back(std::make_unique<MemFile>("f", "x"));
  UploadManager* up = link.uploads();
  up->beginShare(0, 0);
  up->addFile(std::make_unique<MemFile>("f", "x"));
  up->endShare();
  link.upExt.advertiseShare(up);
  // Turns the in-memory loop long enough for any answer to arrive.
  for (int i = 0; i < 200; ++i)
    io::testing::MemIo::turn();
  EXPECT_EQ(link.downloads()->currentShareId, 0u);
  EXPECT_FALSE(link.downExt.getActiveShare());
  // No listing was asked for.
  EXPECT_FALSE(up->shareDataPending(link.up.get()));
}

TEST_F(Transfer, RequestsForOtherSharesAreRefused) {
  std::vector<std::unique_ptr<FileProxy>> files;
  files.push_back(std::make_unique<MemFile>("f", "x"));
  const uint32_t id = share(std::move(files));
  // A listing request is refused for a share the connection was not offered. For the offered one
  // it is accepted once and refused when repeated.
  EXPECT_FALSE(link.uploads()->handleReqShare(link.up.get(), id + 1, "", 0));
  EXPECT_TRUE(link.uploads()->handleReqShare(link.up.get(), id, "", 0));
  EXPECT_FALSE(link.uploads()->handleReqShare(link.up.get(), id, "", 0));
}

TEST_F(Transfer, PeerDisablingEndsUploadsAndEnablingStartsAfresh) {
  std::vector<std::unique_ptr<FileProxy>> files;
  files.push_back(std::make_unique<MemFile>("t", text(200000)));
  const uint32_t id = share(std::move(files));
  Sink sink;
  sink.window = 50000;
  request(&sink, {id, 1}, "t");
  // The 50000-byte window stops the upload part way, so it is still running when the peer turns
  // the extension off.
  ASSERT_TRUE(link.runUntil([&] { return link.uploads()->hasUploads(); }));
  link.up->peerExtensionEnabled(Extension::kName, false);
  // Turning the extension off drops that connection's upload manager.
  EXPECT_FALSE(link.upExt.getUploadManager(link.up.get()));
  link.downloads()->endStream({id, 1}, "gone");
  // What was still on its way arrives at an end that no longer transfers files.
  link.runUntil([] { return false; }, 50);
  link.up->errors.clear();
  link.down->errors.clear();

  // Both ends start over: new managers, new deflate and inflate streams.
  link.down->peerExtensionEnabled(Extension::kName, false);
  link.up->peerExtensionEnabled(Extension::kName, true);
  link.down->peerExtensionEnabled(Extension::kName, true);
  std::vector<std::unique_ptr<FileProxy>> again;
  again.push_back(std::make_unique<MemFile>("t", text(200000)));
  const uint32_t id2 = share(std::move(again));
  Sink fresh;
  fresh.window = 1 << 20;
  request(&fresh, {id2, 1}, "t");
  ASSERT_TRUE(link.runUntil([&] { return fresh.closed; }));
  EXPECT_EQ(fresh.closeText, "");
  EXPECT_EQ(fresh.bytes, text(200000));
}

// The end of a connection's downloads deactivates its share from deep inside the extension;
// the share callbacks must run without the share lock held, or another thread that asks for the
// active share (or takes the locks the other way round) waits for ever.
TEST_F(Transfer, EndingTheDownloadingSideDeactivatesItsShareWithoutTheShareLockHeld) {
  std::vector<std::unique_ptr<FileProxy>> files;
  files.push_back(std::make_unique<MemFile>("t", text(100)));
  const uint32_t id = share(std::move(files));

  // Asks for the active share from another thread while still inside the deactivation callback. If
  // the share lock were held here, that call would wait for ever and so would this test.
  class AskElsewhere : public ShareWatcher {
   public:
    using ShareWatcher::ShareWatcher;
    void shareDeactivated(ShareProxy* s) override {
      ShareWatcher::shareDeactivated(s);
      activeSeenElsewhere =
          std::async(std::launch::async, [this] { return bool(ext.getActiveShare()); }).get();
    }
    // Starts true, so false shows the other thread really ran and saw no active share.
    bool activeSeenElsewhere = true;
  } watcher(link.downExt);
  // Disabling the peer's extension on the downloading connection ends its downloads and
  // deactivates the share.
  link.down->peerExtensionEnabled(Extension::kName, false);
  EXPECT_EQ(watcher.events, std::vector<std::string>{"deactivated " + std::to_string(id)});
  EXPECT_FALSE(watcher.activeSeenElsewhere);
  EXPECT_FALSE(link.downExt.getActiveShare());
}

TEST_F(Transfer, UploadsOfOneConnectionTakeTurns) {
  std::vector<std::unique_ptr<FileProxy>> files;
  files.push_back(std::make_unique<MemFile>("a", noise(200000, 5)));
  files.push_back(std::make_unique<MemFile>("b", noise(200000, 6)));
  const uint32_t id = share(std::move(files));
  Sink a, b;
  // Windows larger than either file, so only the turn-taking of the uploads decides their order.
  a.window = b.window = 1 << 20;
  request(&a, {id, 1}, "a");
  request(&b, {id, 2}, "b");
  ASSERT_TRUE(link.runUntil([&] { return a.closed || b.closed; }));
  // Whichever finished first, the other is well under way.
  EXPECT_GT(std::min(a.bytes.size(), b.bytes.size()), 100000u);
  ASSERT_TRUE(link.runUntil([&] { return a.closed && b.closed; }));
}

// The uploading side's extension, counting the data messages of each write turn and the
// renewals it receives.
class TurnCounter : public testing::TestExtension, public UploadManager::ProgressCallback {
 public:
  // Built as the uploading end, as SocketLink pairs it with a downloading TestExtension.
  TurnCounter() : testing::TestExtension(true) {}
  // Counts the data messages sent during one write turn and keeps the largest count seen.
  void connWritable(rfb::Connection* conn) override {
    dataInTurn = 0;
    testing::TestExtension::connWritable(conn);
    mostDataInATurn = std::max(mostDataInATurn, dataInTurn);
  }
  void handleUpdateByteLimit(rfb::Connection* conn, FileId id, uint64_t limit) override {
    ++renewals;
    testing::TestExtension::handleUpdateByteLimit(conn, id, limit);
  }
  // Called once per data message, because SocketLink::download registers this extension for
  // progress.
  void bytesSent(rfb::Connection*, uint32_t, const char*, uint64_t) override { ++dataInTurn; }
  void sizeKnown(rfb::Connection*, uint32_t, const char*, uint64_t) override {}

  int dataInTurn = 0;
  int mostDataInATurn = 0;
  int renewals = 0;
};

// A sink that always has room for 256 KiB more than it has taken.
class SlidingSink : public Sink {
 public:
  // The window never stops the sender. Each read, though, moves its end further, so renewals keep
  // being due.
  uint64_t windowEnd() override { return bytes.size() + 262144; }
};

// Both ends on this thread's loop, joined through a local socket pair as the processes are.
class SocketLink {
 public:
  SocketLink() {
    os::PipePair pair = os::pipePair();
    // std::exchange takes each end out of the pair, leaving null behind, so each end has a single
    // owner: its connection.
    up = std::make_unique<testing::LinkConn>(std::exchange(pair.first, nullptr));
    down = std::make_unique<testing::LinkConn>(std::exchange(pair.second, nullptr));
    // Both extensions share one set of managers. Each is enabled on its connection, and its peer
    // is marked as having the extension too.
    for (auto [ext, conn] : {std::pair<Extension*, testing::LinkConn*>{&upExt, up.get()},
                             std::pair<Extension*, testing::LinkConn*>{&downExt, down.get()}}) {
      ext->setConnectionManager(&managers);
      conn->setExtensionEnabled(ext, true);
      conn->peerExtensionEnabled(Extension::kName, true);
    }
  }
  ~SocketLink() {
    // Closes the uploading end before the downloading end, and both before the extensions and the
    // fd manager are destroyed.
    up.reset();
    down.reset();
  }

  bool run(const std::function<bool()>& done) { return io::test::runUntilReal(manager, done); }
  // Offers the file and has the downloading side ask for all of it into sink.
  void download(const std::string& data, Sink* sink) {
    UploadManager* uploads = upExt.getUploadManager(up.get());
    // Makes the TurnCounter see each data message of this transfer.
    uploads->addProgressCallback(&upExt);
    const uint32_t id = uploads->beginShare(0, 0);
    uploads->addFile(std::make_unique<MemFile>("f", data));
    uploads->endShare();
    upExt.advertiseShare(uploads);
    ASSERT_TRUE(run([&] { return bool(downExt.getActiveShare()); }));
    DownloadManager* downloads = downExt.getDownloadManager(down.get());
    downloads->addStream({id, 1}, sink);
    downloads->requestFile({id, 1}, "f", 0, kToEnd);
    downExt.scheduleWriteMsg(down.get());
    ASSERT_TRUE(run([&] { return sink->closed; }));
    EXPECT_EQ(sink->closeText, "");
    EXPECT_TRUE(sink->bytes == data);
  }

  io::FdManager manager;
  testing::OwnManagers managers;
  TurnCounter upExt;
  testing::TestExtension downExt{false};
  std::unique_ptr<testing::LinkConn> up;
  std::unique_ptr<testing::LinkConn> down;
};

TEST(WriteTurns, ATurnWritesWhatTheOutputRuleAdmits) {
  // The peer takes everything at once: a turn sends as many data messages as a turn may.
  {
    Sink sink;
    // A 4 MiB window over a 2 MiB file, so the window never limits a turn.
    sink.window = 1 << 22;
    SocketLink link;
    link.download(noise(1 << 21, 7), &sink);
    // With nothing holding the socket back, the busiest turn reaches the extension's limit on data
    // messages per turn exactly.
    EXPECT_EQ(link.upExt.mostDataInATurn, Extension::kTurnDataMessages);
  }
  // An output of 16384 bytes is more than half full after one message.
  rfb::testing::setParam("MaxOutBufferSize", "16384");
  {
    Sink sink;
    sink.window = 1 << 21;
    SocketLink link;
    link.download(noise(1 << 20, 8), &sink);
    EXPECT_EQ(link.upExt.mostDataInATurn, 1);
  }
  // Resets the buffer size for the tests that follow.
  rfb::testing::setParam("MaxOutBufferSize", nullptr);
}

TEST(WriteTurns, WindowsAreRenewedOncePerReadNotPerMessage) {
  SlidingSink sink;
  SocketLink link;
  link.download(noise(1 << 21, 9), &sink);
  // An estimate of how many data messages carry 2 MiB when each holds at most kMaxPduSize less 14
  // bytes.
  const int dataMessages = (1 << 21) / (kMaxPduSize - 14) + 1;
  EXPECT_GT(link.upExt.renewals, 0);
  // Fewer than one renewal for every four data messages.
  EXPECT_LT(link.upExt.renewals * 4, dataMessages);
}

// Both ends joined by SCTP associations over an in-memory path in simulated time, as peer to
// peer joins them. An association keeps what is written until it is flushed.
class SctpLink {
 public:
  // Each direction delays packets by 10 simulated milliseconds. The connections are built only
  // once the association is established, which may take up to ten simulated seconds.
  SctpLink() : pair(delayed(), delayed()) {
    pair.open();
    EXPECT_TRUE(sim.runUntil([&] { return pair.established(); }, 10 * plat::kTicksPerSecond));
    up = std::make_unique<testing::LinkConn>(pair.a.io);
    down = std::make_unique<testing::LinkConn>(pair.b.io);
    for (auto [ext, conn] : {std::pair<Extension*, testing::LinkConn*>{&upExt, up.get()},
                             std::pair<Extension*, testing::LinkConn*>{&downExt, down.get()}}) {
      ext->setConnectionManager(&managers);
      conn->setExtensionEnabled(ext, true);
      conn->peerExtensionEnabled(Extension::kName, true);
    }
  }
  ~SctpLink() {
    up.reset();
    down.reset();
    // Runs one more simulated second after both ends close, so the associations can finish
    // shutting down.
    sim.runFor(plat::kTicksPerSecond);
  }
  static io::testing::LinkConfig delayed() {
    io::testing::LinkConfig c;
    c.delay = 10 * plat::kTicksPerMs;
    return c;
  }
  // Bytes written to a connection's association but not handed to it.
  static int staged(testing::LinkConn* conn) {
    // length() counts every byte written to the stream, and chunkedBytes the part already handed
    // to the association. The difference is the part still waiting.
    auto* out = static_cast<io::SctpOutStream*>(conn->outStream);
    return out->length() - out->chunkedBytes;
  }
  // Runs the loop (in simulated time) until done; between any two timers, nothing written
  // waits unflushed.
  bool run(const std::function<bool()>& done) {
    return sim.runUntil(
        [&] {
          // Sampled on each check of the loop, on both ends. The test expects it to stay at 0
          // throughout.
          mostStaged = std::max({mostStaged, staged(up.get()), staged(down.get())});
          return done();
        },
        5 * plat::kTicksPerSecond);
  }

  io::testing::SimClock sim;
  io::testing::SctpPair pair;
  testing::OwnManagers managers;
  testing::TestExtension upExt{true};
  testing::TestExtension downExt{false};
  std::unique_ptr<testing::LinkConn> up;
  std::unique_ptr<testing::LinkConn> down;
  int mostStaged = 0;
};

// Peer to peer, the share's advertisement, the request for its list, the file request and the
// window renewals each leave with the turn that wrote them, not with a later write.
TEST(WriteTurns, EveryTurnsMessagesLeaveOverAnAssociation) {
  SctpLink link;
  UploadManager* uploads = link.upExt.getUploadManager(link.up.get());
  const std::string data = noise(300000, 11);
  const uint32_t id = uploads->beginShare(0, 0);
  uploads->addFile(std::make_unique<MemFile>("f", data));
  uploads->endShare();
  link.upExt.advertiseShare(uploads);
  ASSERT_TRUE(link.run([&] { return bool(link.downExt.getActiveShare()); }));
  SlidingSink sink;
  DownloadManager* downloads = link.downExt.getDownloadManager(link.down.get());
  downloads->addStream({id, 1}, &sink);
  downloads->requestFile({id, 1}, "f", 0, kToEnd);
  link.downExt.scheduleWriteMsg(link.down.get());
  ASSERT_TRUE(link.run([&] { return sink.closed; }));
  EXPECT_EQ(sink.closeText, "");
  EXPECT_TRUE(sink.bytes == data);
  // Not one byte was ever left written but not handed on between turns.
  EXPECT_EQ(link.mostStaged, 0);
}

class NumberedUploads : public UploadManager {
 public:
  using UploadManager::UploadManager;
  // Lets the test pick the next identifier the manager will hand out.
  void setNext(uint32_t id) { nextShareId = id; }
};

TEST(UploadManager, ShareIdentifiersWrapPastZero) {
  testing::TestExtension ext(true);
  NumberedUploads up(&ext);
  up.setNext(0xffffffffu);
  // The largest value is handed out as is. The one after it wraps past 0 and gives 1.
  EXPECT_EQ(up.beginShare(0, 1), 0xffffffffu);
  EXPECT_EQ(up.beginShare(0, 1), 1u);
  // An explicit identifier is used as given and does not move the counter: the next automatic one
  // is still 2.
  EXPECT_EQ(up.beginShare(77, 0), 77u);
  EXPECT_EQ(up.beginShare(0, 0), 2u);
}

TEST(UploadManager, ErrorCodes) {
  // Maps errno values to the names carried in upload failures. EACCES gives the "AccessDenied"
  // that the failure test expects.
  EXPECT_STREQ(UploadManager::errorCodeName(EACCES).c_str(), "AccessDenied");
  EXPECT_STREQ(UploadManager::errorCodeName(ENOSPC).c_str(), "DiskFull");
  EXPECT_STREQ(UploadManager::errorCodeName(ENOMEDIUM).c_str(), "NotReady");
  EXPECT_STREQ(UploadManager::errorCodeName(ENOENT).c_str(), "SystemPrefix2");
}

}  // namespace
}  // namespace ft
