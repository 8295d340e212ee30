// The agent messages over a real pipe pair: what the writers send the readers rebuild, long
// fields arrive in pieces, and faulty input closes the channel with a protocol error.

#include <svr/AgentMsgReader.h>
#include <svr/AgentMsgs.h>
#include <svr/AgentPixelBuffer.h>
#include <svr/tests/AgentPipe.h>

#include <plat/FdCarrier.h>
#include <rdr/Exception.h>
#include <rdr/SharedMemWire.h>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

namespace am = svr::agentmsg;
using svr::test::AgentPipe;

// Reads every message of the server's side of the pipe with the readers under test.
struct ServerSide : svr::AgentMsgReader {
  // Each of these readers keeps its progress between calls, so a message whose body arrives in
  // several pieces is read over several readMsg calls; read returns false until the whole body is
  // in.
  am::UpdateInfoReader update;
  am::CursorImageReader cursor;
  am::MonitorsUpdatedReader monitors;
  am::SetParamsReader params;
  am::BlobReader blob;
  am::RegionReader regionReader;

  // Names of completed messages in arrival order. A message counts only once its reader has
  // finished, which is why a partly arrived cursor leaves this empty.
  std::vector<std::string> names;
  std::vector<rfb::UpdateInfo> updates;
  std::string blobText;
  rfb::Region blank;
  // These hold only the latest decoded message of their kind; each one is read in a single call.
  am::SetPixelBuffer spb;
  am::CloseClients close;
  am::ColourMapEntries colours;

  // Returning false before the reader is done keeps the message open for the next piece, and skips
  // pushing its name.
  bool readMsg(const char* name, rdr::InStream& body, io::MsgIpc&) override {
    std::string n = name;
    if (n == am::kFbUpdate) {
      if (!update.read(body)) return false;
      updates.push_back(update.update);
    } else if (n == am::kSetCursorImage) {
      if (!cursor.read(body)) return false;
    } else if (n == am::kMonitorsUpdated) {
      if (!monitors.read(body)) return false;
    } else if (n == am::kSetParams) {
      if (!params.read(body)) return false;
    } else if (n == am::kServerCutText) {
      if (!blob.read(body)) return false;
      // The text is copied out before reset, so the next cut-text message starts with a fresh
      // blob.
      blobText.assign(reinterpret_cast<const char*>(blob.data().data), blob.data().length);
      blob.reset();
    } else if (n == am::kSetBlankRegion) {
      regionReader.read(body);
      blank = regionReader.region;
    } else if (n == am::kSetPixelBuffer) {
      // Readers below parse the body in one go and throw on faulty input, which closes the
      // channel.
      spb = am::readSetPixelBuffer(body);
    } else if (n == am::kCloseClients) {
      close = am::readCloseClients(body);
    } else if (n == am::kSetColourMapEntries) {
      colours = am::readSetColourMapEntries(body);
    } else if (n == am::kInitRectAndPf) {
      // The results of these two are not kept; reading them still runs their checks, as the
      // faulty-input cases rely on.
      am::readInitRectAndPf(body);
    } else if (n == am::kSetCursorPos) {
      am::readSetCursorPos(body);
    }
    names.push_back(n);
    return true;
  }
};

// The server end of the pipe hands every listed name to the same ServerSide; "end" is a marker
// that carries no fields.
struct Harness : AgentPipe {
  Harness() {
    for (const char* n :
         {am::kFbUpdate, am::kSetCursorImage, am::kMonitorsUpdated, am::kSetParams,
          am::kServerCutText, am::kSetBlankRegion, am::kSetPixelBuffer, am::kCloseClients,
          am::kSetColourMapEntries, am::kInitRectAndPf, am::kSetCursorPos, "end"})
      server.addReader(n, &side);
  }
  // Messages arrive in order, so once "end" is the latest completed name, everything written
  // before it has been read. The result is whatever run returns for that condition.
  bool runToEnd() {
    am::writeNoFields(agent, "end");
    return run([&] { return !side.names.empty() && side.names.back() == "end"; });
  }

  // Tests read the channel's close count and error text through this alias.
  svr::test::ChannelOwner& owner = serverOwner;
  ServerSide side;
};

// Box i spans x from 3i to 3i+2 and y from 2i to 2i+1, so the boxes share no rows and never merge;
// stairs(2) is (0,0,2,1) plus (3,2,5,3). The region therefore holds n boxes.
rfb::Region stairs(int n) {
  rfb::Region r;
  for (int i = 0; i < n; ++i)
    r = r.united(rfb::Region(rfb::Rect(i * 3, i * 2, i * 3 + 2, i * 2 + 1)));
  return r;
}

