// The file server in process: requests in wire form, results read back field by field.

#include <fops/FileTransfer.h>
#include <fops/FopsTexts.h>
#include <fops/LocalFileServer.h>
#include <fops/Path.h>

#include <gtest/gtest.h>

#include <plat/File.h>
#include <plat/FileVersion.h>
#include <plat/tests/FileChanges.h>
#include <plat/tests/TempDir.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>
#include <rdr/testing/FeedInStream.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace fops {
namespace {

using plat::test::TempDir;

// Sets an environment variable for one test.
class EnvVar {
 public:
  // Records whether the variable existed and its old value before overwriting it, so the
  // destructor can restore the exact earlier state.
  EnvVar(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    hadOld_ = old != nullptr;
    if (old) old_ = old;
    setenv(name, value, 1);
  }
  // Puts the earlier value back, or removes the variable when there was none, so an override never
  // leaks into later tests.
  ~EnvVar() {
    if (hadOld_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  // Kept apart from old_ because a variable set to the empty string and an unset one both leave
  // old_ empty.
  bool hadOld_;
};

// One request in wire form.
class Req {
 public:
  // The type name goes first; every builder call then appends its field in call order, which must
  // match the order in which the server reads that request.
  explicit Req(const char* type) { out.writeShortString(type); }
  Req& u8(int v) {
    out.writeU8(static_cast<uint8_t>(v));
    return *this;
  }
  Req& u32(uint32_t v) {
    out.writeU32(v);
    return *this;
  }
  Req& u64(uint64_t v) {
    out.writeU64(v);
    return *this;
  }
  Req& id(uint64_t v) {
    writeId(out, v);
    return *this;
  }
  // Every byte, a zero too.
  Req& str(const std::string& s) {
    // A 32-bit byte count precedes the bytes, so the count, not a terminator, ends the string on
    // the wire.
    out.writeU32(static_cast<uint32_t>(s.size()));
    out.writeBytes(s.data(), static_cast<int>(s.size()));
    return *this;
  }
  // Builds a DirEntry from name and flags, sets its size and writes it in DirEntry's own wire
  // form, as upload requests carry it.
  Req& entry(const char* name, uint64_t size, uint32_t flags = 0) {
    DirEntry e(name, flags);
    e.size = size;
    e.write(out);
    return *this;
  }
  // No length is written, so this serves only bytes whose length an earlier field gave
  // (DataChunk's u32) or fields built by hand, such as the error of CancelBySender.
  Req& bytes(const std::string& b) {
    out.writeBytes(b.data(), static_cast<int>(b.size()));
    return *this;
  }
  // Returns a copy of the bytes so far, so requests can be joined into one feed, as Negotiation
  // joins Mystery and DirScan.
  std::string wire() {
    return std::string(reinterpret_cast<const char*>(out.data()), out.length());
  }

 private:
  rdr::MemOutStream out;
};

// A result read back.
class Res {
 public:
  // data is filled before in is built over its buffer, which the member order below guarantees;
  // the type name is read at once so every test can check it first.
  explicit Res(const std::string& bytes)
      : data(bytes), in(data.data(), static_cast<int>(data.size())) {
    type = in.readShortString().c_str();
  }
  uint8_t u8() { return in.readU8(); }
  uint64_t u64() { return in.readU64(); }
  uint64_t id() { return readId(in); }
  // Strings longer than 1 << 20 bytes (1 MiB) are refused by the read.
  std::string str() { return in.readString(1 << 20).c_str(); }
  // A failed result's entry may be empty, which no request could carry.
  DirEntry entry() {
    // Only BadPath is swallowed; any other failure of the read still fails the test.
    DirEntry e;
    try {
      e.read(in);
    } catch (const BadPath&) {
    }
    return e;
  }
  DirEntries entries() {
    // A u32 count sizes the list, then each entry is read in place in wire order.
    DirEntries list(in.readU32());
    for (DirEntry& e : list)
      e.read(in);
    return list;
  }
  std::pair<std::string, std::string> error() {
    // The message is read into m before the braces so the two reads keep their wire order: message
    // first, then the type name.
    std::string m = in.readShortString().c_str();
    return {m, in.readShortString().c_str()};
  }
  std::string rest() {
    // Returns the unread bytes without consuming them.
    return std::string(reinterpret_cast<const char*>(in.getPtr()), in.nUnread());
  }
  bool atEnd() { return in.atEnd(); }

  std::string type;

 private:
  // Declared before in on purpose: members are built in declaration order, and in points into this
  // copy.
  std::string data;
  rdr::MemInStream in;
};

using Ok = std::pair<std::string, std::string>;
// An error pair of two empty strings is how a successful result reads.
const Ok kOk{"", ""};

// Acts as both the server's callback and its writer, so every message the server sends is captured
// in current and then kept in sent.
class Server : public LocalFileServer::Callback, public FopsProto::Writer {
 public:
  explicit Server(const std::string& rootDir)
      : server(this, this, std::make_unique<LocalFsRoot>(rootDir.c_str())) {}

  // Records each session notification; Negotiation expects 1 after ClientInit and 0 after
  // ClientClose.
  void sessionNotify(uint8_t started) override { notes.push_back(started); }
  // Each message starts afresh with its type name; with failNext set, the call throws once, after
  // the type is written, and the flag clears so only one message fails.
  rdr::OutStream& startMsg(const char* type) override {
    current.clear();
    current.writeShortString(type);
    if (failNext) {
      failNext = false;
      throw plat::Exception("write failed");
    }
    return current;
  }
  // Copies the finished message into sent; a message whose startMsg threw never reaches here.
  void endMsg() override {
    sent.emplace_back(reinterpret_cast<const char*>(current.data()), current.length());
  }

  // Feeds whole messages; returns what was sent meanwhile.
  std::vector<std::string> send(const std::string& wire) {
    // Clears sent, then processes messages until the input is used up, expecting each to be taken
    // whole; a ProtocolError or BadPath from the server escapes to the caller.
    sent.clear();
    rdr::MemInStream in(wire.data(), static_cast<int>(wire.size()));
    while (!in.atEnd())
      EXPECT_TRUE(server.proto().processMsg(in));
    return sent;
  }
  Res one(const std::string& wire) {
    std::vector<std::string> out = send(wire);
    // Expects exactly one reply; when none arrives, Res is built from a single zero byte so the
    // later reads still have input.
    EXPECT_EQ(out.size(), 1u);
    return Res(out.empty() ? std::string("\0", 1) : out[0]);
  }
  // Version 4 by default; Negotiation shows the server answering 4 even to a higher client
  // version.
  void init(int version = 4) { send(Req("ClientInit").u8(version).wire()); }

  LocalFileServer server;
  rdr::MemOutStream current;
  std::vector<std::string> sent;
  std::vector<int> notes;
  bool failNext = false;
};

// Returns the ProtocolError text, or "none" when the messages went through; other exceptions
// propagate.
std::string protocolError(Server& s, const std::string& wire) {
  try {
    s.send(wire);
  } catch (const plat::ProtocolError& e) {
    return e.str();
  }
  return "none";
}

TEST(SFopsProto, Negotiation) {
  TempDir dir;
  {
    // A scan before ClientInit and a client version of 2 are both refused as protocol errors, each
    // on a server of its own.
    Server early(dir.path());
    EXPECT_EQ(protocolError(early, Req("DirScan").str("").u8(1).u8(1).wire()),
              "Protocol error: The fops server is not initialised");
    Server old(dir.path());
    EXPECT_EQ(protocolError(old, Req("ClientInit").u8(2).wire()),
              "Protocol error: Invalid fops client version: 2");
  }
  Server s(dir.path());

  // Asked with version 9, the server answers with 4, so it caps the version at its own.
  Res init = s.one(Req("ClientInit").u8(9).wire());
  EXPECT_EQ(init.type, "ServerInit");
  EXPECT_EQ(init.u8(), 4);
  EXPECT_EQ(init.u8(), 0x5C);
  EXPECT_EQ(init.u8(), 0);
  EXPECT_FALSE(init.str().empty());  // the computer's name
  // The two strings after the computer's name are skipped here; HomeAndDesktopBeneathTheRoot
  // checks them.
  init.str();
  init.str();
  EXPECT_TRUE(init.atEnd());
  EXPECT_EQ(s.notes, std::vector<int>{1});

  // An unknown type is skipped with its fields; the next message is read normally.
  EXPECT_EQ(s.send(Req("Mystery").wire() + Req("DirScan").str("").u8(0).u8(0).wire()).size(), 1u);

  // ClientClose gets no answer, notifies 0, and afterwards requests are refused just as before
  // ClientInit.
  EXPECT_TRUE(s.send(Req("ClientClose").wire()).empty());
  EXPECT_EQ(s.notes, (std::vector<int>{1, 0}));
  EXPECT_EQ(protocolError(s, Req("GetRoot").wire()),
            "Protocol error: The fops server is not initialised");
}

TEST(SFopsProto, HomeAndDesktopBeneathTheRoot) {
  TempDir dir;
  Server inside(dir.path());
  Server outside("/nonexistent-root");
  // HOME is set after the servers are made but before ClientInit, so the home is looked up when
  // the client initialises.
  EnvVar home("HOME", dir.c_str());
  Res a = inside.one(Req("ClientInit").u8(4).wire());
  Res b = outside.one(Req("ClientInit").u8(4).wire());
  // Skips the version, two further bytes and the computer's name, leaving the home and desktop
  // strings.
  for (Res* r : {&a, &b}) {
    r->u8();
    r->u8();
    r->u8();
    r->str();
  }
  EXPECT_EQ(a.str(), "");  // the home is the root itself
  // With a root that does not exist, the home and the desktop are both sent empty.
  EXPECT_EQ(b.str(), "");
  EXPECT_EQ(b.str(), "");
}

TEST(SFopsProto, DirScanSortsFoldersFirstThenByName) {
  TempDir dir;
  dir.write("b.txt", "bb");
  dir.write("A.txt", "a");
  plat::mkDir((dir / "z").c_str());
  plat::mkDir((dir / "z/inner").c_str());
  // Names that end in a dot or a blank are left out of listings.
  dir.write("ends with dot.", "");
  dir.write("ends with blank ", "");
  plat::mkDir((dir / "folder.").c_str());
  Server s(dir.path());
  s.init();
  // The path is followed by two u8 fields; with the second set to 0 only folders come back, as
  // dirsOnly shows.
  Res r = s.one(Req("DirScan").str("").u8(1).u8(1).wire());
  EXPECT_EQ(r.type, "DirScanResult");
  DirEntries list = r.entries();
  EXPECT_EQ(r.error(), kOk);
  std::vector<std::string> names;
  for (const DirEntry& e : list)
    names.push_back(e.name.c_str());
  EXPECT_EQ(names, (std::vector<std::string>{"z", "A.txt", "b.txt"}));
  // z holds the folder inner, hence HasSubdirs; list[2] is b.txt with its two bytes.
  EXPECT_EQ(list[0].flags, uint32_t(DirEntry::Directory | DirEntry::HasSubdirs));
  EXPECT_EQ(list[2].size, 2u);

  Res dirsOnly = s.one(Req("DirScan").str("").u8(1).u8(0).wire());
  EXPECT_EQ(dirsOnly.entries().size(), 1u);
  // A missing folder gives an empty list and the error type "NotFound".
  Res missing = s.one(Req("DirScan").str("nope").u8(1).u8(1).wire());
  EXPECT_TRUE(missing.entries().empty());
  EXPECT_EQ(missing.error().second, "NotFound");
  // A path with .. is refused as BadPath before any lookup.
  Res bad = s.one(Req("DirScan").str("a/../b").u8(1).u8(1).wire());
  EXPECT_TRUE(bad.entries().empty());
  EXPECT_EQ(bad.error(), Ok("Invalid path: . or ..", "BadPath"));
}

TEST(SFopsProto, DirectoryActions) {
  TempDir dir;
  plat::mkDir((dir / "p").c_str());
  Server s(dir.path());
  s.init();
  EXPECT_EQ(s.one(Req("CreateFolder").str("p").str("New folder").wire()).error(), kOk);
  // The second create of the same name does not fail: the new folder gets the suffix (1), as the
  // next two checks show.
  EXPECT_EQ(s.one(Req("CreateFolder").str("p").str("New folder").wire()).error(), kOk);
  EXPECT_TRUE(plat::dirExists((dir / "p/New folder").c_str()));
  EXPECT_TRUE(plat::dirExists((dir / "p/New folder(1)").c_str()));
  EXPECT_EQ(s.one(Req("CreateFolder").str("p").str("a\\b").wire()).error(),
            Ok("Invalid path: element contains \\", "BadPath"));
  // Refused names and parents that a path join could not take are answered too.
  EXPECT_EQ(s.one(Req("CreateFolder").str("p").str("/x").wire()).error(),
            Ok("Invalid path: element contains /", "BadPath"));
  EXPECT_EQ(s.one(Req("CreateFolder").str("/p").str("x").wire()).error(),
            Ok("Invalid path: starts with /", "BadPath"));
  // Missing parents are made as well.
  EXPECT_EQ(s.one(Req("CreateFolder").str("q/r").str("s").wire()).error(), kOk);
  EXPECT_TRUE(plat::dirExists((dir / "q/r/s").c_str()));

  // An empty path names the served folder itself, which cannot be deleted.
  EXPECT_EQ(s.one(Req("DeleteFileOrFolder").str("").wire()).error(),
            Ok("Invalid path: empty", "BadPath"));

  dir.write("a.txt", "new");
  dir.write("b.txt", "old");
  // Renaming onto an existing file replaces it: b.txt now holds a.txt's content.
  EXPECT_EQ(s.one(Req("RenameFileOrFolder").str("a.txt").str("b.txt").wire()).error(), kOk);
  EXPECT_EQ(dir.read("b.txt"), "new");
  Res onto = s.one(Req("RenameFileOrFolder").str("b.txt").str("p").wire());
  // Renaming a file onto a folder fails with an error that starts with "fileRename(".
  EXPECT_EQ(onto.error().first.rfind("fileRename(", 0), 0u);
  plat::mkDir((dir / "empty").c_str());
  // Renaming the folder q onto an empty folder is refused, and q keeps its contents.
  EXPECT_NE(s.one(Req("RenameFileOrFolder").str("q").str("empty").wire()).error(), kOk);
  EXPECT_TRUE(plat::dirExists((dir / "q/r").c_str()));

  Res root = s.one(Req("GetRoot").wire());
  // The root's entry is a folder with subfolders (p, q and the empty folder).
  DirEntry entry = root.entry();
  EXPECT_TRUE(entry.flags & DirEntry::Directory);
  EXPECT_TRUE(entry.flags & DirEntry::HasSubdirs);
}

// A zero byte inside a name never leaves the part before it to stand for the whole, and a name
// longer than the file system takes gets the system's own error.
TEST(SFopsProto, NamesAreTakenWhole) {
  TempDir dir;
  dir.write("size1.bin", "x");
  plat::mkDir((dir / "sub").c_str());
  Server s(dir.path());
  s.init();
  // Five bytes: "nul", a zero, then "x"; served is 14 bytes, that is "size1.bin" (9), a zero and
  // "junk" (4), so its part before the zero names a real file.
  const std::string nul("nul\0x", 5);
  const std::string served("size1.bin\0junk", 14);
  const Ok badText("Invalid path: bad UTF-8", "BadPath");
  struct Case {
    const char* what;
    std::string request;
  };
  // Each of these is answered with a result that carries the BadPath error for bad UTF-8, not
  // acted on.
  const Case answered[] = {
      {"scan", Req("DirScan").str("sub/" + nul).u8(1).u8(1).wire()},
      {"create in", Req("CreateFolder").str(nul).str("x").wire()},
      {"create", Req("CreateFolder").str("sub").str(nul).wire()},
      {"delete", Req("DeleteFileOrFolder").str(served).wire()},
      {"rename from", Req("RenameFileOrFolder").str(served).str("other").wire()},
      {"rename to", Req("RenameFileOrFolder").str("size1.bin").str(served).wire()},
      {"entries", Req("ReqEntries").id(1).str("sub" + std::string(1, '\0')).wire()},
      {"upload file", Req("UploadFile").id(2).entry("f", 1).str(nul).wire()},
      {"upload folder", Req("UploadFolder").id(3).entry("F", 0).str(nul).wire()},
  };
  for (const Case& c : answered) {
    Res r = s.one(c.request);
    // Result types differ in the fields before the error, so the loop reads past the entry list,
    // id and tag as each type has them.
    if (r.type == "DirScanResult" || r.type == "ReqEntriesResult") {
      EXPECT_TRUE(r.entries().empty());
    }
    if (r.type == "ReqEntriesResult" || r.type == "CancelByReceiver") r.id();
    if (r.type == "UploadFolderResult") {
      r.id();
      r.str();
    }
    EXPECT_EQ(r.error(), badText) << c.what << " " << r.type;
  }
  // Nothing was made, moved or removed under the part before the zero.
  EXPECT_FALSE(plat::pathExists((dir / "nul").c_str()));
  EXPECT_FALSE(plat::pathExists((dir / "sub/nul").c_str()));
  // The real file size1.bin, which served's leading part names, is untouched.
  EXPECT_EQ(dir.read("size1.bin"), "x");

  // Requests the protocol does not answer for a bad path end the channel instead.
  for (const std::string& request :
       {Req("DownloadFile").id(4).str(served).wire(), Req("DownloadFolder").id(5).str(nul).wire(),
        Req("UploadFile").id(6).str(nul).u64(1).u64(0).u64(0).u64(0).u32(0).u8(0).str("").wire()}) {
    // A fresh server for each request, because each of these requests ends the channel with
    // BadPath.
    Server fresh(dir.path());
    fresh.init();
    try {
      EXPECT_TRUE(fresh.send(request).empty());
      ADD_FAILURE() << "answered";
    } catch (const BadPath& e) {
      EXPECT_STREQ(e.str(), "Invalid path: bad UTF-8");
    }
  }

  // Over the file system's limit for one name: its error, not a search for a free number.
  const std::string tooLong(300, 'n');
  for (const std::string& request :
       {Req("CreateFolder").str("sub").str(tooLong).wire(),
        Req("UploadFolder").id(7).entry(tooLong.c_str(), 0).str("").wire(),
        Req("UploadFile").id(8).entry(tooLong.c_str(), 1).str("").wire()}) {
    Res r = s.one(request);
    if (r.type == "UploadFolderResult") {
      r.id();
      r.str();
    }
    if (r.type == "CancelByReceiver") r.id();
    const Ok error = r.error();
    // System-36 is the error type for errno 36, ENAMETOOLONG on Linux, and the message carries its
    // strerror text.
    EXPECT_EQ(error.second, "System-36") << r.type;
    EXPECT_NE(error.first.find(strerror(ENAMETOOLONG)), std::string::npos) << error.first;
  }
  // A path over the limit of a whole path likewise.
  std::string deep;
  // Twenty elements of 250 bytes plus slashes make 20 × 251 = 5020 bytes, over the whole-path
  // limit of 4096 while each element stays under the 255-byte name limit.
  for (int i = 0; i < 20; ++i)
    deep += std::string(250, 'd') + "/";
  Res scan = s.one(Req("DirScan").str(deep + "x").u8(1).u8(1).wire());
  EXPECT_TRUE(scan.entries().empty());
  EXPECT_EQ(scan.error().second, "System-36");
}

TEST(SFopsProto, DeleteGoesToTheTrash) {
  TempDir dir;
  TempDir data;
  // The trash is the Trash folder under XDG_DATA_HOME, here a temporary folder, so the user's own
  // trash is never touched.
  EnvVar trash("XDG_DATA_HOME", data.c_str());
  plat::mkDirs((dir / "docs/sub").c_str());
  dir.write("docs/sub/f.txt", "x");
  Server s(dir.path());
  s.init();
  EXPECT_EQ(s.one(Req("DeleteFileOrFolder").str("docs").wire()).error(), kOk);
  EXPECT_FALSE(plat::pathExists((dir / "docs").c_str()));
  // The whole tree moves into Trash/files, and its info file records the absolute path it came
  // from.
  EXPECT_EQ(data.read("Trash/files/docs/sub/f.txt"), "x");
  std::string info = data.read("Trash/info/docs.trashinfo");
  EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + dir.path() + "/docs\nDeletionDate=", 0), 0u) << info;
  // A second item of that name gets a name of its own in the trash.
  plat::mkDir((dir / "docs").c_str());
  EXPECT_EQ(s.one(Req("DeleteFileOrFolder").str("docs").wire()).error(), kOk);
  // The trash already holds docs, so the second item gets the name docs.1.
  EXPECT_TRUE(plat::dirExists((data / "Trash/files/docs.1").c_str()));
  // Deleting a path that does not exist reports an error.
  EXPECT_NE(s.one(Req("DeleteFileOrFolder").str("gone").wire()).error(), kOk);
}

TEST(SFopsProto, LinksNeverLeadOutOfTheRoot) {
  TempDir outside;
  outside.write("secret", "s3cret");
  TempDir dir;
  dir.write("inner.txt", "in");
  // Four links: an absolute one to a file outside, a relative one climbing out, a relative one to
  // a file inside, and an absolute one to a folder outside.
  ASSERT_EQ(symlink((outside / "secret").c_str(), (dir / "abs").c_str()), 0);
  ASSERT_EQ(symlink("../../../../../../../../etc", (dir / "up").c_str()), 0);
  ASSERT_EQ(symlink("inner.txt", (dir / "near").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), (dir / "outdir").c_str()), 0);
  Server s(dir.path());
  s.init();

