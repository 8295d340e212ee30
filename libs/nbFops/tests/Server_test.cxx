// The file browser in the server: the viewers' "Fops" extension and the module that relays it to
// the user-interface process over a real "Ui" channel.

#include <nbFops/SModuleFops.h>

#include <fops/FopsTexts.h>
#include <fops/Path.h>
#include <ft/DownloadManager.h>
#include <ft/SExtension.h>
#include <ft/tests/FtLink.h>

#include <rfb/tests/ConnTestBase.h>
#include <score/tests/FakeModuleMgr.h>

#include <io/FdIo.h>
#include <io/FdManager.h>
#include <io/tests/RunLoop.h>
#include <kdauth/SSession.h>
#include <os/NamedPipe.h>
#include <plat/Uuid.h>
#include <rdr/InStream.h>
#include <rdr/testing/Bytes.h>
#include <rdr/testing/FeedInStream.h>

#include <nbFops/FopsLinkMsgs.h>
#include <nbFops/tests/FopsWire.h>
#include <nbFops/tests/UiChannel.h>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <string>
#include <vector>

namespace nbFops {
namespace {

using rdr::testing::contents;

using test::has;
using test::msg;
using test::shortStr;
using test::str;
using test::u32;

// Each callback is recorded as one string in the order it arrives, so tests can compare the whole
// sequence of calls. For listFiles, the flag is appended as 1 or 0.
struct Owner : SFopsExtension::Callback {
  void listRoots() override { calls.push_back("roots"); }
  void listDirs(const char* p) override { calls.push_back(std::string("dirs ") + p); }
  void listFiles(const char* p, bool only) override {
    calls.push_back(std::string("files ") + p + (only ? " 1" : " 0"));
  }
  void download(uint32_t id, const Paths& paths) override {
    std::string c = "download " + std::to_string(id);
    for (const auto& p : paths)
      c += std::string(" ") + p.c_str();
    calls.push_back(c);
  }
  void fetchDir(const char* p) override { calls.push_back(std::string("fetch ") + p); }
  void downloadError(uint32_t id, const char* text) override {
    calls.push_back("downloadError " + std::to_string(id) + " " + text);
  }
  std::vector<std::string> calls;
};

// A second viewer beside the fixture's.
struct Viewer {
  Viewer() { conn.accept(&io); }
  // Keeps handling messages until processMsg returns false, then returns and clears everything the
  // connection wrote.
  std::string drain() {
    while (conn.processMsg()) {
    }
    return io.take();
  }
  // Runs the handshake as the client. It discards the server's greeting, feeds a version line and
  // one more client message, and then requires the connection to be initialised.
  void connect() {
    conn.sendVersion();
    io.take();
    io.feed("RFB 005.000\n");
    drain();
    io.feed(std::string("\x80\x03\x00\x10\x01", 5));
    drain();
    ASSERT_EQ(conn.state, rfb::SConnection::stateInitialised);
  }
  io::testing::HeldFeedIo io;
  rfb::testing::Recorder rec;
  rfb::testing::TestSConnection conn{&rec};
};

class FopsExtensionTest : public rfb::testing::ConnTest {
 protected:
  // Both connections get the permission "t" before the extension is switched on for them. The
  // rights test shows that "s" alone is refused.
  FopsExtensionTest() {
    connect("RFB 005.000\n");
    grant(conn, "t");
    other.connect();
    grant(other.conn, "t");
    ext.setActive(&conn, true);
    ext.setActive(&other.conn, true);
  }
  // Both connections are switched off before any member is destroyed. Members are destroyed in
  // reverse order, so "other" goes before "ext".
  ~FopsExtensionTest() override {
    ext.setActive(&conn, false);
    ext.setActive(&other.conn, false);
  }
  static void grant(rfb::SConnection& c, const char* perms) {
    // Replaces the connection's session with one holding exactly the given permissions.
    c.setSession(std::make_unique<kdauth::SSessionWithPerms>(kdauth::Permissions(perms)));
  }
  bool send(rfb::Connection* c, const std::string& body) { return send(c, body, ext); }
  // Parses one whole message from memory. It returns processMsg's result, which is true once the
  // message has been handled.
  static bool send(rfb::Connection* c, const std::string& body, SFopsExtension& to) {
    rdr::MemInStream in(body.data(), int(body.size()));
    return to.processMsg(in, c);
  }
  // Builds an empty, error-free listing for a path, to be handed to the result callbacks.
  DirEntries listing(const char* path) {
    DirEntries l;
    l.path = plat::String(path);
    l.error = plat::String("");
    return l;
  }