// A cursor small enough to arrive in one piece keeps its pixels too.
TEST(AgentMsgs, SmallCursorArrivesWhole) {
  Harness h;
  am::CursorImage cursor;
  cursor.pf = rfb::PixelFormat(32, 32, false, true, 255, 255, 255, 16, 8, 0, 24, 255);
  // Rect(-1,-1,3,3) is 4 by 4 at 4 bytes per pixel, so the pixels take 64 bytes.
  cursor.rect = rfb::Rect(-1, -1, 3, 3);
  cursor.pixels.assign(4 * 4 * 4, 0xab);
  am::writeSetCursorImage(h.agent, &cursor);
  ASSERT_TRUE(h.runToEnd());
  ASSERT_TRUE(h.side.cursor.hasCursor);
  EXPECT_TRUE(h.side.cursor.image.pixels == cursor.pixels);
}

// The resident memory of this process in bytes.
int64_t residentBytes() {
  // The second field of /proc/self/statm is the resident page count. If the file cannot be read,
  // the result is 0.
  long pages = 0, resident = 0;
  FILE* f = fopen("/proc/self/statm", "r");
  if (!f) return 0;
  if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  fclose(f);
  return int64_t{resident} * sysconf(_SC_PAGESIZE);
}

// A cursor announced far larger than the bytes that follow costs only what arrived.
TEST(AgentMsgs, AnnouncedCursorCostsOnlyItsArrivedPixels) {
  Harness h;
  // A hand-written cursor: a flag of 1 and an 8192 by 8192 rectangle announce 8192 x 8192 x 4 =
  // 268435456 bytes. Only 4096 follow, and flush without endMsg leaves the message unfinished.
  rdr::FramedOutStream& os = h.agent.writeMsg(am::kSetCursorImage);
  os.writeU8(1);
  rfb::PixelFormat(32, 32, false, true, 255, 255, 255, 16, 8, 0, 24, 255).write(os);
  rfb::Rect(0, 0, 8192, 8192).write(os);
  os.writeS32(0);
  os.writeU32(8192u * 8192u * 4u);
  os.writeBytes(std::string(4096, 'x').data(), 4096);
  os.flush();
  const int64_t before = residentBytes();
  // The reader starts in the turn that reads the name.
  ASSERT_TRUE(h.run([&] { return std::string(h.server.msgName()) == am::kSetCursorImage; }));
  // Growth under 64 MiB shows that the reader did not reserve the announced 256 MiB up front.
  EXPECT_LT(residentBytes() - before, int64_t{64} << 20);
  // The cursor is still incomplete, yet the channel stays open.
  EXPECT_TRUE(h.side.names.empty());
  EXPECT_EQ(h.owner.closed, 0);
}

