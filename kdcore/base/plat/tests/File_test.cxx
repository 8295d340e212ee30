/*
 * Tests the file layer on POSIX. The areas are existence, size and time queries; descriptor and
 * stdio helpers; opening regular files only; renaming and removing a temporary file only while it
 * is still the program's own; StdioFile modes and reading; and AtomicFileWriter's
 * replace-on-commit. The rest are folder creation with exact modes and owners, recursive removal,
 * listing and searching, unique names, shellFileOp copying and moving, and FileVersion noticing
 * changes made under a reader. Setup and checks use iostreams and raw system calls, not the
 * functions under test. Umask objects show that modes are set explicitly rather than taken from
 * the process mask.
 */
#include <plat/File.h>
#include <plat/FileAt.h>
#include <plat/FileVersion.h>
#include <plat/Handle.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <plat/AtomicFileWriter.h>
#include <plat/DirIterator.h>
#include <plat/Exception.h>
#include <plat/StdioFile.h>
#include <plat/time.h>

#include <plat/tests/FileChanges.h>
#include <plat/tests/Skip.h>
#include <plat/tests/TempDir.h>

using plat::test::TempDir;

namespace {

// Replaces the whole file in binary. A failed write fails the test, but the ASSERT only returns
// from this helper.
void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  ASSERT_TRUE(out.good()) << path;
}

// The file's bytes, or an empty string if it cannot be opened.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Uses lstat, so a symlink reports its own mode. Gives the permission and special bits, or -1 when
// nothing is at the path.
int modeOf(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return -1;
  return st.st_mode & 07777;
}

bool isSymlink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Sets the process umask for one test.
class Umask {
 public:
  // umask returns the previous mask, which the destructor puts back so later tests run with the
  // old one.
  explicit Umask(mode_t mask) : old_(umask(mask)) {}
  ~Umask() { umask(old_); }

 private:
  mode_t old_;
};

// Runs f and returns the message of an E it throws, or "<no exception>". Exceptions of other types
// pass through to the test.
template <typename E, typename F>
std::string messageOf(F f) {
  try {
    f();
  } catch (const E& e) {
    return e.str();
  }
  return "<no exception>";
}

}  // namespace

TEST(File, ExistenceSizeAndTime) {
  TempDir dir;
  std::string file = dir / "f";
  writeFile(file, std::string(1234, 'x'));
  EXPECT_TRUE(plat::fileExists(file.c_str()));
  EXPECT_EQ(plat::fileGetSize(file.c_str()), 1234);
  // A folder's size is given as 0, not as an error.
  EXPECT_EQ(plat::fileGetSize(dir.c_str()), 0);
  EXPECT_TRUE(plat::dirExists(dir.c_str()));
  EXPECT_FALSE(plat::dirExists(file.c_str()));

  // Missing, under a missing folder, or under a file: simply absent.
  EXPECT_FALSE(plat::fileExists((dir / "missing").c_str()));
  // A missing parent folder, or a file where a folder should be, counts as absent rather than as
  // an error.
  EXPECT_FALSE(plat::fileExists((dir / "missing/x").c_str()));
  EXPECT_FALSE(plat::fileExists((file + "/x").c_str()));
  // Any other failure throws with the function's name and the path.
  std::string tooLong = dir / std::string(300, 'n');
  EXPECT_EQ(messageOf<plat::SystemException>([&] {
              plat::fileExists(tooLong.c_str());
            }).rfind("fileExists(" + dir / "nnn", 0),
            0u);
  EXPECT_THROW(plat::fileGetSize((dir / "missing").c_str()), plat::SystemException);

  // A dangling symlink is something at that path, but not a folder.
  std::string link = dir / "dangling";
  ASSERT_EQ(symlink("nowhere", link.c_str()), 0);
  // The dangling link exists as a path but does not count as a folder.
  EXPECT_TRUE(plat::pathExists(link.c_str()));
  EXPECT_FALSE(plat::dirExists(link.c_str()));

  // 2024-03-02 13:05:09.5 UTC
  struct timespec times[2] = {{1709384709, 500000000}, {1709384709, 500000000}};
  // Both times are set to a whole second plus 500000000 ns.
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  // The half second adds 5000000 ticks, so one tick is 100 ns: 500000000 / 5000000 = 100.
  EXPECT_EQ(plat::fileGetTime(file.c_str()), plat::unixToTicks(1709384709) + 5000000);
}