  Owner owner;
  // "owner" is declared first so that it exists before the extension is built with a pointer to
  // it.
  SFopsExtension ext{&owner};
  Viewer other;
};

TEST_F(FopsExtensionTest, RequestsGoToTheOwnerAndAnswersToWhoAsked) {
  // Each body is built with msg from a message name, so these bytes are only what follows the
  // type.
  EXPECT_TRUE(send(&conn, msg("ClientInit", "\x07")));
  EXPECT_TRUE(has(io.take(), msg("ServerInit", "\x01")));

  EXPECT_TRUE(send(&conn, msg("ListSubdirs", str("/p"))));
  EXPECT_TRUE(send(&other.conn, msg("ListSubdirs", str("/p"))));
  EXPECT_TRUE(send(&conn, msg("ListFiles", str("/q") + '\x01')));
  // UploadFiles reaches the owner as fetchDir. The unknown message is still accepted but calls
  // nothing.
  EXPECT_TRUE(send(&conn, msg("UploadFiles", str("/dest"))));
  EXPECT_TRUE(send(&conn, msg("Unknown", "whatever")));
  EXPECT_EQ(owner.calls,
            (std::vector<std::string>{"dirs /p", "dirs /p", "files /q 1", "fetch /dest"}));

  // The same path twice: answered in order of asking.
  ext.dirsResult(listing("/p"));
  EXPECT_TRUE(has(io.take(), msg("SubdirsResult")));
  EXPECT_EQ(other.io.take(), "");
  ext.dirsResult(listing("/p"));
  EXPECT_TRUE(has(other.io.take(), msg("SubdirsResult")));
  ext.dirsResult(listing("/p"));  // nobody asks any more
  EXPECT_EQ(io.take() + other.io.take(), "");
  // The third "/p" result found no one waiting, and one request is still pending.
  ASSERT_EQ(ext.pendingRequests().size(), 1u);

  // An older request with the empty path takes the roots listing, whatever it asked.
  EXPECT_TRUE(send(&other.conn, msg("ListSubdirs", str(""))));
  EXPECT_TRUE(send(&conn, msg("ListRoots")));
  ext.rootsResult(listing(""));
  EXPECT_TRUE(has(other.io.take(), msg("RootsResult")));
  EXPECT_EQ(io.take(), "");
}

TEST_F(FopsExtensionTest, DownloadsArriveWholeAndReportsFollowTheirViewer) {
  Paths paths;
  paths.id = 9;
  for (int i = 0; i < 50; ++i)
    paths.push_back(plat::String(("/home/u/file" + std::to_string(i)).c_str()));
  rdr::MemOutStream os;
  paths.write(os);
  const std::string body = msg("DownloadFiles", contents(os));

  rdr::testing::FeedInStream in;
  // The body is fed 7 bytes at a time. processMsg returns false until the last piece arrives, and
  // the owner hears about the download only once.
  for (size_t at = 0; at < body.size(); at += 7) {
    in.feed(body.substr(at, 7));
    bool done = ext.processMsg(in, &other.conn);
    EXPECT_EQ(done, at + 7 >= body.size());
  }
  ASSERT_EQ(owner.calls.size(), 1u);
  // 23 is the length of "download 9 /home/u/file".
  EXPECT_EQ(owner.calls[0].substr(0, 23), "download 9 /home/u/file");
  EXPECT_TRUE(has(owner.calls[0], "file49"));

  // Download reports are sent only to "other", which asked for id 9.
  ext.peerDownloadStarted(9, 4);
  EXPECT_TRUE(has(other.io.take(), msg("DownloadStarted", u32(9) + u32(4))));
  ext.peerDownloadCompleted(9);
  EXPECT_TRUE(has(other.io.take(), msg("DownloadCompleted", u32(9))));
  ext.peerDownloadError(9, "late");  // forgotten with its completion
  EXPECT_EQ(other.io.take(), "");

  // A viewer that goes takes its requests and downloads with it.
  in.feed(body);
  EXPECT_TRUE(ext.processMsg(in, &other.conn));
  EXPECT_TRUE(send(&other.conn, msg("ListSubdirs", str("/gone"))));
  ext.setActive(&other.conn, false);
  ext.dirsResult(listing("/gone"));
  ext.peerDownloadStarted(9, 5);
  EXPECT_EQ(other.io.take(), "");
  EXPECT_TRUE(ext.pendingRequests().empty());
}

TEST_F(FopsExtensionTest, UploadReportsGoToTheConnectionsReceivingTheShare) {
  ft::testing::OwnManagers managers;
  ft::SExtension fileTransfer;
  fileTransfer.setConnectionManager(&managers);
  fileTransfer.peerExtensionEnabled(&conn, ft::Extension::kName, true);
  fileTransfer.peerExtensionEnabled(&other.conn, ft::Extension::kName, true);
  // Upload reports are routed by share id. conn is receiving share 5 and "other" share 6, so a
  // report for 8 matches neither and is dropped.
  fileTransfer.getDownloadManager(&conn)->currentShareId = 5;
  fileTransfer.getDownloadManager(&other.conn)->currentShareId = 6;
  // Discards whatever switching on file transfer wrote to either viewer.
  io.take();
  other.io.take();

  ext.peerUploadStarted(&fileTransfer, 6, 77);
  EXPECT_TRUE(has(other.io.take(), msg("UploadStarted", u32(6) + u32(77))));
  EXPECT_EQ(io.take(), "");
  ext.peerUploadCompleted(&fileTransfer, 5, {{plat::String("a"), plat::String("a (2)")}});
  EXPECT_TRUE(has(io.take(), msg("UploadCompleted", u32(5) + u32(1) + str("a") + str("a (2)"))));
  ext.peerUploadError(&fileTransfer, 6, "DiskFull");
  // The error text goes out as a short string, with one length byte before the 8 characters of
  // "DiskFull".
  EXPECT_TRUE(has(other.io.take(), msg("UploadError", u32(6) + "\x08"
                                                               "DiskFull")));
  ext.peerUploadError(&fileTransfer, 8, "DiskFull");
  EXPECT_EQ(io.take() + other.io.take(), "");
  fileTransfer.setActive(&conn, false);
  fileTransfer.setActive(&other.conn, false);
}

TEST_F(FopsExtensionTest, EveryMessageNeedsTheRightAndShareFiles) {
  // Without the permission "t", and while shareFiles is false, the message is still accepted. It
  // is not passed on, and no request is kept for it.
  grant(conn, "s");
  EXPECT_TRUE(send(&conn, msg("ListRoots")));
  grant(conn, "t");
  fops::params::shareFiles.setTyped(false, 10);
  EXPECT_TRUE(send(&conn, msg("ListRoots")));
  fops::params::shareFiles.unset(10, true);
  EXPECT_TRUE(owner.calls.empty());
  EXPECT_TRUE(ext.pendingRequests().empty());
  // Once shareFiles is unset, the same message reaches the owner.
  EXPECT_TRUE(send(&conn, msg("ListRoots")));
  EXPECT_EQ(owner.calls, std::vector<std::string>{"roots"});
}

TEST_F(FopsExtensionTest, FailedMessageLeavesNoStateBehind) {
  // A path list that is cut off mid-way, then a string over the limit on the same connection.
  rdr::testing::FeedInStream in;
  // A download of id 1 announces 3 paths but contains only one. processMsg waits for more data.
  in.feed(msg("DownloadFiles", u32(1) + u32(3) + str("/a")));
  EXPECT_FALSE(ext.processMsg(in, &conn));
  rdr::MemOutStream os;
  // The read resumes inside the old path list, and a string length of 20000 is over the limit, so
  // the read throws.
  os.writeU32(20000);
  const std::string tooLong = contents(os);
  rdr::MemInStream bad(tooLong.data(), int(tooLong.size()));
  EXPECT_THROW(ext.processMsg(bad, &conn), plat::Exception);
  // The next message starts at its type, not inside the old list.
  EXPECT_TRUE(send(&conn, msg("DownloadError", u32(3) + "\x04"
                                                        "nope")));
  EXPECT_EQ(owner.calls, std::vector<std::string>{"downloadError 3 nope"});
}

TEST_F(FopsExtensionTest, PathsHoldingAZeroByteAreAnsweredWithTheirError) {
  // Never the part before the zero (that would be another file or folder), and never the end
  // of the viewer: the request gets its error, the connection goes on.
  const std::string nul("/home/u/size1.bin\0junk", 22);
  // The path field's length counts all 22 bytes, including the zero byte and "junk".
  const std::string field = u32(uint32_t(nul.size())) + nul;
  // The answer carries the error text, then the path as far as the zero byte, and then an entry
  // count of zero.
  const std::string bad = shortStr("Invalid path: bad UTF-8");
  const std::string before = str("/home/u/size1.bin");
  const struct {
    std::string request;
    std::string answer;  // empty: none
  } cases[] = {
      {msg("ListSubdirs", field), msg("SubdirsResult", bad + before + u32(0))},
      {msg("ListFiles", field + '\x01'), msg("FilesResult", bad + before + u32(0))},
      {msg("UploadFiles", field), ""},
      {msg("DownloadFiles", u32(4) + u32(2) + str("/home/u/a") + field),
       msg("DownloadError", u32(4) + bad)},
  };
  for (const auto& c : cases) {
    // Part of the request is printed on failure, to tell the cases apart.
    EXPECT_TRUE(send(&conn, c.request)) << c.request.substr(1, 11);
    const std::string out = io.take();
    if (c.answer.empty())
      EXPECT_EQ(out, "") << c.request.substr(1, 11);
    else
      EXPECT_TRUE(has(out, c.answer)) << c.request.substr(1, 11);
  }
  // No request reached the owner, nothing is pending, and the other viewer heard nothing.
  EXPECT_TRUE(owner.calls.empty());
  EXPECT_TRUE(ext.pendingRequests().empty());
  EXPECT_EQ(other.io.take(), "");
  // The next request is read from its start and served as usual.
  EXPECT_TRUE(send(&conn, msg("ListSubdirs", str("/p"))));
  EXPECT_EQ(owner.calls, std::vector<std::string>{"dirs /p"});
}

// --- the module ------------------------------------------------------------------------------

class ModuleTest : public FopsExtensionTest {
 protected:
  // Registers uiSide as the reader on the user-interface end, so that everything the module sends
  // there is recorded.
  ModuleTest() { channel.uiEnd.addReader(nullptr, &uiSide); }