  Res list = s.one(Req("DirScan").str("").u8(1).u8(1).wire());
  std::vector<std::string> names;
  for (const DirEntry& e : list.entries())
    names.push_back(e.name.c_str());
  // Only the file and the link that stays inside are listed; both links that lead out are left
  // out.
  EXPECT_EQ(names, (std::vector<std::string>{"inner.txt", "near"}));

  // Downloading through each outward link fails with the BadPath for a path outside the root,
  // never with the target's content.
  for (const char* path : {"abs", "up/passwd", "outdir/secret"}) {
    Res r = s.one(Req("DownloadFile").id(1).str(path).wire());
    r.id();
    r.entry();
    EXPECT_EQ(r.error(), Ok("Path is not absolute or not within root dir", "BadPath")) << path;
  }
  EXPECT_EQ(s.one(Req("DirScan").str("outdir").u8(1).u8(1).wire()).entries().size(), 0u);
  // The link inside is followed: its size is the two bytes of inner.txt.
  Res near = s.one(Req("DownloadFile").id(2).str("near").wire());
  near.id();
  EXPECT_EQ(near.entry().size, 2u);
  EXPECT_EQ(near.error(), kOk);

  // A delete of a link removes the link, not what it points at.
  TempDir data;
  // The delete below moves the link into this temporary trash.
  EnvVar trash("XDG_DATA_HOME", data.c_str());
  EXPECT_EQ(s.one(Req("DeleteFileOrFolder").str("outdir").wire()).error(), kOk);
  EXPECT_EQ(outside.read("secret"), "s3cret");
}

