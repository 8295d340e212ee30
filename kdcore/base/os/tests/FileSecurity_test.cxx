/*
 * Checks that Windows-style access lists map onto POSIX ACLs. Each result is read back through
 * getfacl, which runs in a peer process, and the getfacl output is the expected value.
 * setFileSecurity writes a whole list and an owner, getFileSecurity reads them back, and the
 * handle variants work through a descriptor or fall back to the path. grantFileAccess is checked
 * against setfacl -m applied to a twin object, case by case.
 */
#include <os/FileSecurity.h>

#include <plat/Exception.h>
#include <plat/tests/Peer.h>
#include <plat/tests/Skip.h>
#include <plat/tests/TempDir.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

namespace {

using os::AccessControlList;
using os::Sid;
using plat::test::runPeerOk;
using Mode = AccessControlList::Mode;

class FileSecurity : public ::testing::Test {
 protected:
  // The access list as getfacl prints it (numeric ids, no header); with def, the default one.
  static std::string facl(const std::string& path, bool def = false) {
    // The path is single-quoted so the shell takes it as one word.
    return runPeerOk(std::string("getfacl -n --omit-header ") + (def ? "-d " : "") + "'" + path +
                     "'");
  }
  std::string file(const std::string& name, mode_t mode) {
    std::string path = dir_.write(name, "x");
    // The mode is set after writing so it is exactly the one asked for, whatever the file was
    // created with.
    chmod(path.c_str(), mode);
    return path;
  }