TEST(File, DescriptorsAndStreams) {
  TempDir dir;
  Umask mask(0);
  std::string path = dir / "data";
  // Even under umask 0 the file is created as 0600 and with close-on-exec.
  int fd = plat::fileOpenFd(path.c_str(), O_RDWR | O_CREAT);
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  close(fd);
  EXPECT_EQ(modeOf(path), 0600);  // private by default, whatever the umask
  EXPECT_THROW(plat::fileOpenFd((dir / "no/such").c_str(), O_RDONLY), plat::SystemException);

  // Unlike fileOpenFd, fileOpen returns nullptr for a missing file instead of throwing.
  FILE* f = plat::fileOpen(path.c_str(), O_RDWR, "r+");
  ASSERT_NE(f, nullptr);
  fputs("0123456789", f);
  plat::fileSeek(f, 4, SEEK_SET);
  fputs("ab", f);  // still buffered when the file is cut
  // "ab" is still in the stream's buffer. The content read back shows it reached the file before
  // the cut to 8, and the position stays at 6 (4 + 2).
  plat::fileTruncate(f, 8);
  EXPECT_EQ(plat::fileTell(f), 6);
  // fileSize does not move the stream position.
  EXPECT_EQ(plat::fileSize(f), 8);
  EXPECT_EQ(plat::fileTell(f), 6);

  plat::fileSeek(f, 0, SEEK_SET);
  char buf[32];
  // fileRead returns the 8 bytes available out of the 32 asked for. A further read at the end
  // throws EndOfStream instead of returning 0.
  EXPECT_EQ(plat::fileRead(f, buf, sizeof buf), 8);
  EXPECT_EQ(std::string(buf, 8), "0123ab67");
  EXPECT_EQ(messageOf<plat::EndOfStream>([&] { plat::fileRead(f, buf, sizeof buf); }),
            "End of file");
  fclose(f);
  EXPECT_EQ(plat::fileOpen((dir / "missing").c_str(), O_RDONLY, "r"), nullptr);
}

TEST(File, OpensRegularFilesOnly) {
  // Nothing is waited on: a FIFO that no one writes to and a device are refused at once.
  TempDir dir;
  const std::string file = dir / "file", fifo = dir / "fifo", link = dir / "link";
  writeFile(file, "data");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  // Each case gives a path, whether a symlink may be followed, and the errno expected, with 0
  // meaning the open succeeds.
  struct Case {
    std::string path;
    bool follow;
    int error;  // 0: opened
  } cases[] = {
      {file, false, 0},
      {fifo, false, ENXIO},
      {fifo, true, ENXIO},
      {"/dev/null", true, ENXIO},
      {dir.path(), false, EISDIR},
      {link, false, ELOOP},
      {link, true, 0},
      {dir / "missing", true, ENOENT},
  };
  for (const Case& c : cases) {
    errno = 0;
    // Failure is reported as -1 with errno set, not by an exception.
    const int fd = plat::tryOpenRegularFile(c.path.c_str(), c.follow);
    if (c.error != 0) {
      EXPECT_EQ(fd, -1) << c.path;
      EXPECT_EQ(errno, c.error) << c.path;
      continue;
    }
    ASSERT_GE(fd, 0) << c.path << ": " << strerror(errno);
    // Reads block as usual, and the descriptor does not outlive an exec.
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    char buf[8];
    // The file holds "data", so 4 bytes come back.
    EXPECT_EQ(read(fd, buf, sizeof buf), 4);
    close(fd);
  }
  // Whatever reads through a stdio stream is held to the same.
  EXPECT_THROW(plat::StdioFile(fifo.c_str(), plat::StdioFile::Read, 0), plat::SystemException);
}