TEST(SFopsProto, DownloadsOnlyRegularFiles) {
  TempDir dir;
  plat::mkDir((dir / "folder").c_str());
  // Three files of 10, 20 and 30 bytes, 60 in all, which the folder download counts.
  for (auto [name, size] : {std::pair{"a", 10}, {"b", 20}, {"c", 30}})
    dir.write(std::string("folder/") + name, std::string(size, 'x'));
  // Neither counted nor listed: a name that ends in a dot.
  dir.write("folder/unlisted.", std::string(1000, 'x'));
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  // Neither listed nor sent: a FIFO or a device in a folder being downloaded.
  ASSERT_EQ(mkfifo((dir / "folder/fifo").c_str(), 0600), 0);
  // Making a device node needs root, so that part of the test runs only as root.
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(mknod((dir / "folder/zero").c_str(), S_IFCHR | 0600, makedev(1, 5)), 0);
  }
  Server s(dir.path());
  // At version 3, download results echo the path and the tag after the id, which the reads below
  // step over.
  s.init(3);

  if (root) {
    Res zero = s.one(Req("DownloadFile").id(6).str("folder/zero").str("").wire());
    zero.id();
    zero.str();
    zero.str();
    zero.entry();
    EXPECT_EQ(zero.error().first, "Path is not a regular file");
  }

  Res folder = s.one(Req("DownloadFile").id(7).str("folder").str("tag").wire());
  EXPECT_EQ(folder.id(), 7u);
  EXPECT_EQ(folder.str(), "folder");
  EXPECT_EQ(folder.str(), "tag");
  folder.entry();
  // A folder asked for as a file is refused with an empty error type.
  EXPECT_EQ(folder.error(), Ok("Path is a directory", ""));

  Res fifo = s.one(Req("DownloadFile").id(8).str("fifo").str("").wire());
  fifo.id();
  fifo.str();
  fifo.str();
  fifo.entry();
  EXPECT_EQ(fifo.error().first, "Path is not a regular file");

  Res size = s.one(Req("DownloadFolder").id(9).str("folder").str("t3").wire());
  EXPECT_EQ(size.id(), 9u);
  // 60 is 10 + 20 + 30: the 1000-byte unlisted file and the FIFO are not counted.
  EXPECT_EQ(size.u64(), 60u);  // version 3 sends the total before the entry too
  EXPECT_EQ(size.entry().size, 60u);
  EXPECT_EQ(size.str(), "t3");
  EXPECT_EQ(size.error(), kOk);

  // The entry list comes before the id.
  Res entries = s.one(Req("ReqEntries").id(10).str("folder").str("t").wire());
  // Only a, b and c; the FIFO and the name ending in a dot are left out.
  EXPECT_EQ(entries.entries().size(), 3u);
  EXPECT_EQ(entries.id(), 10u);
  EXPECT_EQ(entries.str(), "folder");
  EXPECT_EQ(entries.str(), "t");
  EXPECT_EQ(entries.error(), kOk);

  // A path climbing out is no request to answer: it ends the channel.
  EXPECT_THROW(s.send(Req("DownloadFile").id(11).str("../x").str("").wire()), BadPath);
}

