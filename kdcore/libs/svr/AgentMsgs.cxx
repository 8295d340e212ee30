/*
 * Encodes and decodes the agent channel's messages. Each writer opens the named message with
 * writeMsg, writes its fields and ends it. Each reader takes the fields in the same order and
 * checks untrusted values, throwing AgentProtocolError. The Reader classes parse messages that may
 * arrive in pieces. They keep their step between calls and let rdr::BlockException pass, so a
 * later call resumes. setCheckpoint commits what is complete. Rectangles, positions, strides and
 * pixel formats are bounded before any size is computed from them.
 */
#include <svr/AgentMsgReader.h>
#include <svr/AgentMsgs.h>

#include <io/Io.h>
#include <io/MsgIpc.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>
#include <rdr/SharedMemWire.h>
#include <rfb/PixelBuffer.h>

#include <cstdarg>
#include <cstring>
#include <utility>

namespace svr {

// The message is formatted printf-style, and the type name "AgentProtocolError" goes with it.
AgentProtocolError::AgentProtocolError(const char* fmt, ...) noexcept {
  va_list args;
  va_start(args, fmt);
  setMessageV(fmt, args);
  va_end(args);
  setTypeName("AgentProtocolError");
}

// Only AgentProtocolError gains the message name. For example, a bad stride in a message named N
// comes out as "N": stride 70000 out of range. Other exceptions pass unchanged.
bool AgentMsgReader::processMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) {
  try {
    return readMsg(name, body, ipc);
  } catch (const AgentProtocolError& e) {
    throw AgentProtocolError("\"%s\": %s", name, e.str());
  }
}