// The program's file is renamed away and something else takes its name. Rename and remove by name
// must then both fail and leave that other node as it was, because the name no longer refers to
// the identity recorded when the file was created.
TEST(File, OnlyTheProgramsOwnTemporaryFileIsRenamedOrRemoved) {
  TempDir dir;
  // An O_PATH handle of the folder, against which the names below are resolved.
  plat::Handle folder(open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const std::string tmp = dir / "f.part";
  // What may take the temporary file's name while the program writes it.
  const std::function<void()> swaps[] = {
      [&] { ASSERT_EQ(mkfifo(tmp.c_str(), 0600), 0); },
      [&] { ASSERT_EQ(symlink((dir / "target").c_str(), tmp.c_str()), 0); },
      [&] { writeFile(tmp, "someone else's"); },
  };
  for (const auto& swap : swaps) {
    plat::Handle own(open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(own.valid());
    // The identity is taken from the open descriptor before the name is reused.
    const plat::FileIdentity id = plat::fileIdentity(own.fd());
    ASSERT_EQ(rename(tmp.c_str(), (dir / "moved").c_str()), 0);
    swap();
    struct stat before;
    ASSERT_EQ(lstat(tmp.c_str(), &before), 0);
    // Rename fails with ENOENT and creates no "f". Remove fails with EEXIST.
    EXPECT_FALSE(plat::tryRenameOwnFileAt(folder.fd(), "f.part", "f", id));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(plat::tryRemoveOwnFileAt(folder.fd(), "f.part", id));
    EXPECT_EQ(errno, EEXIST);
    struct stat after;
    ASSERT_EQ(lstat(tmp.c_str(), &after), 0);
    // The same inode is still there, so nothing replaced or removed the stranger.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_FALSE(plat::pathExists((dir / "f").c_str()));
    // Clears both names so the next iteration's O_EXCL create succeeds.
    unlink(tmp.c_str());
    unlink((dir / "moved").c_str());
  }

  // Its own file: renamed, but never over what is there; removed; gone counts as removed.
  plat::Handle own(open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  const plat::FileIdentity id = plat::fileIdentity(own.fd());
  ASSERT_EQ(mkfifo((dir / "taken").c_str(), 0600), 0);
  // The program's own file is never renamed over something already there, here a FIFO, and errno
  // is EEXIST.
  EXPECT_FALSE(plat::tryRenameOwnFileAt(folder.fd(), "f.part", "taken", id));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_TRUE(plat::tryRenameOwnFileAt(folder.fd(), "f.part", "f", id));
  EXPECT_TRUE(plat::tryRemoveOwnFileAt(folder.fd(), "f", id));
  EXPECT_FALSE(plat::pathExists((dir / "f").c_str()));
  // Removing it a second time, when it is already gone, still counts as success.
  EXPECT_TRUE(plat::tryRemoveOwnFileAt(folder.fd(), "f", id));
}

TEST(File, RenameReplacesAndRemoveReports) {
  TempDir dir;
  std::string a = dir / "a", b = dir / "b";
  writeFile(a, "new");
  writeFile(b, "old");
  // fileRename replaces an existing target.
  plat::fileRename(a.c_str(), b.c_str());
  EXPECT_EQ(readFile(b), "new");
  EXPECT_FALSE(plat::pathExists(a.c_str()));
  // A failed rename throws with a message starting "fileRename(from,to)".
  EXPECT_EQ(messageOf<plat::SystemException>([&] {
              plat::fileRename(a.c_str(), b.c_str());
            }).rfind("fileRename(" + a + "," + b + ")", 0),
            0u);
  // tryFileRemove reports failure through its result and errno, while fileRemove throws.
  EXPECT_FALSE(plat::tryFileRemove(a.c_str()));
  EXPECT_EQ(errno, ENOENT);
  plat::fileRemove(b.c_str());
  EXPECT_THROW(plat::fileRemove(b.c_str()), plat::SystemException);
}

TEST(StdioFile, OpenModes) {
  TempDir dir;
  Umask mask(0);
  std::string path = dir / "f";

  // Write creates the file as 0600 under umask 0. Append then adds to it instead of truncating.
  plat::StdioFile out(path.c_str(), plat::StdioFile::Write, 0);
  fputs("one\n", out.get());
  out.close();
  EXPECT_EQ(modeOf(path), 0600);
  out.open(path.c_str(), plat::StdioFile::Write, plat::StdioFile::Append);
  fputs("two\n", out.get());
  out.close();
  EXPECT_EQ(readFile(path), "one\ntwo\n");

  // Private also tightens a file that exists already.
  chmod(path.c_str(), 0644);
  // Private chmods an existing 0644 file down to 0600. Truncate empties the file on open.
  plat::StdioFile rw(path.c_str(), plat::StdioFile::ReadWrite, plat::StdioFile::Private);
  EXPECT_EQ(modeOf(path), 0600);
  rw.open(path.c_str(), plat::StdioFile::ReadWrite, plat::StdioFile::Truncate);
  rw.close();
  EXPECT_EQ(readFile(path), "");

  std::string missing = dir / "missing";
  // With Quiet a failed open leaves the object closed and throws nothing.
  plat::StdioFile quiet(missing.c_str(), plat::StdioFile::ReadWrite, plat::StdioFile::Quiet);
  EXPECT_FALSE(quiet.isOpen());
  EXPECT_EQ(messageOf<plat::SystemException>([&] {
              plat::StdioFile f(missing.c_str(), plat::StdioFile::Read, 0);
            }).rfind("Error opening \"" + missing + "\"", 0),
            0u);
  // Create makes the missing file in ReadWrite mode, where plain Read threw.
  plat::StdioFile create(missing.c_str(), plat::StdioFile::ReadWrite, plat::StdioFile::Create);
  EXPECT_TRUE(create.isOpen());

  plat::StdioFile std;
  // "-" means the standard streams: ReadWrite is refused, and Write gives stdout.
  EXPECT_EQ(messageOf<plat::Exception>([&] { std.open("-", plat::StdioFile::ReadWrite, 0); }),
            "Invalid mode for stdin/stdout");
  std.open("-", plat::StdioFile::Write, 0);
  EXPECT_EQ(std.get(), stdout);
  // close does not close stdout, because the object does not own it.
  std.close();  // not owned: stdout stays open
  EXPECT_NE(fcntl(STDOUT_FILENO, F_GETFD), -1);
}

TEST(StdioFile, ReadAll) {
  TempDir dir;
  std::string path = dir / "f";
  writeFile(path, "");
  plat::StdioFile empty(path.c_str(), plat::StdioFile::Read, 0);
  // An empty file throws StdlibException instead of returning an empty buffer.
  EXPECT_EQ(messageOf<plat::StdlibException>([&] {
              empty.readAll(100);
            }).rfind("Reading from file failed", 0),
            0u);

  std::string content;
  for (int i = 0; i < 2000; i++)
    content += char('a' + i % 26);
  writeFile(path, content);
  plat::StdioFile big(path.c_str(), plat::StdioFile::Read, 0);
  // 2000 bytes exceed a limit of 1025 and throw with both numbers. A limit of exactly 2000
  // succeeds, so the limit is inclusive.
  EXPECT_EQ(messageOf<plat::Exception>([&] { big.readAll(1025); }),
            "Error: file is too large (2000 > 1025)");
  plat::MBuf<unsigned char> all = big.readAll(2000);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(all.buf), all.size), content);

  // Fewer bytes than the size promised (here: reading from the middle) give exactly those.
  plat::StdioFile part(path.c_str(), plat::StdioFile::Read, 0);
  plat::fileSeek(part.get(), 1500, SEEK_SET);
  // From position 1500 only 500 bytes remain, and the buffer's size is exactly those 500.
  plat::MBuf<unsigned char> rest = part.readAll(2000);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rest.buf), rest.size), content.substr(1500));
}