TEST(AgentMsgs, LongFieldsSurviveTheTripInPieces) {
  Harness h;
  rfb::UpdateInfo ui;
  ui.copied = stairs(3);
  ui.copyDelta = rfb::Point(-4, 7);
  // A 3000-box region cannot fit in one frame, so its field must be split and rejoined.
  ui.changed = stairs(3000);  // far more than one frame
  am::writeFbUpdate(h.agent, ui);
  am::writeFbUpdate(h.agent, rfb::UpdateInfo());  // empty updates still travel

  am::CursorImage cursor;
  cursor.pf = rfb::PixelFormat(32, 32, false, true, 255, 255, 255, 16, 8, 0, 24, 255);
  // Rect(-3,-4,61,60) is 64 by 64, which matches the 64 x 64 x 4 bytes below.
  cursor.rect = rfb::Rect(-3, -4, 61, 60);
  cursor.alphaThreshold = 77;
  cursor.pixels.resize(64 * 64 * 4);
  // The bytes follow i x 7 mod 256, so a misplaced piece would show up as a mismatch.
  for (size_t i = 0; i < cursor.pixels.size(); ++i)
    cursor.pixels[i] = static_cast<uint8_t>(i * 7);
  am::writeSetCursorImage(h.agent, &cursor);

  am::MonitorsUpdated mu;
  // 300 monitors are written; only 255 come back, as checked below.
  for (int i = 0; i < 300; ++i) {
    rfbext::MonitorRecord m;
    m.primary = i == 1;
    m.bitsPerPixel = 24;
    m.rect = rfb::Rect(i * 100, 0, i * 100 + 100, 50);
    m.deviceName = plat::String(("DP-" + std::to_string(i)).c_str());
    m.description = plat::String(std::string(200, 'd').c_str());
    mu.monitors.push_back(m);
  }
  mu.currentMonitor = plat::String("DP-2");
  am::writeMonitorsUpdated(h.agent, mu);

  // B's 2000-character value exceeds kAgentMaxLongString and gets cut; the callback names each
  // parameter that was cut.
  std::vector<am::ParamEntry> params = {
      {plat::String("A"), plat::String("1"), 10},
      {plat::String("B"), plat::String(std::string(2000, 'v').c_str()), 30},
      {plat::String("C"), plat::String(""), 0}};
  std::vector<std::string> truncated;
  // The lambda captures nothing, so it reaches the vector through this static.
  static std::vector<std::string>* cut;
  cut = &truncated;
  am::writeSetParams(h.agent, params, [](const char* name) { cut->push_back(name); });

  // A 100000-byte blob is not subject to the long-string limit and must arrive whole.
  std::string text(100000, 't');
  am::writeBlobMsg(h.agent, am::kServerCutText, text.data(), static_cast<int>(text.size()));
  // A reason of 3000 characters is cut to kAgentMaxLongString, while the code 4 passes through
  // unchanged.
  am::writeCloseClients(h.agent, std::string(3000, 'r').c_str(), "Busy", 4);
  am::writeSetColourMapEntries(h.agent, 0, std::vector<rfb::Colour>(256, rfb::Colour(1, 2, 3)));
  ASSERT_TRUE(h.runToEnd());

  ASSERT_EQ(h.side.updates.size(), 2u);
  EXPECT_TRUE(h.side.updates[0].copied == ui.copied);
  EXPECT_EQ(h.side.updates[0].copyDelta, ui.copyDelta);
  EXPECT_TRUE(h.side.updates[0].changed == ui.changed);
  EXPECT_TRUE(h.side.updates[1].isEmpty());

  ASSERT_TRUE(h.side.cursor.hasCursor);
  EXPECT_EQ(h.side.cursor.image.rect, cursor.rect);
  EXPECT_EQ(h.side.cursor.image.alphaThreshold, 77);
  EXPECT_TRUE(h.side.cursor.image.pixels == cursor.pixels);

  ASSERT_EQ(h.side.monitors.msg.monitors.size(), 255u);
  EXPECT_TRUE(h.side.monitors.msg.monitors[254] == mu.monitors[254]);
  // No fixed monitor was set, so it stays null.
  EXPECT_TRUE(h.side.monitors.msg.fixedMonitor.isNull());
  EXPECT_STREQ(h.side.monitors.msg.currentMonitor.c_str(), "DP-2");

  ASSERT_EQ(h.side.params.entries.size(), 3u);
  EXPECT_EQ(strlen(h.side.params.entries[1].value.c_str()), svr::kAgentMaxLongString);
  EXPECT_EQ(h.side.params.entries[1].priority, 30u);
  EXPECT_EQ(truncated, std::vector<std::string>{"B"});

  EXPECT_EQ(h.side.blobText, text);
  EXPECT_EQ(strlen(h.side.close.reason.c_str()), svr::kAgentMaxLongString);
  EXPECT_EQ(h.side.close.code, 4u);
  EXPECT_EQ(h.side.colours.colours.size(), 256u);
  EXPECT_EQ(h.owner.closed, 0);
}

TEST(AgentMsgs, SectionTravelsWithSetPixelBuffer) {
  Harness h;
  // A 3 by 3 rect in rgb565 with a stride of 4 needs 4 x 3 x 2 = 24 bytes; the section has 48.
  auto shm = plat::SharedMem::create(8 * 2 * 3);
  memcpy(shm->data, "pixels", 6);
  am::writeSetPixelBuffer(h.agent, rfb::PixelFormat::rgb565(), rfb::Rect(10, 20, 13, 23), 4,
                          shm.get());
  ASSERT_TRUE(h.runToEnd());
  am::SetPixelBuffer& got = h.side.spb;
  EXPECT_TRUE(got.newShm);
  ASSERT_TRUE(got.shm);
  EXPECT_EQ(got.stride, 4);

  // Pixel (x, y) sits at ((y - top) x stride + (x - left)) x bytes per pixel.
  svr::AgentPixelBuffer pb(got.pf, got.rect, got.stride, std::move(got.shm));
  // For pixel (11,22): ((22-20) x 4 + (11-10)) x 2 = 18. Writing into the sender's mapping after
  // the buffer was built and then reading it through pb shows that both map the same memory.
  memcpy(shm->data + (2 * 4 + 1) * 2, "\x34\x12", 2);
  EXPECT_EQ(pb.getPixel(rfb::Point(11, 22)), 0x1234u);
  // The bytes written before sending are visible too.
  EXPECT_EQ(memcmp(pb.getData(), "pixels", 6), 0);
}