TEST(SFopsProto, FailuresNameThisSystemsCalls) {
  TempDir dir;
  Server s(dir.path());
  s.init();
  // The text of ENOENT followed by its errno number in brackets, as the failure messages end.
  const std::string gone = std::string(strerror(ENOENT)) + " (2)";
  Res file = s.one(Req("DownloadFile").id(1).str("missing").wire());
  file.id();
  file.entry();
  // The message names the failing call with the full path of the file.
  EXPECT_EQ(file.error().first, "open(" + dir.path() + "/missing): " + gone);
  Res scan = s.one(Req("DirScan").str("missing").u8(1).u8(1).wire());
  EXPECT_EQ(scan.entries().size(), 0u);
  EXPECT_EQ(scan.error().first, "opendir: " + gone);
  Res entries = s.one(Req("ReqEntries").id(2).str("missing").wire());
  entries.entries();
  entries.id();
  EXPECT_EQ(entries.error().first, "opendir: " + gone);
}

TEST(SFopsProto, UploadInWindows) {
  TempDir dir;
  Server s(dir.path());
  s.init();
  // 1572864 bytes is 1.5 MiB, that is 1048576 + 524288, so the upload needs more than one window.
  const uint64_t size = 1572864;
  std::string data(size, '\0');
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>(i * 7 + i / 1000);

  Res first = s.one(Req("UploadFile").id(5).entry("a.txt", size).str("").wire());
  EXPECT_EQ(first.type, "DataReq");
  EXPECT_EQ(first.id(), 5u);
  // The first window ends at 1048576 (1 MiB), and the data goes to a temporary name beside the
  // final one.
  EXPECT_EQ(first.u64(), 1048576u);
  EXPECT_TRUE(plat::fileExists((dir / "a.txt.tmp").c_str()));

  // A second upload of the same name writes beside it.
  Res other = s.one(Req("UploadFile").id(6).entry("a.txt", 3).str("").wire());
  other.id();
  // A three-byte file gets a window of its whole size.
  EXPECT_EQ(other.u64(), 3u);
  EXPECT_TRUE(plat::fileExists((dir / "a.txt(1).tmp").c_str()));
  // A running id is not taken again.
  Res reused = s.one(Req("UploadFile").id(6).entry("c.txt", 3).str("").wire());
  EXPECT_EQ(reused.type, "CancelByReceiver");
  EXPECT_EQ(reused.id(), 6u);

  auto chunk = [&](uint64_t id, uint64_t pos, const std::string& bytes) {
    return s.send(Req("DataChunk")
                      .id(id)
                      .u64(pos)
                      .u32(static_cast<uint32_t>(bytes.size()))
                      .bytes(bytes)
                      .wire());
  };
  // 524287 bytes are one short of half the window, so no new DataReq is sent yet.
  std::vector<std::string> out = chunk(5, 0, data.substr(0, 524287));
  EXPECT_TRUE(out.empty());
  out = chunk(5, 524287, data.substr(524287, 1));
  // The byte that reaches 524288 brings the next DataReq, ending at 524288 + 1048576 = 1572864,
  // the file's size.
  ASSERT_EQ(out.size(), 1u);
  Res second(out[0]);
  EXPECT_EQ(second.type, "DataReq");
  second.id();
  EXPECT_EQ(second.u64(), size);
  out = chunk(5, 524288, data.substr(524288));
  ASSERT_EQ(out.size(), 1u);
  // The last chunk completes the upload: the temporary file becomes a.txt with all the data.
  EXPECT_EQ(Res(out[0]).type, "Complete");
  EXPECT_EQ(dir.read("a.txt"), data);
  EXPECT_FALSE(plat::fileExists((dir / "a.txt.tmp").c_str()));

  out = chunk(6, 0, "xyz");
  EXPECT_EQ(Res(out[0]).type, "Complete");
  // The final name takes its number before the extension, a(1).txt, though the temporary name was
  // a.txt(1).tmp.
  EXPECT_EQ(dir.read("a(1).txt"), "xyz");

  // An empty file completes at once, without a window.
  EXPECT_EQ(s.one(Req("UploadFile").id(9).entry("empty", 0).str("").wire()).type, "Complete");
  EXPECT_TRUE(plat::fileExists((dir / "empty").c_str()));
  // Read-only from the viewer's attributes becomes the file's mode.
  s.one(Req("UploadFile").id(10).entry("ro", 0, DirEntry::ReadOnly).str("").wire());
  struct stat st;
  ASSERT_EQ(stat((dir / "ro").c_str(), &st), 0);
  // No write bit is left for anyone.
  EXPECT_EQ(st.st_mode & 0222, 0u);
}

