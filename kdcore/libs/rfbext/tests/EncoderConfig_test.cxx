/*
 * Tests `EncoderConfig` by feeding bodies straight to `processMsg` on the fixture's connection and
 * reading its JPEG encoder back through the message writer. It also checks which peers get the
 * encoding list.
 */
#include <rfb/SMsgWriter.h>
#include <rfb/tests/ConnTestBase.h>
#include <rfbenc/JpegEncoder.h>
#include <rfbext/SEncoderConfigExtension.h>

#include <rdr/InStream.h>
#include <rdr/testing/Bytes.h>

#include <gtest/gtest.h>

using rdr::testing::bytes;

namespace rfb {
namespace {

class EncoderConfig : public testing::ConnTest {
 protected:
  // Returns what `processMsg` reports; the body must hold the whole message.
  bool send(const std::string& body) {
    rdr::MemInStream is(body.data(), static_cast<int>(body.size()));
    return ext.processMsg(is, &conn);
  }
  // Null when the writer is not an `SMsgWriter` or it has no JPEG encoder.
  JpegEncoder* jpeg() {
    auto* mw = dynamic_cast<SMsgWriter*>(conn.extensionWriter());
    return mw ? dynamic_cast<JpegEncoder*>(mw->getEncoder(encodingJPEG)) : nullptr;
  }

  rfbext::SEncoderConfigExtension ext;
};

// The quality reaches this connection's JPEG encoder before JPEG is in use; other encodings
// accept the message and change nothing; an unknown one is skipped.
TEST_F(EncoderConfig, QualityOfTheConnectionsJpegEncoder) {
  connect("RFB 004.001\n");
  ASSERT_NE(conn.currentEncoding, encodingJPEG);
  // Encoding number 21, then a body that sets quality 80, while JPEG is not the current encoding.
  EXPECT_TRUE(send(bytes({0, 21, 0, 1, 0, 0, 0, 80})));
  ASSERT_TRUE(jpeg());
  EXPECT_EQ(jpeg()->getQuality(), 80);
  // Encodings 16 and 7 with no body are accepted and leave the JPEG quality as it was.
  EXPECT_TRUE(send(bytes({0, 16})));
  EXPECT_TRUE(send(bytes({0, 7})));
  EXPECT_EQ(jpeg()->getQuality(), 80);
  // A quality of 101 is refused with an exception, and 80 stays.
  EXPECT_THROW(send(bytes({0, 21, 0, 1, 0, 0, 0, 101})), plat::ProtocolError);
  EXPECT_EQ(jpeg()->getQuality(), 80);
}

TEST_F(EncoderConfig, EncodingListBelowVersion6) {
  rfbext::SEncodingListExt list;
  connect("RFB 005.000\n");
  list.peerExtensionEnabled(&conn, "EncodingList", true);
  const std::string out = io.take();
  // The list is expected as 32-bit big-endian encoding numbers somewhere in the output.
  EXPECT_NE(out.find(bytes({0, 0, 0, 7,  0, 0, 0, 0,  0, 0, 0, 5,  0, 0, 0, 15,
                            0, 0, 0, 16, 0, 0, 0, 21, 0, 0, 0, 22, 0, 0, 0, 24})),
            std::string::npos);
  // Another name, or "EncodingList" disabled, sends nothing; neither does a version 6 connection.
  list.peerExtensionEnabled(&conn, "Other", true);
  list.peerExtensionEnabled(&conn, "EncodingList", false);
  EXPECT_EQ(io.take(), "");
  conn.version = Version(6, 0);
  list.peerExtensionEnabled(&conn, "EncodingList", true);
  EXPECT_EQ(io.take(), "");
}

}  // namespace
}  // namespace rfb