  // Whether the user-interface process has heard line, as "name:body".
  bool heard(const std::string& line) {
    // Runs the event loop until the line turns up among the recorded messages. It returns false if
    // runUntil gives up first.
    return io::test::runUntil(manager, [&] {
      for (const auto& g : uiSide.got)
        if (g == line) return true;
      return false;
    });
  }

  test::Heard uiSide;
  io::FdManager manager{true};  // beside the connections' timers
  score::test::FakeModuleMgr core;
  test::UiChannel channel{&core};
};

TEST_F(ModuleTest, OffersItsExtensionsAndTellsTheUserInterface) {
  const std::string id = plat::uniqueId().c_str();
  // The id as a short string: one length byte followed by the text.
  const std::string idField = std::string(1, char(id.size())) + id;
  const std::set<std::string> both{"Fops", "FileTransfer"};
  {
    SModuleFops module(&core);
    // Nothing is offered at construction. updateStatus offers both extensions and sends the user
    // interface the id followed by 1.
    EXPECT_TRUE(core.offered.empty());
    module.updateStatus(&core);
    EXPECT_EQ(core.offered, both);
    EXPECT_TRUE(heard(std::string(linkmsg::kFopsUi) + ":" + idField + '\x01'));
    // uiStarted(false) withdraws both offers, and sessionActive(true) offers them again.
    module.uiStarted(false);
    EXPECT_TRUE(core.offered.empty());
    module.sessionActive(true, &core);
    EXPECT_EQ(core.offered, both);
    // The messages heard so far are cleared, so the check after destruction can match only what
    // the module sent while being destroyed.
    uiSide.got.clear();
  }
  EXPECT_TRUE(core.offered.empty());
  // Destroying the module withdraws its offers and sends the id again, this time followed by a
  // zero byte.
  EXPECT_TRUE(heard(std::string(linkmsg::kFopsUi) + ":" + idField + '\0'));
}

TEST_F(ModuleTest, ListingsTravelBothWaysInPieces) {
  SModuleFops module(&core);
  module.extension().setActive(&conn, true);
  // The viewer's request goes to the user interface as kListDirs with the path string.
  // DownloadError is passed on with the same body.
  EXPECT_TRUE(send(&conn, msg("ListSubdirs", str("/p")), module.extension()));
  EXPECT_TRUE(heard(std::string(linkmsg::kListDirs) + ":" + str("/p")));
  EXPECT_TRUE(send(&conn,
                   msg("DownloadError", u32(4) + "\x03"
                                                 "bad"),
                   module.extension()));
  EXPECT_TRUE(heard(std::string(linkmsg::kDownloadError) + ":" + u32(4) +
                    "\x03"
                    "bad"));

  // A listing over many frames of the channel, sent a few bytes at a time.
  DirEntries big;
  big.path = plat::String("/p");
  big.error = plat::String("");
  // 600 long-named entries make one kDirsResult message, written from the user-interface end.
  for (int i = 0; i < 600; ++i) {
    plat::SharedPtr<DirEntry> e(new DirEntry);
    e->name = plat::String(("entry-with-a-long-name-" + std::to_string(i)).c_str());
    e->fullPath = plat::String(("/p/entry-with-a-long-name-" + std::to_string(i)).c_str());
    big.push_back(e);
  }
  rdr::FramedOutStream& os = channel.uiEnd.writeMsg(linkmsg::kDirsResult);
  big.write(os);
  os.endMsg(true);
  io.take();
  std::string out;
  // The loop runs until the pending request is answered, collecting everything written to conn
  // along the way.
  ASSERT_TRUE(io::test::runUntil(manager, [&] {
    out += io.take();
    return module.extension().pendingRequests().empty();
  }));
  EXPECT_TRUE(has(out, "entry-with-a-long-name-599"));
  // The first and last positions match, so the answer went out as one SubdirsResult.
  EXPECT_EQ(out.find(msg("SubdirsResult")), out.rfind(msg("SubdirsResult")));
  module.extension().setActive(&conn, false);
}

TEST_F(ModuleTest, UploadReportsOfUnknownSharesAreDropped) {
  SModuleFops module(&core);
  // Share 3 is forwarded as 30 and share 4 as 40. Completing share 4 removes its entry. The error
  // for the unknown share 9 removes nothing, so only 3 remains.
  module.forwardedShares()[3] = 30;
  module.forwardedShares()[4] = 40;
  PathMap map;
  map.id = 4;
  rdr::FramedOutStream& os = channel.uiEnd.writeMsg(linkmsg::kPeerUploadCompleted);
  map.write(os);
  os.endMsg(true);
  rdr::FramedOutStream& err = channel.uiEnd.writeMsg(linkmsg::kPeerUploadError);
  err.writeU32(9);
  err.writeShortString("DiskFull");
  err.endMsg(true);
  ASSERT_TRUE(io::test::runUntil(manager, [&] { return module.forwardedShares().size() == 1; }));
  EXPECT_EQ(module.forwardedShares().count(3), 1u);
}

TEST_F(ModuleTest, AShareEntryWithAZeroByteIsRefusedAndItsViewerTold) {
  SModuleFops module(&core);
  module.extension().setActive(&conn, true);
  module.extension().setActive(&other.conn, true);
  ft::SExtension& fileTransfer = module.fileTransfer();
  fileTransfer.peerExtensionEnabled(&conn, ft::Extension::kName, true);
  io.take();
  other.io.take();
  // ShareData of share 5: the entry with a zero byte between two good ones.
  const std::string record(40, '\0');
  // Entries "a", a 6-byte name with a zero byte inside it, and "c". Each is followed by a 40-byte
  // record of zeros.
  const std::string listing = u32(3) + u32(5) + u32(3) + str("a") + record + u32(6) +
                              std::string("b\0.exe", 6) + record + str("c") + record;
  rdr::MemInStream in(listing.data(), int(listing.size()));
  EXPECT_TRUE(fileTransfer.readMsg(in, &conn));
  // Only conn, the connection that sent the share, is told of share 5's error. The entries on
  // either side of the bad one are kept.
  EXPECT_TRUE(has(io.take(), msg("UploadError", u32(5) + shortStr("Invalid UTF-8 filename"))));
  EXPECT_EQ(other.io.take(), "");
  ft::DownloadManager* received = fileTransfer.getDownloadManager(&conn);
  ASSERT_NE(received, nullptr);
  std::vector<std::string> names;
  for (const auto& entry : received->getEntries())
    names.push_back(entry->name.c_str());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "c"}));
  fileTransfer.setActive(&conn, false);
  module.extension().setActive(&conn, false);
  module.extension().setActive(&other.conn, false);
}