TEST(SFopsProto, UploadFailures) {
  TempDir dir;
  Server s(dir.path());
  s.init();
  // A bad folder cancels the upload: the id, then the BadPath error.
  Res bad = s.one(Req("UploadFile").id(1).entry("x", 5).str("a/../b").wire());
  EXPECT_EQ(bad.type, "CancelByReceiver");
  EXPECT_EQ(bad.id(), 1u);
  EXPECT_EQ(bad.error(), Ok("Invalid path: . or ..", "BadPath"));
  Res missing = s.one(Req("UploadFile").id(2).entry("x", 5).str("nofolder").wire());
  EXPECT_EQ(missing.type, "CancelByReceiver");
  missing.id();
  // System-2 is errno 2, ENOENT, for the missing folder.
  EXPECT_EQ(missing.error().second, "System-2");

  s.one(Req("UploadFile").id(3).entry("y", 100).str("").wire());
  // The first chunk must start at 0; one at position 10 cancels with a ProtocolError and the
  // temporary file is removed.
  Res wrong = s.one(Req("DataChunk").id(3).u64(10).u32(1).bytes("z").wire());
  EXPECT_EQ(wrong.type, "CancelByReceiver");
  wrong.id();
  EXPECT_EQ(wrong.error(), Ok("Protocol error: Fops write bad position/size", "ProtocolError"));
  EXPECT_FALSE(plat::fileExists((dir / "y.tmp").c_str()));

  s.one(Req("UploadFile").id(4).entry("z", 100).str("").wire());
  EXPECT_TRUE(
      s.send(Req("CancelBySender").id(4).bytes(std::string("\x04gone\0", 6)).wire()).empty());
  EXPECT_FALSE(plat::fileExists((dir / "z.tmp").c_str()));
  // Chunks of unknown transfers are read and dropped.
  EXPECT_TRUE(s.send(Req("DataChunk").id(99).u64(0).u32(2).bytes("ab").wire()).empty());
}