namespace agentmsg {

namespace {

bool readFlag(rdr::InStream& is) {
  return is.readU8() != 0;
}

// Every message except "init" ends with true.
void endMsg(rdr::FramedOutStream& os) {
  os.endMsg(true);
}

bool in16(int v) {
  return v >= INT16_MIN && v <= INT16_MAX;
}

// A rectangle from the other end: its corners lie in the 16-bit range of region boxes and in
// order, checked before anything computes with them (a width of extreme corners overflows).
rfb::Rect readRect(rdr::InStream& is) {
  rfb::Point tl, br;
  tl.read(is);
  br.read(is);
  // For example, corners 0,0 to 40000,10 are refused here, before width() can be computed from
  // them.
  if (!in16(tl.x) || !in16(tl.y) || !in16(br.x) || !in16(br.y))
    throw AgentProtocolError("rectangle %d,%d to %d,%d out of range", tl.x, tl.y, br.x, br.y);
  // Equal corners are allowed: an empty rectangle is valid.
  if (br.x < tl.x || br.y < tl.y)
    throw AgentProtocolError("bad rectangle %d,%d to %d,%d", tl.x, tl.y, br.x, br.y);
  return rfb::Rect(tl.x, tl.y, br.x, br.y);
}

// A position on the screen, in the range of region boxes.
rfb::Point readPosition(rdr::InStream& is) {
  rfb::Point p;
  p.read(is);
  if (!in16(p.x) || !in16(p.y)) throw AgentProtocolError("position %d,%d out of range", p.x, p.y);
  return p;
}

// A copy delta: no move between two 16-bit positions is larger.
rfb::Point readDelta(rdr::InStream& is) {
  rfb::Point d;
  d.read(is);
  // Positions run from -32768 to 32767, so the largest move in either direction is 65535.
  if (d.x < -UINT16_MAX || d.x > UINT16_MAX || d.y < -UINT16_MAX || d.y > UINT16_MAX)
    throw AgentProtocolError("copy delta %d,%d out of range", d.x, d.y);
  return d;
}

// A format and a rectangle (from readRect) the receiver can build a buffer of.
void checkGeometry(const rfb::PixelFormat& pf, const rfb::Rect& rect, int stride) {
  // Only 8, 16 and 32 bits per pixel are accepted. A stride of 100 under a width of 120 is
  // refused. checkedImageBytes turns a byte count that does not fit into a protocol error.
  if (!pf.isValid() || (pf.bpp != 8 && pf.bpp != 16 && pf.bpp != 32))
    throw AgentProtocolError("bad pixel format (%d bits per pixel)", pf.bpp);
  if (stride < rect.width())
    throw AgentProtocolError("stride %d below width %d", stride, rect.width());
  try {
    rfb::checkedImageBytes(stride, rect.height(), pf.bpp / 8);
  } catch (plat::Exception& e) {
    throw AgentProtocolError("%s", e.str());
  }
}

}  // namespace

// --- preamble --------------------------------------------------------------------------------

void writeLaunchPreamble(io::Io& io, uint64_t serverPid) {
  rdr::OutStream* os = io.getOutStream();
  // Only the low 32 bits of the process id are sent, in a 64-bit field.
  os->writeU64(serverPid & 0xffffffffu);
  os->flush();
}

uint64_t readLaunchPreamble(io::Io& io) {
  return io.getInStream()->readU64();
}

// --- fixed messages --------------------------------------------------------------------------

void writeNoFields(io::MsgIpc& ipc, const char* name) {
  endMsg(ipc.writeMsg(name));
}

void writeInit(io::MsgIpc& ipc, uint32_t version) {
  rdr::FramedOutStream& os = ipc.writeMsg(kInit);
  os.writeU32(version);
  // Goes out together with "initRectAndPf".
  os.endMsg(false);
}

uint32_t readInit(rdr::InStream& is) {
  return is.readU32();
}

void writePointerEvent(io::MsgIpc& ipc, const PointerEvent& ev) {
  rdr::FramedOutStream& os = ipc.writeMsg(kPointerEvent);
  os.writeS32(ev.pos.x);
  os.writeS32(ev.pos.y);
  os.writeU32(ev.buttonMask);
  os.writeU8(ev.relative);
  endMsg(os);
}

PointerEvent readPointerEvent(rdr::InStream& is) {
  PointerEvent ev;
  ev.pos.x = is.readS32();
  ev.pos.y = is.readS32();
  ev.buttonMask = is.readU32();
  // Any nonzero byte counts as true.
  ev.relative = readFlag(is);
  return ev;
}

void writeKeyEvent(io::MsgIpc& ipc, const KeyEvent& ev) {
  rdr::FramedOutStream& os = ipc.writeMsg(kKeyEvent);
  os.writeU32(ev.keysym);
  os.writeU8(ev.down);
  endMsg(os);
}

KeyEvent readKeyEvent(rdr::InStream& is) {
  KeyEvent ev;
  ev.keysym = is.readU32();
  ev.down = readFlag(is);
  return ev;
}

void writeInputDone(io::MsgIpc& ipc, uint32_t count) {
  rdr::FramedOutStream& os = ipc.writeMsg(kInputDone);
  os.writeU32(count);
  endMsg(os);
}

uint32_t readInputDone(rdr::InStream& is) {
  return is.readU32();
}

void writeCaptureFailMsg(io::MsgIpc& ipc, const char* text) {
  rdr::FramedOutStream& os = ipc.writeMsg(kCaptureFailMsg);
  os.writeString(text);
  endMsg(os);
}

plat::String readCaptureFailMsg(rdr::InStream& is) {
  // A longer string than kAgentMaxLongString is not accepted.
  return is.readString(kAgentMaxLongString);
}

void writeShortStringMsg(io::MsgIpc& ipc, const char* name, const char* text) {
  rdr::FramedOutStream& os = ipc.writeMsg(name);
  // A null text is sent as an empty string.
  os.writeShortString(text ? text : "");
  endMsg(os);
}

plat::String readShortStringMsg(rdr::InStream& is) {
  return is.readShortString();
}

void writeU8Msg(io::MsgIpc& ipc, const char* name, uint8_t value) {
  rdr::FramedOutStream& os = ipc.writeMsg(name);
  os.writeU8(value);
  endMsg(os);
}

uint8_t readU8Msg(rdr::InStream& is) {
  return is.readU8();
}

void writePrivacyMode(io::MsgIpc& ipc, const PrivacyMode& mode) {
  rdr::FramedOutStream& os = ipc.writeMsg(kPrivacyMode);
  os.writeU8(mode.blankScreen);
  os.writeU8(mode.disableInput);
  endMsg(os);
}

PrivacyMode readPrivacyMode(rdr::InStream& is) {
  PrivacyMode mode;
  mode.blankScreen = readFlag(is);
  mode.disableInput = readFlag(is);
  return mode;
}

void writeInitRectAndPf(io::MsgIpc& ipc, const rfb::Rect& rect, const rfb::PixelFormat& pf) {
  rdr::FramedOutStream& os = ipc.writeMsg(kInitRectAndPf);
  rect.write(os);
  pf.write(os);
  endMsg(os);
}

RectAndPf readInitRectAndPf(rdr::InStream& is) {
  RectAndPf m;
  m.rect = readRect(is);
  m.pf.read(is);
  // The stride of the initial buffer is its width.
  checkGeometry(m.pf, m.rect, m.rect.width());
  return m;
}

void writeSetPixelBuffer(io::MsgIpc& ipc, const rfb::PixelFormat& pf, const rfb::Rect& rect,
                         int stride, const plat::SharedMem* shm) {
  rdr::FramedOutStream& os = ipc.writeMsg(kSetPixelBuffer);
  pf.write(os);
  rect.write(os);
  os.writeU32(static_cast<uint32_t>(stride));
  os.writeU8(shm != nullptr);
  if (shm) rdr::writeSharedMem(os, *shm);
  endMsg(os);
}

SetPixelBuffer readSetPixelBuffer(rdr::InStream& is) {
  SetPixelBuffer m;
  m.pf.read(is);
  m.rect = readRect(is);
  uint32_t stride = is.readU32();
  // The stride is sent as a U32 but must fit in 16 signed bits: 40000 is refused.
  if (stride > INT16_MAX) throw AgentProtocolError("stride %u out of range", stride);
  m.stride = static_cast<int>(stride);
  checkGeometry(m.pf, m.rect, m.stride);
  m.newShm = readFlag(is);
  if (!m.newShm) return m;
  // The descriptor is taken last, once nothing of the message is left to wait for.
  try {
    // A BlockException passes on so the message can be read again later. Any other failure to take
    // the shared memory is kept in shmError instead of failing the message.
    m.shm = rdr::readSharedMem(is);
  } catch (rdr::BlockException&) {
    throw;
  } catch (plat::Exception& e) {
    m.shmError = plat::String(e.str());
  }
  return m;
}

void writeSetColourMapEntries(io::MsgIpc& ipc, int first, const std::vector<rfb::Colour>& colours) {
  // The byte after first holds count minus one, so 1 to 256 colours fit. For example, first 250
  // with 6 colours ends exactly at 256.
  PLAT_ASSERT(first >= 0 && first < 256 && !colours.empty() && first + colours.size() <= 256);
  rdr::FramedOutStream& os = ipc.writeMsg(kSetColourMapEntries);
  os.writeU8(static_cast<uint8_t>(first));
  os.writeU8(static_cast<uint8_t>(colours.size() - 1));
  for (const rfb::Colour& c : colours) {
    os.writeU8(static_cast<uint8_t>(c.r));
    os.writeU8(static_cast<uint8_t>(c.g));
    os.writeU8(static_cast<uint8_t>(c.b));
  }
  endMsg(os);
}

ColourMapEntries readSetColourMapEntries(rdr::InStream& is) {
  ColourMapEntries m;
  m.first = is.readU8();
  // Always 1 to 256 colours.
  int count = is.readU8() + 1;
  m.colours.resize(count);
  for (rfb::Colour& c : m.colours) {
    c.r = is.readU8();
    c.g = is.readU8();
    c.b = is.readU8();
  }
  return m;
}

void writeDesktopFailure(io::MsgIpc& ipc, const plat::Exception& e) {
  rdr::FramedOutStream& os = ipc.writeMsg(kDesktopFailure);
  os.writeShortString(e.str());
  os.writeShortString(e.typeName());
  endMsg(os);
}

DesktopFailure readDesktopFailure(rdr::InStream& is) {
  DesktopFailure m;
  m.message = is.readShortString();
  m.typeName = is.readShortString();
  return m;
}

void writeCloseClients(io::MsgIpc& ipc, const char* reason, const char* typeName, uint32_t code) {
  rdr::FramedOutStream& os = ipc.writeMsg(kCloseClients);
  // A null reason is sent empty, and a longer one is cut to kAgentMaxLongString bytes.
  size_t len = reason ? strnlen(reason, kAgentMaxLongString) : 0;
  os.writeString(reason, static_cast<int>(len));
  os.writeShortString(typeName);
  os.writeU32(code);
  endMsg(os);
}

CloseClients readCloseClients(rdr::InStream& is) {
  CloseClients m;
  m.reason = is.readString(kAgentMaxLongString);
  m.typeName = is.readShortString();
  m.code = is.readU32();
  return m;
}

void writeSetCursorPos(io::MsgIpc& ipc, rfb::Point pos) {
  rdr::FramedOutStream& os = ipc.writeMsg(kSetCursorPos);
  pos.write(os);
  endMsg(os);
}

rfb::Point readSetCursorPos(rdr::InStream& is) {
  return readPosition(is);
}

// --- blobs -----------------------------------------------------------------------------------

namespace {

void writeBlob(rdr::OutStream& os, const void* data, int len) {
  os.writeU32(static_cast<uint32_t>(len));
  os.writeBytes(data, len);
}

// The U32 count of a blob; the top bit is refused.
int readBlobLength(rdr::InStream& is) {
  uint32_t len = is.readU32();
  // Refusing the top bit keeps the count non-negative as an int.
  if (len & 0x80000000u) throw AgentProtocolError("blob count 0x%x has its top bit set", len);
  return static_cast<int>(len);
}

}  // namespace

void writeBlobMsg(io::MsgIpc& ipc, const char* name, const void* data, int len) {
  rdr::FramedOutStream& os = ipc.writeMsg(name);
  writeBlob(os, data, len);
  endMsg(os);
}

// The length is read once, and haveLen_ keeps later calls from reading it again. The result is
// false until all bytes are there, except that a zero length is done at once. Success leaves
// haveLen_ set, so reset() must come before the next blob.
bool BlobReader::read(rdr::InStream& is) {
  if (!haveLen_) {
    len_ = readBlobLength(is);
    haveLen_ = true;
    bytes_.init(&is, len_, nullptr, true);
  }
  rdr::Span s = bytes_.read(false);
  if (!s.data && len_ > 0) return false;
  data_ = s;
  return true;
}

void BlobReader::reset() {
  bytes_.reset();
  data_ = rdr::Span{};
  haveLen_ = false;
  len_ = 0;
}

// --- regions and updates ---------------------------------------------------------------------

void writeRegionMsg(io::MsgIpc& ipc, const char* name, const rfb::Region& region) {
  rdr::FramedOutStream& os = ipc.writeMsg(name);
  region.write(os);
  endMsg(os);
}

bool RegionReader::read(rdr::InStream& is) {
  try {
    // On a BlockException progress_ is left as it was, so the next call continues the same region.
    // A finished or malformed message sets it to -1.
    region.read(is, progress_);
  } catch (rdr::BlockException&) {
    throw;
  } catch (rdr::EndOfMsg&) {
    progress_ = -1;
    throw;
  } catch (plat::Exception& e) {
    progress_ = -1;
    throw AgentProtocolError("%s", e.str());
  }
  // The checkpoint comes only after the whole region has been read.
  is.setCheckpoint();
  return true;
}

void writeFbUpdate(io::MsgIpc& ipc, const rfb::UpdateInfo& update) {
  rdr::FramedOutStream& os = ipc.writeMsg(kFbUpdate);
  update.copied.write(os);
  update.copyDelta.write(os);
  update.changed.write(os);
  endMsg(os);
}

// step_ 0 reads the copied region, 1 the copy delta and 2 the changed region. Each completed step
// is kept across calls. region_ is reused: its region is moved out after each of the two reads.
bool UpdateInfoReader::read(rdr::InStream& is) {
  try {
    if (step_ == 0) {
      region_.read(is);
      update.copied = std::move(region_.region);
      step_ = 1;
    }
    if (step_ == 1) {
      update.copyDelta = readDelta(is);
      is.setCheckpoint();
      step_ = 2;
    }
    region_.read(is);
  } catch (const AgentProtocolError& e) {
    static const char* const steps[] = {"copied region", "copy delta", "changed region"};
    // step_ picks the part that failed. For example, a bad delta gives "copy delta: copy delta
    // 70000,0 out of range".
    throw AgentProtocolError("%s: %s", steps[step_], e.str());
  }
  update.changed = std::move(region_.region);
  step_ = 0;
  return true;
}

// --- cursor ----------------------------------------------------------------------------------

void writeSetCursorImage(io::MsgIpc& ipc, const CursorImage* image) {
  rdr::FramedOutStream& os = ipc.writeMsg(kSetCursorImage);
  os.writeU8(image != nullptr);
  if (image) {
    image->pf.write(os);
    image->rect.write(os);
    os.writeS32(image->alphaThreshold);
    writeBlob(os, image->pixels.data(), static_cast<int>(image->pixels.size()));
  }
  endMsg(os);
}

// Step 0 reads and checks the header; step 1 waits for the pixel bytes. Only 32-bit true-colour
// cursors are accepted. The byte count must be exactly four per pixel: a 16x16 cursor carries 1024
// bytes.
bool CursorImageReader::read(rdr::InStream& is) {
  if (step_ == 0) {
    hasCursor = readFlag(is);
    image.pixels.clear();
    // A message without a cursor ends here, with pixels already cleared.
    if (!hasCursor) return true;
    image.pf.read(is);
    image.rect = readRect(is);
    image.alphaThreshold = is.readS32();
    int len = readBlobLength(is);
    checkGeometry(image.pf, image.rect, image.rect.width());
    if (image.pf.bpp != 32 || !image.pf.trueColour)
      throw AgentProtocolError("cursor format of %d bits per pixel", image.pf.bpp);
    int64_t want = image.rect.area() * 4;
    if (len != want)
      throw AgentProtocolError("cursor byte count %d for a %dx%d image", len, image.rect.width(),
                               image.rect.height());
    // The reader's own buffer grows with the bytes that arrive: an announced size alone
    // allocates nothing.
    bytes_.init(&is, len, nullptr, true);
    step_ = 1;
  }
  rdr::Span s = bytes_.read(false);
  // The result stays false until the bytes are there, or the reader is idle because there were
  // none.
  if (!s.data && !bytes_.idle()) return false;
  if (s.length > 0) image.pixels.assign(s.data, s.data + s.length);
  bytes_.reset();
  step_ = 0;
  return true;
}

// --- monitors --------------------------------------------------------------------------------

void writeMonitorsUpdated(io::MsgIpc& ipc, const MonitorsUpdated& msg) {
  rdr::FramedOutStream& os = ipc.writeMsg(kMonitorsUpdated);
  // At most 255 monitors fit the count byte; any beyond that are not sent.
  size_t n = std::min<size_t>(msg.monitors.size(), 255);
  os.writeU8(static_cast<uint8_t>(n));
  for (size_t i = 0; i < n; i++)
    msg.monitors[i].write(os);
  os.writeShortString(msg.fixedMonitor.c_str());
  os.writeShortString(msg.currentMonitor.c_str());
  endMsg(os);
}

bool MonitorsUpdatedReader::read(rdr::InStream& is) {
  if (step_ == 0) {
    // The count is committed at once, so a resumed call does not read it again.
    count_ = is.readU8();
    is.setCheckpoint();
    msg.monitors.clear();
    msg.monitors.reserve(count_);
    step_ = 1;
  }
  // Each record is committed on its own, so a long list never has to fit the buffer whole.
  while (static_cast<int>(msg.monitors.size()) < count_) {
    rfbext::MonitorRecord m;
    m.read(is);
    is.setCheckpoint();
    msg.monitors.push_back(std::move(m));
  }
  // An empty name is stored as a default plat::String.
  auto noneIfEmpty = [](plat::String s) { return s.empty() ? plat::String() : std::move(s); };
  msg.fixedMonitor = noneIfEmpty(is.readShortString());
  msg.currentMonitor = noneIfEmpty(is.readShortString());
  step_ = 0;
  return true;
}

// --- parameters ------------------------------------------------------------------------------

void writeSetParams(io::MsgIpc& ipc, const std::vector<ParamEntry>& entries,
                    void (*truncated)(const char* name)) {
  rdr::FramedOutStream& os = ipc.writeMsg(kSetParams);
  for (const ParamEntry& e : entries) {
    os.writeShortString(e.name.c_str());
    // A null value is sent with length 0. A longer value is cut to kAgentMaxLongString, and
    // truncated, if given, is told the parameter's name.
    size_t len = e.value.c_str() ? strlen(e.value.c_str()) : 0;
    if (len > kAgentMaxLongString) {
      len = kAgentMaxLongString;
      if (truncated) truncated(e.name.c_str());
    }
    os.writeString(e.value.c_str(), static_cast<int>(len));
    os.writeU32(e.priority);
  }
  endMsg(os);
}

// Entries are read until the message ends, and each is committed as it completes. started_ clears
// the list only at the start of a message, so entries read before an interruption are kept when
// reading resumes.
bool SetParamsReader::read(rdr::InStream& is) {
  if (!started_) {
    entries.clear();
    started_ = true;
  }
  while (!is.atEnd()) {
    ParamEntry e;
    e.name = is.readShortString();
    e.value = is.readString(kAgentMaxLongString);
    e.priority = is.readU32();
    is.setCheckpoint();
    entries.push_back(std::move(e));
  }
  started_ = false;
  return true;
}

}  // namespace agentmsg
}  // namespace svr