// A section the agent could still shrink, or one smaller than it says, is not mapped; the
// message itself is sound, so the receiver decides what to do.
TEST(AgentMsgs, UnsealedOrShortSectionsAreNotMapped) {
  Harness h;
  // Without MFD_ALLOW_SEALING this file can never be sealed, so it is refused even though its size
  // is right.
  int unsealed = memfd_create("test", MFD_CLOEXEC);
  ASSERT_EQ(ftruncate(unsealed, 4096), 0);
  auto sealed = plat::SharedMem::create(4096);
  struct Case {
    int fd;
    uint32_t size;
  } cases[] = {{unsealed, 4096}, {sealed->fd(), 8192}};
  for (const Case& c : cases) {
    // rgb888 at 8 by 8 with a stride of 8 needs 256 bytes, which both files hold, so only the seal
    // or size check can refuse them. The flag 1 announces a new section.
    rdr::FramedOutStream& os = h.agent.writeMsg(am::kSetPixelBuffer);
    rfb::PixelFormat::rgb888().write(os);
    rfb::Rect(0, 0, 8, 8).write(os);
    os.writeU32(8);
    os.writeU8(1);
    os.writeU32(c.size);
    // attachFd hands the descriptor to the stream and returns the token that goes on the wire.
    os.writeU64(dynamic_cast<plat::FdCarrier&>(os).attachFd(c.fd));
    os.endMsg(true);
    // Cleared so that runToEnd waits for this round's "end" and not the previous one.
    h.side.names.clear();
    ASSERT_TRUE(h.runToEnd());
    // The section is dropped and an error text is left for the receiver, but the channel stays
    // open, as checked after the loop.
    EXPECT_FALSE(h.side.spb.shm);
    EXPECT_FALSE(h.side.spb.shmError.empty());
  }
  close(unsealed);
  EXPECT_EQ(h.owner.closed, 0);
}