TEST(SFopsProto, UploadFolder) {
  TempDir dir;
  plat::mkDir((dir / "Docs").c_str());
  Server s(dir.path());
  s.init(3);
  Res r = s.one(
      Req("UploadFolder").id(1).str("tag").entry("Docs", 0, DirEntry::Directory).str("").wire());
  EXPECT_EQ(r.id(), 1u);
  EXPECT_EQ(r.str(), "tag");
  EXPECT_STREQ(r.entry().name.c_str(), "Docs");
  // Docs already exists, so the folder made is Docs(1), and its name is sent after the echoed tag
  // and entry.
  EXPECT_EQ(r.str(), "Docs(1)");
  EXPECT_EQ(r.error(), kOk);
  EXPECT_TRUE(plat::dirExists((dir / "Docs(1)").c_str()));
}

TEST(SFopsProto, VirtualRootRefusesItsTop) {
  TempDir home;
  // With "/" as root the top is the drive list, which holds no files of its own.
  Server s("/");
  s.init();
  Res r = s.one(Req("UploadFolder").id(1).entry("D", 0).str("").wire());
  r.id();
  r.str();
  EXPECT_EQ(r.error(), Ok("Cannot access the drive list as a folder", "BadPath"));
  Res f = s.one(Req("UploadFile").id(2).entry("f", 1).str("").wire());
  EXPECT_EQ(f.type, "CancelByReceiver");
  f.id();
  EXPECT_EQ(f.error().first, "Cannot access the drive list as a folder");
  Res top = s.one(Req("DirScan").str("").u8(1).u8(1).wire());
  DirEntries drives = top.entries();
  ASSERT_FALSE(drives.empty());
  // The scan of the top lists drives, the first named "Home".
  EXPECT_STREQ(drives[0].name.c_str(), "Home");
}

