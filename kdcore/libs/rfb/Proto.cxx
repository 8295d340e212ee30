/*
 * Reads one connection's client messages as resumable steps. Each reader takes a message's fixed
 * fields and then either finishes with setHandler(nullptr) and hands the decoded values to the
 * SConnection, or installs a second step that reads the variable-length part. A step returns false
 * while its data is incomplete, and the state machine runs it again later. The state kept across
 * those retries lives in members: the extension name, the clipboard length and reader, and the
 * encoding count and reader. getMsgHandler picks the step for a standard client message, and some
 * types are allowed only below version 6.
 */
#include <rfb/Proto.h>

#include <rfb/SConnection.h>
#include <rfb/SMsgWriter.h>

#include <rdr/BigEndian.h>
#include <rdr/InStream.h>

#include <plat/ConfigParameter.h>
#include <plat/LogSrc.h>

#include <climits>

namespace rfb {

namespace {

plat::LogSrc& vlog() {
  static plat::LogSrc log("Proto");
  return log;
}

// Default 262144 bytes, range 0 to INT_MAX; each Proto copies it once when it is built, so a later
// change only affects new protocol objects.
plat::IntParameter maxCutTextParam("MaxCutText", "Maximum length of incoming clipboard text",
                                   262144, true, nullptr, 0, INT_MAX);

const Version kVersion4(4, 0);
const Version kVersion6(6, 0);

}  // namespace

Proto::Proto(SConnection* conn)
    : conn(conn), is(conn->inStream), maxCutText(maxCutTextParam.getValue()) {}

Proto::~Proto() = default;

// Resets the per-message state to what a fresh message starts from; msgType -1 means no message is
// in progress.
void Proto::messageDone() {
  msgType = -1;
  cutTextReader.reset();
  cutTextLen = 0;
  extMsgName = plat::String();
}

// Payload: a short UTF-8 name, then one flag byte where any nonzero value means enabled.
bool Proto::readEnableExtension(rdr::InStream& in) {
  plat::String name(conn->readShortStringUtf8(in));
  bool enabled = in.readU8() != 0;
  conn->peerExtensionEnabled(name.c_str(), enabled);
  return setHandler(nullptr);
}

bool Proto::readExtensionMsg(rdr::InStream& in) {
  extMsgName = plat::String(conn->readShortStringUtf8(in));
  // Committed (by the state machine) before the body, so a retry does not read it again.
  return setHandler(&Proto::readExtensionMsgBody);
}

// processExtensionMsg returns false while the body is incomplete; the retry reuses the name saved
// by readExtensionMsg.
bool Proto::readExtensionMsgBody(rdr::InStream& in) {
  if (!conn->processExtensionMsg(extMsgName.c_str(), in)) return false;
  return setHandler(nullptr);
}

bool Proto::readClose(rdr::InStream& in) {
  plat::String text(conn->readShortStringUtf8(in));
  const int flag1 = in.readU8();
  // The second flag and the reason are optional: if the stream ends after the first flag, flag2
  // copies it, so a message with flag1 = 1 sets both codeFlag1 and codeFlag2.
  const int flag2 = in.atEnd() ? flag1 : in.readU8();
  plat::String reason;
  if (!in.atEnd()) reason = plat::String(conn->readShortStringUtf8(in));
  // The message is marked complete before the connection is closed, and true is returned whatever
  // setHandler reports.
  setHandler(nullptr);
  conn->closeWith(ConnClose(text.c_str(), reason.c_str(),
                            ConnClose::codeFromPeer | (flag2 ? ConnClose::codeFlag2 : 0) |
                                (flag1 ? ConnClose::codeFlag1 : 0)));
  return true;
}

bool Proto::readSync(rdr::InStream& in) {
  uint32_t id = in.readU32();
  bool response = in.readU8() != 0;
  conn->syncReceived(id, response);
  return setHandler(nullptr);
}

bool Proto::readClientCutText(rdr::InStream& in) {
  // Three padding bytes come before the U32 length.
  in.skip(3);
  uint32_t len = in.readU32();
  // A set top bit is rejected, so the cast to int below is never negative.
  if (len & 0x80000000) throw plat::ProtocolError("CutText too long");
  // An oversized text is only logged here; for example, 300000 bytes against the default 262144
  // still goes on to the body step, which discards it.
  if (static_cast<int>(len) > maxCutText)
    vlog().info("Clipboard text exceeds MaxCutText parameter");
  cutTextLen = static_cast<int>(len);
  cutTextReader.init(&in, cutTextLen);
  return setHandler(&Proto::readClientCutTextBody);
}

bool Proto::readClientCutTextBody(rdr::InStream& in) {
  if (cutTextLen > maxCutText) {
    // Skipped in place: an oversized text is never held.
    if (!cutTextReader.skip(true)) return false;
    cutTextReader.reset();
    setHandler(nullptr);
    conn->clientCutText(WireText{"", 0});
    return true;
  }
  rdr::Span text = cutTextReader.read(true);
  // read yields no data until the whole block is present; a zero-length text also yields none, but
  // it is accepted and becomes "".
  if (!text.data && cutTextLen > 0) return false;
  const char* bytes = text.data ? reinterpret_cast<const char*>(text.data) : "";
  WireText wire = conn->cutTextFromWire(WireText{bytes, cutTextLen});
  setHandler(nullptr);
  conn->clientCutText(wire);
  cutTextReader.reset();
  return true;
}

// --- SProto ----------------------------------------------------------------------------------

void SProto::writeServerInit() {
  msgWriter()->writeServerInit();
}

void SProto::writeSetColourMapEntries(int first, int count, const ColourMap& cm) {
  msgWriter()->writeSetColourMapEntries(first, count, cm);
}

bool SProto::readInitData(rdr::InStream& in) {
  bool shared = in.readU8() != 0;
  setHandler(nullptr);
  conn->clientInit(shared);
  return true;
}

// Types 2, 4 and 6 are accepted in every version; types 0, 3 and 5 only below 6.0. For example,
// type 5 under 6.0 returns false without installing a handler, because && short-circuits.
bool SProto::getMsgHandler(int type) {
  const bool below6 = conn->version < kVersion6;
  switch (type) {
    case msgTypeSetEncodings:
      return setStateHandler(static_cast<Handler>(&SProto::readSetEncodings));
    case msgTypeKeyEvent:
      return setStateHandler(static_cast<Handler>(&SProto::readKeyEvent));
    case msgTypeClientCutText:
      return setStateHandler(&SProto::readClientCutText);
    case msgTypeSetPixelFormat:
      return below6 && setStateHandler(static_cast<Handler>(&SProto::readSetPixelFormat));
    case msgTypeFramebufferUpdateRequest:
      return below6 && setStateHandler(static_cast<Handler>(&SProto::readFramebufferUpdateRequest));
    case msgTypePointerEvent:
      return below6 && setStateHandler(static_cast<Handler>(&SProto::readPointerEvent));
    default:
      return false;
  }
}

bool SProto::readSetPixelFormat(rdr::InStream& in) {
  // Three padding bytes come before the pixel format.
  in.skip(3);
  PixelFormat newPf;
  newPf.read(in);
  setHandler(nullptr);
  conn->setPixelFormat(newPf);
  return true;
}

bool SProto::readSetEncodings(rdr::InStream& in) {
  // One padding byte, then a U16 count of 4-byte entries, so the block is at most 65535 × 4 =
  // 262140 bytes.
  in.skip(1);
  nEncodings = in.readU16();
  encodingsReader.init(&in, nEncodings * 4);
  return setHandler(static_cast<Handler>(&SProto::readSetEncodingsList));
}

bool SProto::readSetEncodingsList(rdr::InStream& in) {
  rdr::Span list = encodingsReader.read(true);
  // Waits until the whole block is present; an empty list is accepted with no data.
  if (!list.data && nEncodings > 0) return false;
  std::vector<int32_t> encodings(nEncodings);
  for (int i = 0; i < nEncodings; ++i)
    encodings[i] = static_cast<int32_t>(rdr::loadU32(list.data + 4 * i));
  // Copied out: the block may live in the stream's buffer, which the flag's read may refill.
  encodingsReader.reset();
  bool cursorFlag = false;
  // The trailing cursor flag is read only from version 4 on, and only if a byte follows; otherwise
  // it stays false.
  if (conn->version >= kVersion4 && !in.atEnd()) cursorFlag = in.readU8() != 0;
  setHandler(nullptr);
  conn->setEncodings(encodings, cursorFlag);
  return true;
}

bool SProto::readFramebufferUpdateRequest(rdr::InStream& in) {
  bool incremental = false, withdraw = false;
  // Major version 3 puts the incremental flag before the rectangle; other versions put it after,
  // followed by a withdraw flag.
  if (conn->version.major == 3) incremental = in.readU8() != 0;
  int x = in.readU16(), y = in.readU16(), w = in.readU16(), h = in.readU16();
  if (conn->version.major != 3) {
    incremental = in.readU8() != 0;
    withdraw = in.readU8() != 0;
  }
  const Point origin = conn->fbRect.tl();
  setHandler(nullptr);
  // Client coordinates are offset by the framebuffer origin: x=10, y=20, w=100, h=50 with origin
  // (5,5) gives Rect(15,25,115,75).
  conn->framebufferUpdateRequest(Rect(x, y, x + w, y + h).translate(origin), incremental, withdraw);
  return true;
}

bool SProto::readKeyEvent(rdr::InStream& in) {
  bool down = in.readU8() != 0;
  in.skip(2);
  uint32_t key = in.readU32();
  setHandler(nullptr);
  conn->keyEvent(key, down);
  return true;
}

bool SProto::readPointerEvent(rdr::InStream& in) {
  int mask = in.readU8();
  int x = in.readU16(), y = in.readU16();
  setHandler(nullptr);
  // Like update requests, the position is shifted by the framebuffer origin, and it is always
  // passed as absolute.
  conn->pointerEvent(Point(x, y) + conn->fbRect.tl(), mask, false);
  return true;
}

}  // namespace rfb