TEST_F(ModuleTest, EachEndpointMakesOneLinkThatStartsWithTheNonce) {
  struct Links : io::IoAcceptor {
    // Collects each connection the module hands over, so the test can count them.
    void accept(io::Io* io) override { links.emplace_back(io); }
    std::vector<std::unique_ptr<io::Io>> links;
  } links;
  SModuleFops module(&core);
  module.setFileDataAcceptor(&links);
  os::PipeServerParams params;
  // The pipe name includes the process id, so test runs going on at the same time use different
  // pipes.
  params.name = plat::String(("nbFopsTest" + std::to_string(getpid())).c_str());
  os::NamedPipeListener listener(std::move(params));
  for (int i = 0; i < 2; ++i) {
    // The same endpoint is sent twice with an 8-byte nonce, and each message has to give its own
    // connection.
    rdr::FramedOutStream& os = channel.uiEnd.writeMsg(linkmsg::kEndpoint);
    os.writeShortString(listener.name());
    os.writeBytes("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    os.endMsg(true);
  }
  for (int i = 0; i < 2; ++i) {
    std::unique_ptr<os::NamedPipeIo> peer;
    ASSERT_TRUE(io::test::runUntil(manager, [&] {
      // acceptWait(0) only polls, so the event loop keeps running the module's side of the
      // connection.
      if (!peer) peer.reset(listener.acceptWait(0));
      return peer != nullptr;
    }));
    uint8_t nonce[8];
    // The first 8 bytes on each link must be the nonce sent with the endpoint.
    peer->getInStream()->readBytes(nonce, 8);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(nonce), 8), "\x01\x02\x03\x04\x05\x06\x07\x08");
  }
  EXPECT_TRUE(io::test::runUntil(manager, [&] { return links.links.size() == 2; }));
}

}  // namespace
}  // namespace nbFops