TEST(FopsProto, ChunkLimit) {
  TempDir dir;
  {
    Server s(dir.path());
    s.init();
    // 4194303 bytes, one under 4 MiB, fit in a single chunk.
    s.one(Req("UploadFile").id(1).entry("big", 4194303).str("").wire());
    std::string body(4194303, 'b');
    Res r(s.send(Req("DataChunk").id(1).u64(0).u32(4194303).bytes(body).wire())[0]);
    EXPECT_EQ(r.type, "Complete");
    EXPECT_EQ(dir.read("big"), body);
    // An empty chunk is passed on.
    s.one(Req("UploadFile").id(2).entry("two", 2).str("").wire());
    // A zero-length chunk is taken without a reply.
    EXPECT_TRUE(s.send(Req("DataChunk").id(2).u64(0).u32(0).wire()).empty());
  }
  // 4194304 and larger, up to the largest u32, are refused before any body is read.
  for (uint32_t len : {4194304u, 0x80000000u, 0xffffffffu}) {
    Server s(dir.path());
    s.init();
    EXPECT_EQ(protocolError(s, Req("DataChunk").id(1).u64(0).u32(len).wire()),
              "Protocol error: Fops chunk too large");
  }
}

TEST(FopsProto, ChunkArrivingInPiecesIsDeliveredOnce) {
  // One object serves as the protocol's receiver, sender, callback and writer, recording chunks,
  // cancels and ended messages.
  struct Sink : DataReceiver, DataSender, FopsProto::Callback, FopsProto::Writer {
    void dataChunk(uint64_t id, uint64_t pos, rdr::Span b) override {
      chunks.push_back(std::to_string(id) + "@" + std::to_string(pos) + ":" +
                       std::string(reinterpret_cast<const char*>(b.data), b.length));
    }
    void cancelBySender(uint64_t, const plat::Exception&) override {}
    void dataReq(uint64_t, uint64_t) override {}
    void cancelByReceiver(uint64_t, const plat::Exception& e) override {
      errors.push_back(std::string(e.str()) + "|" + e.typeName());
    }
    DataSender* getDataSender() override { return this; }
    DataReceiver* getDataReceiver() override { return this; }
    rdr::OutStream& startMsg(const char*) override {
      if (fail) throw plat::Exception("broken");
      return out;
    }
    void endMsg() override { ++ended; }
    std::vector<std::string> chunks, errors;
    rdr::MemOutStream out;
    bool fail = false;
    int ended = 0;
  } sink;
  struct Proto : FopsProto {
    using FopsProto::FopsProto;
    // Keeps the step the protocol sets, so a message cut off mid-way resumes at the field where it
    // stopped.
    void setState(StepFn s) override {
      machine.stateFn = static_cast<rdr::StateMachine<Proto>::StateFn>(s);
    }
    bool run(rdr::InStream& in) { return machine.run(this, in, &Proto::readType); }
    // Reads the type and hands it to dispatchDataMsg, which must know every data message this test
    // sends.
    bool readType(rdr::InStream& in) {
      plat::String t = in.readShortString();
      EXPECT_TRUE(dispatchDataMsg(t.c_str()));
      return true;
    }
    rdr::StateMachine<Proto> machine;
  } proto(&sink, &sink);

  rdr::testing::FeedInStream in;
  std::string wire =
      Req("DataChunk").id(0x100000002ull).u64(77).u32(10).bytes("0123456789").wire() +
      Req("CancelByReceiver").id(1).bytes(std::string(2, '\0')).wire();
  int done = 0;
  // Feeds the wire one byte at a time; run returns true when a message completes, and the inner
  // loop stops once no further byte is at hand.
  for (char c : wire) {
    in.feed(std::string(1, c));
    while (proto.run(in)) {
      ++done;
      if (in.nUnread() == 0 && !in.check(false, 1)) break;
    }
  }
  EXPECT_EQ(done, 2);
  // The chunk arrives once and whole, though it came in byte by byte.
  EXPECT_EQ(sink.chunks, std::vector<std::string>{"4294967298@77:0123456789"});
  EXPECT_EQ(sink.errors, std::vector<std::string>{"|"});

  // After a message whose writing threw, nothing more is sent.
  sink.fail = true;
  // The writer throws, so complete fails and the protocol switches to discarding.
  EXPECT_THROW(proto.complete(1), plat::Exception);
  sink.fail = false;
  proto.dataReq(1, 10);
  EXPECT_TRUE(proto.discarding());
  // While discarding, the later dataReq sends nothing: no message ended.
  EXPECT_EQ(sink.ended, 0);
}

// A sink that keeps only the chunk positions and the last bytes.
struct Tail : DataReceiver {
  // Each chunk must start where the last ended and hold at most 1 MiB.
  void dataChunk(uint64_t, uint64_t pos, rdr::Span b) override {
    EXPECT_EQ(pos, next);
    EXPECT_LE(b.length, 1048576);
    next = pos + b.length;
    last.assign(reinterpret_cast<const char*>(b.data), b.length);
  }
  void cancelBySender(uint64_t, const plat::Exception& e) override { errors.push_back(e.str()); }
  uint64_t next = 0;
  std::string last;
  std::vector<std::string> errors;
};

