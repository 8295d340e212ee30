// The server's "FileTransfer" extension: only a session that grants the permission letter t may
// transfer files; without it, what the viewer sends changes nothing.

#include <ft/DownloadManager.h>
#include <ft/SExtension.h>
#include <ft/tests/FtLink.h>

#include <rfb/tests/ConnTestBase.h>

#include <kdauth/SSession.h>
#include <rdr/InStream.h>
#include <rdr/testing/Bytes.h>

#include <gtest/gtest.h>

using rdr::testing::bytes;

namespace ft {
namespace {

// Fixture for one connection under test; grant replaces that connection's session with one holding
// exactly the given permission letters.
class SExtensionTest : public rfb::testing::ConnTest {
 protected:
  void grant(const char* permissions) {
    conn.setSession(std::make_unique<kdauth::SSessionWithPerms>(kdauth::Permissions(permissions)));
  }
};

TEST_F(SExtensionTest, FileTransferNeedsPermissionT) {
  testing::OwnManagers managers;
  SExtension ext;
  ext.setConnectionManager(&managers);
  connect("RFB 005.000\n");
  ext.peerExtensionEnabled(&conn, Extension::kName, true);
  // The same message is read in each case below; only with permission does its share id, 7, become
  // the download manager's current share.
  const std::string advert = bytes({0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0, 0, 0});

  // "" keeps the session that connect set up, and "s" grants a letter other than t. readMsg still
  // returns true, so the message is consumed, but the current share id stays 0.
  for (const char* perms : {"", "s"}) {
    SCOPED_TRACE(perms);
    if (*perms) grant(perms);
    EXPECT_FALSE(ext.isPermitted(&conn));
    rdr::MemInStream is(advert.data(), int(advert.size()));
    EXPECT_TRUE(ext.readMsg(is, &conn));
    EXPECT_EQ(ext.getDownloadManager(&conn)->currentShareId, 0u);
  }
  grant("st");
  EXPECT_TRUE(ext.isPermitted(&conn));
  EXPECT_TRUE(ext.isServer(&conn));
  rdr::MemInStream is(advert.data(), int(advert.size()));
  EXPECT_TRUE(ext.readMsg(is, &conn));
  EXPECT_EQ(ext.getDownloadManager(&conn)->currentShareId, 7u);
  ext.setActive(&conn, false);
}

}  // namespace
}  // namespace ft