// Each case gets its own Harness because every case closes its channel.
TEST(AgentMsgs, FaultyInputClosesTheChannel) {
  using Body = std::function<void(rdr::OutStream&)>;
  auto pf = [](rdr::OutStream& os) { rfb::PixelFormat::rgb888().write(os); };
  struct Case {
    const char* what;
    const char* name;
    Body body;
    const char* error;
  } cases[] = {
      {"blob count with the top bit", am::kServerCutText,
       [](rdr::OutStream& os) { os.writeU32(0x80000004); },
       "\"serverCutText\": blob count 0x80000004 has its top bit set"},
      {"cursor byte count", am::kSetCursorImage,
       [&](rdr::OutStream& os) {
         // A 2 by 2 cursor at 32 bits per pixel needs 16 bytes; 15 are announced and sent.
         os.writeU8(1);
         rfb::PixelFormat(32, 32, false, true, 255, 255, 255, 16, 8, 0, 24, 255).write(os);
         rfb::Rect(0, 0, 2, 2).write(os);
         os.writeS32(0);
         os.writeU32(15);
         os.writeBytes(std::string(15, 'x').data(), 15);
       },
       "cursor byte count"},
      {"stride below width", am::kSetPixelBuffer,
       [&](rdr::OutStream& os) {
         // Stride 9 is below width 10; the flag 0 means no section follows.
         pf(os);
         rfb::Rect(0, 0, 10, 10).write(os);
         os.writeU32(9);
         os.writeU8(0);
       },
       "\"setPixelBuffer\": stride 9 below width 10"},
      {"bad format", am::kInitRectAndPf,
       [](rdr::OutStream& os) {
         rfb::Rect(0, 0, 10, 10).write(os);
         rfb::PixelFormat(24, 24, false, true, 255, 255, 255, 16, 8, 0).write(os);
       },
       "pixel format"},
      {"inverted rect", am::kInitRectAndPf,
       [&](rdr::OutStream& os) {
         // Left 10 lies beyond right 0.
         rfb::Rect(10, 0, 0, 10).write(os);
         pf(os);
       },
       "rectangle"},
      // Corners whose difference overflows an int, and ones beyond the 16-bit region boxes.
      {"cursor with extreme corners", am::kSetCursorImage,
       [&](rdr::OutStream& os) {
         os.writeU8(1);
         rfb::PixelFormat(32, 32, false, true, 255, 255, 255, 16, 8, 0, 24, 255).write(os);
         // Right minus left, INT32_MAX - INT32_MIN, overflows an int.
         rfb::Rect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX).write(os);
         os.writeS32(0);
         os.writeU32(4);
       },
       "out of range"},
      {"screen beyond region boxes", am::kSetPixelBuffer,
       [&](rdr::OutStream& os) {
         pf(os);
         // The stride equals the width of 40010, so only the left edge of -40000, outside the
         // 16-bit box range, can fail.
         rfb::Rect(-40000, 0, 10, 10).write(os);
         os.writeU32(40010);
         os.writeU8(0);
       },
       "out of range"},
      {"copy delta that no move has", am::kFbUpdate,
       [](rdr::OutStream& os) {
         rfb::Region().write(os);
         rfb::Point(INT32_MIN, 0).write(os);
         rfb::Region().write(os);
       },
       "copy delta"},
      {"cursor position off every screen", am::kSetCursorPos,
       [](rdr::OutStream& os) { rfb::Point(INT32_MAX, 5).write(os); }, "position"},
      {"huge screen", am::kInitRectAndPf,
       [&](rdr::OutStream& os) {
         rfb::Rect(0, 0, 30000, 30000).write(os);
         pf(os);
       },
       "too large"},
      {"oversize long string", am::kCloseClients,
       [](rdr::OutStream& os) {
         // A length of 1025 is refused outright, not cut.
         os.writeU32(1025);
         os.writeBytes(std::string(1025, 'x').data(), 1025);
       },
       "maximum length"},
      {"region boxes out of order", am::kSetBlankRegion,
       [](rdr::OutStream& os) {
         // Box (5,5)-(10,10) comes before box (0,0)-(5,5), which breaks the box order.
         os.writeU16(2);
         for (int v : {0, 0, 10, 10, 5, 5, 10, 10, 0, 0, 5, 5})
           os.writeU16(static_cast<uint16_t>(v));
       },
       "Region"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    rdr::FramedOutStream& os = h.agent.writeMsg(c.name);
    c.body(os);
    os.endMsg(true);
    // The test waits for the close, then looks for the expected words in the recorded error.
    ASSERT_TRUE(h.run([&] { return h.owner.closed > 0; }));
    EXPECT_NE(h.owner.error.find(c.error), std::string::npos) << h.owner.error;
  }
}

TEST(AgentPixelBuffer, MemoryAndColourMap) {
  // Private memory starts black; a colour-mapped format has 2^depth entries.
  svr::AgentPixelBuffer priv(rfb::PixelFormat::pal8(), rfb::Rect(0, 0, 5, 3), 0, nullptr);
  EXPECT_EQ(priv.getStride(), 5);
  EXPECT_EQ(priv.getColourMap()->size(), 256);
  for (int i = 0; i < 15; ++i)
    EXPECT_EQ(priv.getData()[i], 0);
  svr::AgentPixelBuffer tc(rfb::PixelFormat::rgb888(), rfb::Rect(0, 0, 2, 2), 0, nullptr);
  EXPECT_EQ(tc.getColourMap()->size(), 0);

  // A section that cannot hold stride x height pixels is refused.
  EXPECT_THROW(svr::AgentPixelBuffer(rfb::PixelFormat::rgb888(), rfb::Rect(0, 0, 32, 33), 32,
                                     plat::SharedMem::create(32 * 32 * 4)),
               svr::AgentProtocolError);

  // The section moves to a buffer of a new geometry; the pixels stay.
  auto shm = plat::SharedMem::create(64 * 4);
  char* mem = shm->data;
  // Byte 4 is the first byte of pixel (1,0) both at 8 by 8 and at stride 4, so the second buffer
  // reads 9 there.
  mem[4] = 9;
  svr::AgentPixelBuffer first(rfb::PixelFormat::rgb888(), rfb::Rect(0, 0, 8, 8), 0, std::move(shm));
  svr::AgentPixelBuffer second(rfb::PixelFormat::rgb888(), rfb::Rect(0, 0, 4, 16), 4,
                               first.takeSharedMem());
  // takeSharedMem leaves the first buffer with no section.
  EXPECT_FALSE(first.hasSharedMem());
  EXPECT_EQ(second.getPixelsR(rfb::Rect(1, 0, 2, 1), nullptr)[0], 9);
}

}  // namespace