TEST(StdioFile, ReadLine) {
  TempDir dir;
  std::string path = dir / "lines";
  // Lines around the size of the read chunk, an empty line, CR LF, invalid UTF-8 and a last
  // line without LF.
  std::string l4095(4095, 'a'), l4096(4096, 'b'), l4097(4097, 'c'), l10k(10000, 'd');
  // Lines just under, at and over 4096 bytes, one of 10000, an empty line, CR LF, an invalid byte,
  // and a last line with no LF.
  writeFile(path, l4095 + "\n" + l4096 + "\n" + l4097 + "\n\nwin\r\n\xff!\n" + l10k + "\nlast");
  const char* expected[] = {l4095.c_str(), l4096.c_str(),   l4097.c_str(), "",
                            "win\r",       "\xef\xbf\xbd!", l10k.c_str(),  "last"};

  plat::StdioFile f(path.c_str(), plat::StdioFile::Read, 0);
  // Starting from "stale" shows that each read replaces the line instead of appending to it.
  plat::DString line("stale");
  for (const char* want : expected) {
    ASSERT_TRUE(f.readLine(line));
    EXPECT_STREQ(line.c_str(), want);
  }
  // At the end readLine returns false and leaves the line empty.
  EXPECT_FALSE(f.readLine(line));
  EXPECT_TRUE(line.empty());
}

TEST(AtomicFileWriter, CommitReplacesAndFailuresKeepTheOldFile) {
  TempDir dir;
  std::string path = dir / "state";
  writeFile(path, "old");

  {  // an exception between writing and commit
    // Destroyed without commit, the writer removes its ".tmp" and leaves the target alone.
    plat::AtomicFileWriter w(path.c_str());
    fputs("half-written", w.get());
  }
  EXPECT_EQ(readFile(path), "old");
  EXPECT_FALSE(plat::pathExists((path + ".tmp").c_str()));

  // A crash between writing and commit: the old file is still whole.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    plat::AtomicFileWriter w(path.c_str());
    fputs("never committed", w.get());
    fflush(w.get());
    // _exit skips destructors, as a crash would, so the writer cannot clean up. The old file must
    // still be whole.
    _exit(0);
  }
  int status;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(readFile(path), "old");

  {
    plat::AtomicFileWriter w(path.c_str());
    fputs("new", w.get());
    // Commit replaces the target, which ends up as 0600 and with no ".tmp" left behind.
    w.commit();
  }
  EXPECT_EQ(readFile(path), "new");
  EXPECT_EQ(modeOf(path), 0600);
  EXPECT_FALSE(plat::pathExists((path + ".tmp").c_str()));

  // A commit that cannot rename leaves the target as it was and no temporary file.
  std::string blocked = dir / "blocked";
  ASSERT_TRUE(plat::mkDir(blocked.c_str()));
  writeFile(blocked + "/keep", "k");
  {
    // The target is a folder, so the rename in commit fails and throws. The folder's content
    // survives and the temporary file is removed.
    plat::AtomicFileWriter w(blocked.c_str());
    fputs("x", w.get());
    EXPECT_THROW(w.commit(), plat::SystemException);
  }
  EXPECT_EQ(readFile(blocked + "/keep"), "k");
  EXPECT_FALSE(plat::pathExists((blocked + ".tmp").c_str()));
}

