// The small server-side extensions: relative pointer motion, user agents, elevation and reboot.

#include <rfb/tests/ConnTestBase.h>
#include <rfbext/SElevateExtensions.h>
#include <rfbext/SRelPtrExt.h>
#include <rfbext/UserAgentExt.h>

#include <kdauth/SSession.h>
#include <loc/LocaleSetter.h>
#include <os/AppInfo.h>
#include <rdr/InStream.h>
#include <rdr/testing/Bytes.h>

#include <gtest/gtest.h>

using rdr::testing::bytes;

namespace rfb {
namespace {

class ServerExtensions : public testing::ConnTest {
 protected:
  // Returns whether `processMsg` consumed the whole body.
  template <typename Ext>
  bool send(Ext& ext, const std::string& body) {
    rdr::MemInStream is(body.data(), static_cast<int>(body.size()));
    return ext.processMsg(is, &conn);
  }
  void grant(const char* permissions) {
    conn.setSession(std::make_unique<kdauth::SSessionWithPerms>(kdauth::Permissions(permissions)));
  }
  // The payload of the one extension message written since the last call, after its name.
  std::string extensionPayload(const char* name) {
    std::string out = io.take();
    const std::string header = testing::framed(18, std::string(1, char(strlen(name))) + name);
    // Frame header (2), type (2), name; the frame length covers the payload too.
    EXPECT_GE(out.size(), header.size());
    // The first two bytes are skipped because the expected header was framed without the payload,
    // so its length field differs.
    EXPECT_EQ(out.substr(2, header.size() - 2), header.substr(2));
    return out.substr(header.size());
  }
};

TEST_F(ServerExtensions, RelPtrIsARelativePointerEvent) {
  rfbext::SRelPtrExt ext;
  connect("RFB 004.001\n");
  // Button mask 5, dx 0xffff read as signed -1, and dy 2.
  EXPECT_TRUE(send(ext, bytes({0x05, 0xff, 0xff, 0x00, 0x02})));
  ASSERT_EQ(rec.pointers.size(), 1u);
  EXPECT_EQ(rec.pointers[0].first, Point(-1, 2));
  EXPECT_EQ(rec.pointers[0].second, 5);
}

TEST_F(ServerExtensions, UserAgentBothWays) {
  // Sets application info only when none exists, so `getUserAgent` has something to report.
  if (!os::AppInfo::hasApp()) os::AppInfo::set("Nimbrel", "Kandrel");
  UserAgentExt ext;
  connect("RFB 005.000\n");
  io.take();
  ext.init(&conn, true);
  const std::string sent = extensionPayload("UserAgent");
  ASSERT_FALSE(sent.empty());
  // The first byte is the length of the rest.
  EXPECT_EQ(static_cast<size_t>(uint8_t(sent[0])), sent.size() - 1);
  EXPECT_TRUE(send(ext, bytes({3}) + "abc"));
  EXPECT_STREQ(conn.peerUserAgent.c_str(), "abc");
  // A disabled `init` writes nothing.
  ext.init(&conn, false);
  EXPECT_EQ(io.take(), "");
}

class ElevateOwner : public rfbext::SElevateExtension::Callback,
                     public rfbext::SRebootExtension::Callback {
 public:
  void elevateRequested(Connection*, const char* user, const char* password) override {
    // A request without credentials is recorded as "(none)".
    requests.push_back(user ? std::string(user) + "/" + password : "(none)");
  }
  void elevateConnectionGone(Connection*) override { ++gone; }
  void rebootRequested(Connection*) override { ++reboots; }
  std::vector<std::string> requests;
  int gone = 0, reboots = 0;
};

TEST_F(ServerExtensions, ElevateWithAndWithoutCredentials) {
  ElevateOwner owner;
  rfbext::SElevateExtension ext(&owner);
  connect("RFB 005.000\n");
  grant("f");
  EXPECT_TRUE(send(ext, bytes({1})));
  // Each credential field is 256 bytes: a 255-character name plus its NUL fits, and the password
  // is padded with NULs. 256 'x' with no terminator is a protocol error.
  std::string user(255, 'u'), field1 = user + '\0', field2 = "pw" + std::string(254, '\0');
  EXPECT_TRUE(send(ext, bytes({0}) + field1 + field2));
  EXPECT_EQ(owner.requests, (std::vector<std::string>{"(none)", user + "/pw"}));
  EXPECT_THROW(send(ext, bytes({0}) + std::string(256, 'x') + field2), plat::ProtocolError);
  // Deactivation reports the connection as gone to the owner.
  ext.setActive(&conn, false);
  EXPECT_EQ(owner.gone, 1);
}

TEST_F(ServerExtensions, RebootNeedsElevationAndInputRights) {
  // English locale, so the reply texts match the English strings below.
  loc::LocaleSetter en("en");
  ElevateOwner owner;
  rfbext::SRebootExtension ext(&owner, true);
  connect("RFB 005.000\n");
  io.take();
  // A peer enabling "Reboot" hears a status string and a flag byte.
  ext.peerExtensionEnabled(&conn, "Reboot", true);
  EXPECT_EQ(extensionPayload("Reboot"), bytes({20}) + "rebootNeedsElevation" + bytes({1}));
  grant("f");
  EXPECT_TRUE(send(ext, ""));
  EXPECT_EQ(owner.reboots, 1);
  ext.sendRebootResult(&conn, "Elevation required");
  // The result carries the name "reboot", four zero bytes, then the text with its length.
  EXPECT_EQ(extensionPayload("Reboot"),
            bytes({6}) + "reboot" + bytes({0, 0, 0, 0, 18}) + "Elevation required");
  // A view-only connection may not restart the host.
  grant("s");
  // With permission "s" the owner is not asked, and the peer gets a refusal text instead.
  EXPECT_TRUE(send(ext, ""));
  EXPECT_EQ(owner.reboots, 1);
  EXPECT_EQ(extensionPayload("Reboot"),
            bytes({6}) + "reboot" + bytes({0, 0, 0, 0, 16}) + "Access is denied");
}

TEST_F(ServerExtensions, ElevateRefusedWithoutInputRights) {
  ElevateOwner owner;
  rfbext::SElevateExtension ext(&owner);
  connect("RFB 005.000\n");
  io.take();
  grant("s");
  // Without input rights the owner is not asked, and the reply contains "AuthDenied".
  EXPECT_TRUE(send(ext, bytes({1})));
  EXPECT_TRUE(owner.requests.empty());
  const std::string reply = extensionPayload("Elevate");
  EXPECT_NE(reply.find("AuthDenied"), std::string::npos);
}

TEST_F(ServerExtensions, ElevatedIsSentWhenThePeerEnablesIt) {
  rfbext::SElevatedExtension ext(true);
  connect("RFB 005.000\n");
  io.take();
  // Only the peer enabling "Elevated" triggers the message.
  ext.peerExtensionEnabled(&conn, "Other", true);
  EXPECT_EQ(io.take(), "");
  ext.peerExtensionEnabled(&conn, "Elevated", true);
  EXPECT_EQ(extensionPayload("Elevated"), bytes({1}));
}

}  // namespace
}  // namespace rfb