// Opens the file and hands it to the sender as the file server does.
void addFile(FileSender& sender, uint64_t id, const std::string& path) {
  plat::Handle file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file.valid()) << path;
  // The version is taken from the descriptor at opening; the lambda reopens the path with O_PATH
  // to get the identity of whatever bears that name now.
  const plat::FileVersion opened(file.fd());
  sender.addFile(id, path.c_str(), std::move(file), opened, [path] {
    plat::Handle now(open(path.c_str(), O_PATH | O_CLOEXEC));
    return plat::fileIdentity(now.fd());
  });
}

TEST(FileSender, WindowsAndPositions) {
  TempDir dir;
  dir.write("f", std::string(2000, 'f'));
  Tail tail;
  FileSender sender(&tail);
  addFile(sender, 1, dir / "f");
  // Adding a second file under a running id is a ProtocolError.
  EXPECT_THROW(addFile(sender, 1, dir / "f"), plat::ProtocolError);
  // A window ending at 1000 sends exactly the first 1000 bytes.
  sender.dataReq(1, 1000);
  EXPECT_EQ(tail.next, 1000u);
  sender.dataReq(1, 1000);  // nothing new in that window
  // Repeating the same window is a bad position: the sender cancels and drops the file.
  EXPECT_EQ(tail.errors, std::vector<std::string>{"Protocol error: Fops request bad position"});
  EXPECT_EQ(sender.fileCount(), 0u);

  addFile(sender, 2, dir / "f");
  // A window ending at 3000 past the 2000-byte file also cancels.
  sender.dataReq(2, 3000);
  EXPECT_EQ(tail.errors.size(), 2u);
  // An id the sender does not have adds no error.
  sender.dataReq(3, 10);  // unknown: ignored
  EXPECT_EQ(tail.errors.size(), 2u);
}

// An editor's save while the file goes out: the receiver never gets the whole size of a file
// made of two, only the error.
TEST(FileSender, FileChangedWhileSentIsCancelled) {
  const uint64_t mib = 1048576;
  const std::string old(3 * mib, 'o');
  const struct {
    const char* what;
    std::function<void(const std::string&)> change;
  } cases[] = {
      {"untouched", nullptr},
      {"rewritten in place, same size",
       [](const std::string& p) { plat::test::rewriteInPlace(p, std::string(3 * mib, 'n')); }},
      {"rewritten in place, times put back",
       [](const std::string& p) { plat::test::rewriteKeepingTimes(p, std::string(3 * mib, 'n')); }},
      {"shrunk", [](const std::string& p) { plat::test::rewriteInPlace(p, "short"); }},
      {"grown", [&](const std::string& p) { plat::test::rewriteInPlace(p, old + "more"); }},
      {"replaced under its name",
       [&](const std::string& p) { plat::test::replaceByRename(p, old); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("f", old);
    // The file's times are made old first, so a change made during the test stands apart from its
    // state at opening.
    plat::test::ageFile(dir / "f");
    Tail tail;
    FileSender sender(&tail);
    addFile(sender, 1, dir / "f");
    // The first 1 MiB is sent before the change, so each change strikes in the middle of the send.
    sender.dataReq(1, mib);
    if (c.change) c.change(dir / "f");
    sender.dataReq(1, 2 * mib);
    sender.dataReq(1, 3 * mib);
    // An untouched file stays with the sender after its last window; a changed one is dropped.
    EXPECT_EQ(sender.fileCount(), c.change ? 0u : 1u);
    if (c.change) {
      EXPECT_EQ(tail.errors, std::vector<std::string>{"File changed while it was sent"});
      // Fewer than the 3 MiB of the old file reach the receiver, so no mix of old and new is ever
      // complete.
      EXPECT_LT(tail.next, old.size());
    } else {
      EXPECT_TRUE(tail.errors.empty());
      EXPECT_EQ(tail.next, old.size());
    }
  }
}

TEST(FileSender, FilesBeyondFourGiB) {
  TempDir dir;
  // 5ull << 30 is 5368709120 bytes; ftruncate makes the file sparse, so no disk space is used.
  const uint64_t size = 5ull << 30;
  {
    plat::Handle f(open((dir / "sparse").c_str(), O_WRONLY | O_CREAT, 0600));
    ASSERT_EQ(ftruncate(f.fd(), static_cast<off_t>(size)), 0);
  }
  Server s(dir.path());
  s.init();
  Res r = s.one(Req("DownloadFile").id(1).str("sparse").wire());
  r.id();
  EXPECT_EQ(r.entry().size, size);
  EXPECT_EQ(r.error(), kOk);
  Res list = s.one(Req("DirScan").str("").u8(0).u8(1).wire());
  // The listing's size is the full 64-bit value as well.
  EXPECT_EQ(list.entries().at(0).size, size);

  // A window past 4 GiB is a window, not a bad position (the sink stops after one chunk).
  struct Stop : Tail {
    void dataChunk(uint64_t id, uint64_t pos, rdr::Span b) override {
      Tail::dataChunk(id, pos, b);
      throw plat::Exception("enough");
    }
  } stop;
  FileSender sender(&stop);
  addFile(sender, 1, dir / "sparse");
  // The window is the whole size; the receiver's throw after the first 1 MiB chunk is turned into
  // a cancel carrying its message.
  sender.dataReq(1, size);
  EXPECT_EQ(stop.next, 1048576u);
  EXPECT_EQ(stop.errors, std::vector<std::string>{"enough"});
}

}  // namespace
}  // namespace fops