  plat::test::TempDir dir_;
};

TEST_F(FileSecurity, ListBecomesOwnerModeAndNamedEntries) {
  std::string path = file("f", 0644);
  Sid me = Sid::processUser();
  AccessControlList dacl;
  // The process user becomes the owner entry and its owning group becomes group::, while 1234 and
  // 4321 become named entries; with no everyone entry, other gets nothing.
  dacl.addEntry(me, os::kGenericRead | os::kGenericWrite, Mode::grant);
  dacl.addEntry(Sid::forUid(1234), os::kGenericRead, Mode::grant);
  dacl.addEntry(Sid::forGid(getegid()), os::kGenericRead, Mode::grant);
  dacl.addEntry(Sid::forGid(4321), os::kGenericRead | os::kGenericExecute, Mode::grant);
  os::setFileSecurity(path.c_str(), &dacl, &me);
  // The mask is the union of the group and named entries: r--, r-- and r-x give r-x.
  const char* expected =
      "user::rw-\nuser:1234:r--\ngroup::r--\ngroup:4321:r-x\nmask::r-x\nother::---\n\n";
  EXPECT_EQ(facl(path), expected);

  // Reading gives the owner and group first, then those with rights; and writing that back with
  // its owner changes nothing.
  os::SecurityDescriptor sd = os::getFileSecurity(path.c_str());
  EXPECT_TRUE(sd.owner().equals(Sid::processUser()));
  ASSERT_NE(sd.dacl(), nullptr);
  const auto& e = sd.dacl()->entries();
  // Four entries: owner, owning group, named user and named group, with no mask and no other.
  ASSERT_EQ(e.size(), 4u);
  EXPECT_TRUE(e[0].sid.equals(Sid::processUser()));
  EXPECT_EQ(e[0].access, os::kGenericRead | os::kGenericWrite);
  EXPECT_TRUE(e[1].sid.equals(Sid::forGid(getegid())));
  EXPECT_EQ(e[1].access, os::kGenericRead);
  EXPECT_TRUE(e[2].sid.equals(Sid::forUid(1234)));
  EXPECT_TRUE(e[3].sid.equals(Sid::forGid(4321)));
  EXPECT_EQ(e[3].access, os::kGenericRead | os::kGenericExecute);
  Sid owner = sd.owner();
  os::setFileSecurity(path.c_str(), sd.dacl(), &owner);
  EXPECT_EQ(facl(path), expected);

  // A new list replaces the old one whole: no named entry survives.
  AccessControlList own;
  own.addEntry(me, os::kGenericAll, Mode::grant);
  own.addEntry(Sid::everyone(), os::kGenericRead, Mode::grant);
  os::setFileSecurity(path.c_str(), &own, &me);
  // Everyone becomes other::; with no named entries left there is no mask, and the owning group
  // gets nothing.
  EXPECT_EQ(facl(path), "user::rwx\ngroup::---\nother::r--\n\n");
}

TEST_F(FileSecurity, OwnerOnlyLeavesTheAccess) {
  // Giving a file to another user needs root.
  if (geteuid() != 0) GTEST_SKIP() << plat::test::needsRoot();
  std::string path = file("f", 0640);
  Sid other = Sid::forUid(1234);
  // A null list changes only the owner; the mode bits stay 0640.
  os::setFileSecurity(path.c_str(), nullptr, &other);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(FileSecurity, LinksAndSocketsAndDescriptors) {
  std::string target = file("target", 0600);
  Sid me = Sid::processUser();
  std::string link = dir_ / "link";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  AccessControlList dacl;
  dacl.addEntry(Sid::processUser(), os::kGenericRead, Mode::grant);
  try {
    os::setFileSecurity(link.c_str(), &dacl, nullptr);
    ADD_FAILURE() << "a link was followed";
  } catch (const plat::SystemException& e) {
    // The test expects the link to be refused with ELOOP, not followed to its target.
    EXPECT_EQ(e.errorCode, ELOOP);
  }
  EXPECT_THROW(os::getFileSecurity((dir_ / "missing").c_str()), plat::SystemException);

  // A socket is changed through the path too.
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sock = dir_ / "s";
  snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The list now grants read to the process user and read-write to 1234, so the mask becomes rw-.
  dacl.addEntry(Sid::forUid(1234), os::kGenericRead | os::kGenericWrite, Mode::grant);
  os::setFileSecurity(sock.c_str(), &dacl, &me);
  EXPECT_EQ(facl(sock), "user::r--\nuser:1234:rw-\ngroup::---\nmask::rw-\nother::---\n\n");
  close(s);

  // A descriptor that cannot carry the change falls back to the path, when there is one.
  EXPECT_FALSE(os::setHandleSecurity(-1, &dacl, nullptr));
  int pathFd = open(target.c_str(), O_PATH);
  // An O_PATH descriptor cannot carry the change, so with no path to fall back on the call throws.
  EXPECT_THROW(os::setFileOrHandleSecurity(pathFd, nullptr, &dacl, &me), plat::SystemException);
  os::setFileOrHandleSecurity(pathFd, target.c_str(), &dacl, &me);
  EXPECT_EQ(facl(target), "user::r--\nuser:1234:rw-\ngroup::---\nmask::rw-\nother::---\n\n");
  close(pathFd);
  int fd = open(target.c_str(), O_RDONLY);
  AccessControlList own;
  own.addEntry(me, os::kGenericWrite, Mode::grant);
  // An ordinary descriptor carries the change itself; the owner gets only write, and no one else
  // gets anything.
  EXPECT_TRUE(os::setHandleSecurity(fd, &own, nullptr));
  EXPECT_EQ(facl(target), "user::-w-\ngroup::---\nother::---\n\n");
  EXPECT_TRUE(os::getHandleSecurity(fd).owner().equals(Sid::processUser()));
  close(fd);
}

// grantFileAccess does what setfacl -m does to a twin of the object.
TEST_F(FileSecurity, GrantMatchesSetfacl) {
  // Each case is applied to one twin by grantFileAccess and to the other by setfacl -m, after both
  // have been given the same before entries.
  struct Case {
    const char* what;
    bool folder;
    const char* before;  // setfacl -m entries of both twins first, or ""
    Sid sid;
    uint32_t access;
    const char* setfacl;
  } cases[] = {
      {"named user on a file", false, "u:1234:r", Sid::forUid(4321),
       os::kGenericRead | os::kGenericExecute, "u:4321:rx"},
      {"more for a named user", false, "u:1234:r", Sid::forUid(1234), os::kGenericWrite,
       "u:1234:rw"},
      {"the owner", false, "", Sid::processUser(), os::kGenericExecute, "u::rwx"},
      {"a group", false, "", Sid::forGid(4321), os::kGenericRead, "g:4321:r"},
      {"everyone", false, "", Sid::everyone(), os::kGenericRead, "o::r"},
      {"folder, inherited too", true, "", Sid::forUid(4321), os::kGenericRead | os::kGenericExecute,
       "u:4321:rx,d:u:4321:rx"},
      {"folder with a default list", true, "d:u:1234:r", Sid::forUid(4321), os::kGenericRead,
       "u:4321:rx,d:u:4321:rx"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // n is bumped only in b's name, so each case gets a fresh pair of names.
    std::string a = dir_ / ("a" + std::to_string(n)), b = dir_ / ("b" + std::to_string(n++));
    for (const std::string& p : {a, b}) {
      if (c.folder)
        mkdir(p.c_str(), 0750);
      else
        file(p.substr(dir_.path().size() + 1), 0640);
      if (*c.before) runPeerOk("setfacl -m '" + std::string(c.before) + "' '" + p + "'");
    }
    os::grantFileAccess(a.c_str(), c.sid, c.access);
    runPeerOk("setfacl -m '" + std::string(c.setfacl) + "' '" + b + "'");
    // The folder cases show read widening to rx and a matching default entry, even when a default
    // list exists already.
    EXPECT_EQ(facl(a), facl(b)) << c.what;
    if (c.folder) {
      EXPECT_EQ(facl(a, true), facl(b, true)) << c.what;
    }
  }
  // Root passes every check and needs no entry, unless it owns the object.
  std::string path = file("root", 0600);
  if (geteuid() == 0) {
    // As root the file is given to 1234, so in both runs the local system is not its owner.
    ASSERT_EQ(chown(path.c_str(), 1234, -1), 0);
  }
  os::grantFileAccess(path.c_str(), Sid::localSystem(), os::kGenericAll);
  // The grant to the local system adds no entry, so the 0600 file keeps only its owner's rights.
  EXPECT_EQ(facl(path), "user::rw-\ngroup::---\nother::---\n\n");
  EXPECT_THROW(os::grantFileAccess(path.c_str(), Sid::users(), os::kGenericRead), plat::Exception);
}

}  // namespace