// Only a regular file is replaced, and only a temporary file the writer made is written to or
// removed: a FIFO, a device or a link in either place stays as it is.
TEST(AtomicFileWriter, LeavesWhatIsNoRegularFileAlone) {
  TempDir dir;
  const std::string target = dir / "values.conf";
  const std::string tmp = target + ".tmp";
  // Removes a folder non-recursively, or else unlinks the node.
  auto removeNode = [](const std::string& p) {
    if (!plat::tryRmDir(p.c_str(), false)) unlink(p.c_str());
  };
  struct Node {
    const char* what;
    std::function<void(const std::string&)> make;
  };
  const Node nodes[] = {
      {"fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"link", [&](const std::string& p) { ASSERT_EQ(symlink("/dev/null", p.c_str()), 0); }},
      {"folder", [](const std::string& p) { ASSERT_TRUE(plat::mkDir(p.c_str())); }},
  };
  for (const Node& node : nodes) {
    SCOPED_TRACE(node.what);
    // With a FIFO, a link or a folder at the target, commit throws, the temporary file is removed
    // and the target node stays as it was.
    node.make(target);
    {
      plat::AtomicFileWriter w(target.c_str());
      fputs("new", w.get());
      EXPECT_THROW(w.commit(), plat::SystemException);
    }
    EXPECT_FALSE(plat::pathExists(tmp.c_str()));
    struct stat st;
    ASSERT_EQ(lstat(target.c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode));
    removeNode(target);

    // With such a node at the ".tmp" name, the writer refuses in its constructor and leaves the
    // node there.
    node.make(tmp);
    EXPECT_THROW(plat::AtomicFileWriter w(target.c_str()), plat::SystemException);
    ASSERT_EQ(lstat(tmp.c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode));
    removeNode(tmp);
  }

  // What an interrupted save of this user's left is taken over.
  writeFile(tmp, "half");
  {
    plat::AtomicFileWriter w(target.c_str());
    fputs("whole", w.get());
    w.commit();
  }
  EXPECT_EQ(readFile(target), "whole");
  EXPECT_FALSE(plat::pathExists(tmp.c_str()));
}

TEST(AtomicFileWriter, ReadersNeverSeeAMissingOrPartialFile) {
  TempDir dir;
  std::string path = dir / "state";
  std::string a(5000, 'a'), b(7000, 'b');
  writeFile(path, a);
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  // Reads the file over and over while the main thread commits. A missing file would read as ""
  // and a partial one as a prefix, and both are counted as bad.
  std::thread reader([&] {
    while (!done) {
      std::ifstream in(path, std::ios::binary);
      std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (s != a && s != b) bad++;
    }
  });
  for (int i = 0; i < 100; i++) {
    plat::AtomicFileWriter w(path.c_str());
    // Alternates between 5000 'a' and 7000 'b', so every commit changes both size and content.
    fputs((i % 2 ? a : b).c_str(), w.get());
    w.commit();
  }
  done = true;
  reader.join();
  EXPECT_EQ(bad, 0);
}

TEST(Directories, MkDirAndMkDirs) {
  TempDir dir;
  Umask mask(022);
  std::string deep = dir / "a/b/c";
  // mkDirs makes every missing level as 0700 despite umask 022. It returns false when the folder
  // already exists, as mkDir does.
  EXPECT_TRUE(plat::mkDirs(deep.c_str()));
  EXPECT_TRUE(plat::dirExists(deep.c_str()));
  EXPECT_EQ(modeOf(dir / "a"), 0700);
  EXPECT_FALSE(plat::mkDirs(deep.c_str()));
  EXPECT_FALSE(plat::mkDir(deep.c_str()));

  std::string file = dir / "file";
  writeFile(file, "x");
  // mkDir on a path taken by a file throws with a message starting "mkDir(path)". mkDirs through a
  // file throws too.
  EXPECT_EQ(messageOf<plat::SystemException>([&] {
              plat::mkDir(file.c_str());
            }).rfind("mkDir(" + file + ")", 0),
            0u);
  EXPECT_THROW(plat::mkDirs((file + "/sub").c_str()), plat::SystemException);

  // With both flags an existing folder is restricted to the user.
  std::string shared = dir / "shared";
  // With both flags false the umask applies: 0777 & ~022 gives 0755. Both true restricts an
  // existing folder to 0700 and returns false because nothing was created.
  ASSERT_TRUE(plat::mkDir(shared.c_str(), false, false));
  EXPECT_EQ(modeOf(shared), 0755);
  EXPECT_FALSE(plat::mkDir(shared.c_str(), true, true));
  EXPECT_EQ(modeOf(shared), 0700);
}

TEST(Directories, MkDirWithSecurity) {
  TempDir dir;
  Umask mask(077);
  std::string path = dir / "secure";

  // The mode is exactly the 0750 asked for even under umask 077. An existing folder is chmodded to
  // the requested mode, and the result is false.
  EXPECT_TRUE(plat::mkDirWithSecurity(path.c_str(), 0750, geteuid()));
  EXPECT_EQ(modeOf(path), 0750);  // exactly as asked, whatever the umask
  chmod(path.c_str(), 0777);
  EXPECT_FALSE(plat::mkDirWithSecurity(path.c_str(), 0700, geteuid()));
  EXPECT_EQ(modeOf(path), 0700);

  // A symlink is moved aside and its target left alone.
  std::string target = dir / "target";
  ASSERT_TRUE(plat::mkDir(target.c_str(), false, false));
  chmod(target.c_str(), 0755);
  std::string link = dir / "link";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  // A symlink at the name is renamed to name + ".bad" and a real folder made in its place. The
  // link's target keeps 0755.
  EXPECT_TRUE(plat::mkDirWithSecurity(link.c_str(), 0700, plat::kAnyOwner));
  EXPECT_EQ(modeOf(target), 0755);
  EXPECT_TRUE(isSymlink(link + ".bad"));
  EXPECT_EQ(modeOf(link), 0700);

  // So is a file.
  std::string file = dir / "file";
  writeFile(file, "x");
  // A file at the name is moved to ".bad" with its content, and a folder takes the name.
  EXPECT_TRUE(plat::mkDirWithSecurity(file.c_str(), 0700, plat::kAnyOwner));
  EXPECT_TRUE(plat::dirExists(file.c_str()));
  EXPECT_EQ(readFile(file + ".bad"), "x");

  // Only root can give the folder to another owner, so this part runs only as root.
  if (geteuid() == 0) {
    // A folder of another owner is not trusted: it goes aside, with its content.
    std::string foreign = dir / "foreign";
    ASSERT_TRUE(plat::mkDir(foreign.c_str()));
    writeFile(foreign + "/planted", "p");
    ASSERT_EQ(chown(foreign.c_str(), 12345, 12345), 0);
    // A folder owned by someone else is moved aside with its content. The new folder belongs to
    // root with mode 0700.
    EXPECT_TRUE(plat::mkDirSecure(foreign.c_str()));
    struct stat st;
    ASSERT_EQ(stat(foreign.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_FALSE(plat::pathExists((foreign + "/planted").c_str()));
    EXPECT_EQ(readFile(foreign + ".bad/planted"), "p");
  }
}

TEST(Directories, RestrictFileToUser) {
  TempDir dir;
  std::string file = dir / "f";
  writeFile(file, "x");
  chmod(file.c_str(), 0666);
  // By path, with -1 as descriptor, a file becomes 0600.
  plat::restrictFileToUser(-1, file.c_str());
  EXPECT_EQ(modeOf(file), 0600);

  std::string sub = dir / "d";
  ASSERT_TRUE(plat::mkDir(sub.c_str(), false, false));
  int fd = open(sub.c_str(), O_RDONLY | O_DIRECTORY);
  // By descriptor, with a nullptr path, a folder becomes 0700, keeping the search bit that folders
  // need.
  plat::restrictFileToUser(fd, nullptr);
  close(fd);
  EXPECT_EQ(modeOf(sub), 0700);

  // A symlink is refused, not followed.
  chmod(file.c_str(), 0644);
  std::string link = dir / "link";
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  // A symlink path throws and its target's 0644 stays.
  EXPECT_THROW(plat::restrictFileToUser(-1, link.c_str()), plat::SystemException);
  EXPECT_EQ(modeOf(file), 0644);
}

TEST(Directories, RecursiveRemovalStaysInsideTheTree) {
  TempDir dir;
  std::string outside = dir / "outside";
  ASSERT_TRUE(plat::mkDir(outside.c_str()));
  writeFile(outside + "/precious", "p");

  std::string tree = dir / "tree";
  ASSERT_TRUE(plat::mkDirs((tree + "/a/b").c_str()));
  writeFile(tree + "/a/b/f", "x");
  writeFile(tree + "/g", "y");
  ASSERT_EQ(symlink(outside.c_str(), (tree + "/a/link").c_str()), 0);

  // Non-recursive removal of a non-empty tree fails with ENOTEMPTY.
  EXPECT_FALSE(plat::tryRmDir(tree.c_str(), false));
  EXPECT_EQ(errno, ENOTEMPTY);
  // Recursive removal deletes the link itself without descending into the folder it points to, so
  // outside keeps its file.
  plat::rmDir(tree.c_str(), true);
  EXPECT_FALSE(plat::pathExists(tree.c_str()));
  EXPECT_EQ(readFile(outside + "/precious"), "p");
  // Removing a tree that is gone throws.
  EXPECT_THROW(plat::rmDir(tree.c_str(), true), plat::SystemException);
}

TEST(Directories, Listing) {
  TempDir dir;
  writeFile(dir / "a.txt", "");
  writeFile(dir / ".hidden.txt", "");
  writeFile(dir / "b.log", "");
  ASSERT_TRUE(plat::mkDir((dir / "sub.txt").c_str()));
  ASSERT_EQ(symlink(dir.c_str(), (dir / "loop.txt").c_str()), 0);

  std::set<std::string> names, dirs;
  // The pattern matches hidden names as well. The last argument makes a missing folder throw
  // instead of listing nothing.
  plat::DirIterator it(dir.c_str(), "*.txt", true);
  while (const char* name = it.next()) {
    names.insert(name);
    EXPECT_EQ(it.path(), dir / name);
    // The symlink to dir is listed but not reported as a folder, so a walk through this iterator
    // does not loop.
    if (it.isDirectory()) dirs.insert(name);
  }
  EXPECT_EQ(names, (std::set<std::string>{"a.txt", ".hidden.txt", "sub.txt", "loop.txt"}));
  EXPECT_EQ(dirs, std::set<std::string>{"sub.txt"});

  plat::DirIterator missing((dir / "missing").c_str(), "*", false);
  EXPECT_EQ(missing.next(), nullptr);
  EXPECT_THROW(plat::DirIterator((dir / "missing").c_str(), "*", true), plat::SystemException);
}

TEST(Directories, FindFiles) {
  TempDir dir;
  ASSERT_TRUE(plat::mkDirs((dir / "one/deep").c_str()));
  ASSERT_TRUE(plat::mkDir((dir / "two").c_str()));
  writeFile(dir / "two/x", "");
  writeFile(dir / "one/deep/x", "");

  std::vector<plat::String> dirs{plat::String((dir / "none").c_str()),
                                 plat::String((dir / "two/").c_str()),
                                 plat::String((dir / "one/deep").c_str())};
  // Folders are tried in order: the missing one is skipped, and the trailing slash gives no
  // doubled separator. No match gives a null String.
  EXPECT_EQ(plat::findFileInDirs(dirs, "x"), (dir / "two/x").c_str());
  EXPECT_TRUE(plat::findFileInDirs(dirs, "y").isNull());

  plat::String found = plat::findFileRecursive(dir.c_str(), "x");
  // Either match is accepted, since which one is found first is not fixed.
  EXPECT_TRUE(found == (dir / "one/deep/x").c_str() || found == (dir / "two/x").c_str());
  EXPECT_TRUE(plat::findFileRecursive(dir.c_str(), "nothing").isNull());
  // A missing root gives a null String instead of throwing.
  EXPECT_TRUE(plat::findFileRecursive((dir / "missing").c_str(), "x").isNull());
}

TEST(Directories, UniqueFileName) {
  TempDir dir;
  writeFile(dir / "x.txt", "");
  writeFile(dir / "x(1).txt", "");
  // x.txt and x(1).txt are taken, so the first free number is 2. A free name comes back unchanged.
  EXPECT_EQ(plat::uniqueFileName(dir.c_str(), "x.txt", "(", ")", 99), (dir / "x(2).txt").c_str());
  EXPECT_EQ(plat::uniqueFileName(dir.c_str(), "new.txt", "(", ")", 99), (dir / "new.txt").c_str());

  writeFile(dir / "plain", "");
  // A name without a dot gets the suffix at its end.
  EXPECT_EQ(plat::uniqueFileName(dir.c_str(), "plain", "(", ")", 99), (dir / "plain(1)").c_str());
  // The last dot splits: "a.tar" and ".gz".
  writeFile(dir / "a.tar.gz", "");
  EXPECT_EQ(plat::uniqueFileName(dir.c_str(), "a.tar.gz", "(", ")", 99),
            (dir / "a.tar(1).gz").c_str());
  // A name from outside cannot reach another folder.
  EXPECT_EQ(plat::uniqueFileName(dir.c_str(), "../evil", "(", ")", 99), (dir / "..-evil").c_str());
  // A dangling symlink takes its name.
  ASSERT_EQ(symlink("nowhere", (dir / "link").c_str()), 0);
  // A dangling symlink still occupies its name.
  EXPECT_EQ(plat::uniqueFileName(dir.c_str(), "link", "(", ")", 99), (dir / "link(1)").c_str());

  writeFile(dir / "full.txt", "");
  for (int i = 1; i <= 99; i++)
    writeFile(dir / ("full(" + std::to_string(i) + ").txt"), "");
  // With the name and all 99 numbered forms taken, it throws instead of going past the limit.
  EXPECT_EQ(messageOf<plat::Exception>(
                [&] { plat::uniqueFileName(dir.c_str(), "full.txt", "(", ")", 99); }),
            "Too many files with same name");
}

namespace {

// A small tree with a nested folder, a symlink and modes to keep.
void makeTree(const std::string& root) {
  // A nested file with mode 0640 and a relative symlink, so copies can be checked for content,
  // mode and links kept as links.
  ASSERT_TRUE(plat::mkDirs((root + "/sub").c_str()));
  writeFile(root + "/top.txt", "top");
  writeFile(root + "/sub/inner.bin", std::string(300000, '\x5a'));
  chmod((root + "/sub/inner.bin").c_str(), 0640);
  ASSERT_EQ(symlink("top.txt", (root + "/link").c_str()), 0);
}

void expectTree(const std::string& root) {
  EXPECT_EQ(readFile(root + "/top.txt"), "top");
  EXPECT_EQ(readFile(root + "/sub/inner.bin"), std::string(300000, '\x5a'));
  EXPECT_EQ(modeOf(root + "/sub/inner.bin"), 0640);
  // readlink does not terminate the text, so the zeroed buffer and the size minus one leave a
  // terminator.
  char target[64] = {};
  EXPECT_GT(readlink((root + "/link").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "top.txt");
}

}  // namespace

TEST(ShellFileOp, CopyMoveRenameDelete) {
  TempDir dir;
  std::string src = dir / "src";
  makeTree(src);

  // Into an existing folder, or to a new name with missing folders made.
  ASSERT_TRUE(plat::mkDir((dir / "into").c_str()));
  // Copying into an existing folder puts the source inside it as into/src.
  plat::shellFileOp(src.c_str(), (dir / "into").c_str(), plat::FileOpCopy);
  expectTree(dir / "into/src");
  // Copying to a missing path makes that path the copy and creates its missing parents.
  plat::shellFileOp(src.c_str(), (dir / "new/name").c_str(), plat::FileOpCopy);
  expectTree(dir / "new/name");

  // Copying over existing files replaces them.
  writeFile(dir / "new/name/top.txt", "changed");
  // new/name now exists, so this copy lands inside it as new/name/src. The changed top.txt is put
  // back by the file-to-file copy after it.
  plat::shellFileOp(src.c_str(), (dir / "new/name").c_str(), plat::FileOpCopy);
  expectTree(dir / "new/name/src");
  plat::shellFileOp((src + "/top.txt").c_str(), (dir / "new/name/top.txt").c_str(),
                    plat::FileOpCopy);
  EXPECT_EQ(readFile(dir / "new/name/top.txt"), "top");

  // A move onto a folder of the same name merges into it.
  plat::shellFileOp((dir / "new/name").c_str(), (dir / "into").c_str(), plat::FileOpMove);
  expectTree(dir / "into/name");
  EXPECT_FALSE(plat::pathExists((dir / "new/name").c_str()));

  plat::shellFileOp((dir / "into/name").c_str(), (dir / "renamed").c_str(), plat::FileOpRename);
  expectTree(dir / "renamed");

  // Delete takes no destination.
  plat::shellFileOp((dir / "renamed").c_str(), nullptr, plat::FileOpDelete);
  EXPECT_FALSE(plat::pathExists((dir / "renamed").c_str()));
  // Failures throw with the paths and the error code in hex; this is the missing-path error.
  EXPECT_EQ(messageOf<plat::Exception>(
                [&] { plat::shellFileOp((dir / "renamed").c_str(), nullptr, plat::FileOpDelete); }),
            "Cannot delete file (" + dir / "renamed" + "): 0x2");

  std::string missing = dir / "missing";
  EXPECT_EQ(messageOf<plat::Exception>(
                [&] { plat::shellFileOp(missing.c_str(), (dir / "x").c_str(), plat::FileOpCopy); }),
            "Cannot copy file (from:" + missing + " to:" + dir / "x" + "): 0x2");
  // A folder cannot be copied into itself.
  EXPECT_THROW(plat::shellFileOp(src.c_str(), (src + "/sub").c_str(), plat::FileOpCopy),
               plat::Exception);
}

TEST(ShellFileOp, MoveAcrossFileSystems) {
  struct stat a, b;
  TempDir dir;
  // Runs only when /dev/shm exists on another device than the temporary folder.
  if (stat("/dev/shm", &b) != 0 || stat(dir.c_str(), &a) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << plat::test::needsSystem("a second file system");
  TempDir other("/dev/shm");
  std::string src = dir / "src";
  makeTree(src);
  // A rename cannot cross devices, so the move must copy the tree with its modes and link, then
  // remove the source.
  plat::shellFileOp(src.c_str(), (other / "moved").c_str(), plat::FileOpMove);
  expectTree(other / "moved");
  EXPECT_FALSE(plat::pathExists(src.c_str()));
}

TEST(File, FileNameByHandle) {
  TempDir dir;
  std::string path = dir / "named";
  int fd = plat::fileOpenFd(path.c_str(), O_RDWR | O_CREAT);
  // The name is given as the full path. After close the descriptor has no name and the result is
  // null.
  EXPECT_EQ(plat::fileNameByHandle(fd), path.c_str());
  close(fd);
  EXPECT_TRUE(plat::fileNameByHandle(fd).isNull());
}

// FileVersion records an open file's state. checkUnchanged compares it with the descriptor and
// with the identity now found at the path, and throws FileChanged if anything differs. Only
// reading, or doing nothing, leaves the file unchanged.
TEST(FileVersion, ChangesWhileReadAreTold) {
  TempDir dir;
  const std::string path = dir.path() + "/f";
  const std::string old(4096, 'o');
  struct Case {
    const char* what;
    std::function<void()> change;
    bool changed;
  };
  const Case cases[] = {
      {"untouched", [] {}, false},
      {"read again", [&] { plat::fileGetSize(path.c_str()); }, false},
      {"rewritten in place, same size",
       [&] { plat::test::rewriteInPlace(path, std::string(4096, 'n')); }, true},
      {"rewritten in place, times put back",
       [&] { plat::test::rewriteKeepingTimes(path, std::string(4096, 'n')); }, true},
      {"truncated", [&] { ASSERT_EQ(truncate(path.c_str(), 100), 0); }, true},
      {"grown", [&] { plat::test::rewriteInPlace(path, old + "more"); }, true},
      {"replaced under its name", [&] { plat::test::replaceByRename(path, old); }, true},
      {"removed", [&] { ASSERT_EQ(unlink(path.c_str()), 0); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(path, old);
    // Backdating by an hour means any change made within the test gives times that differ from the
    // recorded ones, despite coarse timestamps.
    plat::test::ageFile(path);
    plat::Handle file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file.valid());
    // The file must be recorded as its full 4096 bytes.
    const plat::FileVersion opened(file.fd());
    EXPECT_EQ(opened.size(), old.size());
    c.change();
    // Opened anew by path, so a replacement or removal shows as a different identity.
    plat::Handle now(open(path.c_str(), O_PATH | O_CLOEXEC));
    try {
      opened.checkUnchanged(file.fd(), plat::fileIdentity(now.fd()));
      EXPECT_FALSE(c.changed);
    } catch (const plat::FileChanged& e) {
      EXPECT_TRUE(c.changed);
      EXPECT_STREQ(e.str(), "File changed while it was sent");
    }
  }
  // An invalid descriptor throws at construction.
  EXPECT_THROW(plat::FileVersion(-1), plat::SystemException);
}
