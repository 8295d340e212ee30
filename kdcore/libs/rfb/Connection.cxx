/*
 * Implements the end-independent parts of an RFB connection: the version greeting, keep-alive
 * syncs with a response watchdog, string and clipboard conversion between UTF-8 and the
 * single-byte code page below version 4.1, transfer of negotiated state, and the extension
 * lifecycle. accept attaches the transport and its streams and comes first; versionReceived then
 * turns keep-alive on or off for the version. Converted strings point into the single wireString
 * buffer, valid only until the next conversion or read. close records the reason and throws
 * ConnClose, which timerFired catches itself. Extensions move from extensionState 1 (initialising)
 * to 2 (active) once each has reported ready.
 */
#include <rfb/Connection.h>

#include <rfb/AnsiCodePage.h>
#include <rfb/Extension.h>
#include <rfb/MsgWriter.h>
#include <rfb/Proto.h>
#include <rfb/RfbTexts.h>

#include <io/PortDgram.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <loc/Localize.h>
#include <plat/Assertion.h>
#include <plat/ConfigParameter.h>
#include <plat/LogSrc.h>
#include <plat/time.h>
#include <plat/utf8.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

namespace rfb {

namespace {

// Function-local, so the source exists even when logging starts during static initialisation.
plat::LogSrc& vlog() {
  static plat::LogSrc log("RfbConnection");
  return log;
}

[[maybe_unused]] const int gTexts = registerTranslations();

// With the default true, strings stay UTF-8 on every protocol version.
plat::BoolParameter utf8WireAlways(
    "Utf8WireAlways",
    "Use UTF-8 encoding for strings on the wire even for protocol versions prior to 4.1", true,
    true);
// With the default false, clipboard text is converted for versions below 4.1.
plat::BoolParameter utf8CutTextAlways(
    "Utf8CutTextAlways",
    "Use UTF-8 encoding for clipboard text on the wire even for protocol versions prior to 4.1",
    false, true);

// Milliseconds, applied to the transport in accept.
constexpr int kIoTimeoutMs = 20000;
// Both ends of the RTP channel on a datagram switch.
constexpr int kRtpPort = 5004;
// Cap on the keep-alive interval when the transport requires keep-alive, and the interval used
// when none was set.
constexpr int kRequiredKeepAliveSecs = 60;

// Keep-alive needs the sync message of 4.0; strings default to UTF-8 from 4.1 on.
const Version kSyncVersion(4, 0);
const Version kUtf8Version(4, 1);

// Reads a decimal number that must fill [begin, end) exactly.
bool parseDecimal(const uint8_t* begin, const uint8_t* end, int* out) {
  // An empty field or one longer than nine digits fails; nine digits stay below INT_MAX, so v
  // cannot overflow. Greeting fields are three bytes.
  if (begin == end || end - begin > 9) return false;
  int v = 0;
  for (const uint8_t* p = begin; p < end; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
  }
  *out = v;
  return true;
}

}  // namespace

// Version(3, 8) gives "3.8": unpadded, unlike the greeting.
plat::String Version::str() const {
  char buf[32];
  snprintf(buf, sizeof buf, "%d.%d", major, minor);
  return plat::String(buf);
}

ConnClose ConnCallback::makeConnClose(const plat::Exception& e) {
  // A ConnClose keeps its own text and code; any other exception is wrapped.
  if (const ConnClose* close = dynamic_cast<const ConnClose*>(&e)) return *close;
  return ConnClose(e);
}

Connection::Connection(ConnCallback* cb) : cb(cb) {}

Connection::~Connection() = default;

void Connection::accept(io::Io* io) {
  owner.check("rfb::Connection");
  transport.reset(io);
  // Each stream is set before its hook runs, in before out, so a hook can use the stream just
  // attached.
  inStream = io->getInStream();
  inStreamAttached();
  outStream = io->getOutStream();
  outStreamAttached();
  io->setTimeout(kIoTimeoutMs);
  // The hook runs only for a transport that offers a datagram switch.
  if (io->getDgramSwitch()) dgramSwitchAvailable();
}

void Connection::openRtpDgram() {
  // Opened at most once and only after accept; without a switch, rtpDgram stays null.
  if (rtpDgram || !transport) return;
  plat::SharedPtr<io::DgramSwitch> dgramSwitch = transport->getDgramSwitch();
  if (!dgramSwitch) return;
  // Both local and remote ports are kRtpPort; dgramSwitchAvailable runs again once rtpDgram is
  // set.
  rtpDgram = plat::SharedPtr<io::Dgram>(new io::PortDgram(dgramSwitch, kRtpPort, kRtpPort));
  dgramSwitchAvailable();
}

void Connection::close(const ConnClose& reason) {
  // Stored before the throw so whoever catches it, including timerFired, leaves the reason
  // readable.
  closeReason = reason;
  throw ConnClose(reason);
}

void Connection::suspendMsgs(bool) {
  PLAT_ASSERT_MSG(false, "suspendMsgs not implemented");
}

const io::PropertySet& Connection::ioOptions() {
  static const io::PropertySet none;
  // Without a transport a static empty set keeps the returned reference valid.
  return transport ? transport->properties() : none;
}

const crypto::PskParams* Connection::ioPsk() const {
  return transport ? transport->psk() : nullptr;
}

bool Connection::hasIoOption(const char* option) {
  return ioOptions().contains(plat::SecureString(option));
}

// --- keep-alive ------------------------------------------------------------------------------

void Connection::setKeepAliveInterval(int seconds) {
  keepAliveInterval = seconds;
  updateKeepAlive();
}

void Connection::updateKeepAlive() {
  int interval = keepAliveInterval;
  // When the transport requires keep-alive the interval is at most 60 s: 0 becomes 60, 90 becomes
  // 60, 30 stays 30, and a negative value stays off.
  if (hasIoOption("requiresKeepAlive"))
    interval = interval == 0 ? kRequiredKeepAliveSecs : std::min(interval, kRequiredKeepAliveSecs);
  // Nothing runs while version.major is 0 or the interval is not positive.
  if (interval <= 0 || version.major == 0) {
    keepAliveTimer.stop();
    return;
  }
  // Peers below 4.0 cannot answer a sync.
  if (version < kSyncVersion) {
    vlog().debug("Peer does not support sync, KeepAlive disabled");
    keepAliveTimer.stop();
    return;
  }
  vlog().debug("Peer supports sync, KeepAlive enabled");
  keepAliveTimer.start(plat::secondsToMs(interval));
}

void Connection::inputArrived() {
  // Any input while a response is awaited restarts the full response timeout.
  if (responseTimer.isRunning()) responseTimer.start(plat::secondsToMs(keepAliveResponseTimeout));
}

void Connection::holdKeepAlive(bool hold) {
  // Repeated holds or repeated releases change nothing.
  if (hold == keepAliveHeld) return;
  keepAliveHeld = hold;
  if (hold) {
    // A hold stops a running watchdog and remembers it; on release it restarts from zero with a
    // fresh look at the output, so time spent held is not counted.
    responseDue = responseTimer.isRunning();
    responseTimer.stop();
  } else if (std::exchange(responseDue, false)) {
    sentAtLastLook = outputSent();
    // The int32 cast of the difference keeps the comparison right across uint32 wrap: syncEnd 5
    // and sent 0xFFFFFFFE give 7, still waiting.
    syncWaited = static_cast<int32_t>(syncEnd - sentAtLastLook) > 0;
    responseTimer.start(plat::secondsToMs(keepAliveResponseTimeout));
  }
}

bool Connection::timerFired(plat::Timer* timer) {
  owner.check("rfb::Connection");
  // The base close throws: that must not escape into the timer loop. The reason stays in
  // closeReason for the owner.
  try {
    if (timer == &responseTimer) {
      // A sync behind output that the peer is still taking has not reached it: the time counts
      // from when it has (a whole period more once it left). Output that stands still for a
      // period is a peer that reads nothing.
      const uint32_t sent = outputSent();
      const bool waiting = static_cast<int32_t>(syncEnd - sent) > 0;
      // While the sync is still queued, any progress since the last look earns another period;
      // once it has left, one more period is granted only if it was still queued at the last look.
      // With syncEnd 500 and sent going 100 to 400 the timer continues; if sent stays at 400 the
      // connection closes.
      if (waiting ? sent != sentAtLastLook : syncWaited) {
        sentAtLastLook = sent;
        syncWaited = waiting;
        return true;
      }
      // close throws; the outer catch returns false.
      close(ConnClose(loc::tr("rfb_connection_no_keep_alive_response"), "NoKeepAliveResponse", 3));
      return false;
    }
    Proto* p = proto();
    // Sync is an extension message: until the protocol allows them, the fire is skipped and true
    // returned.
    if (!p || !p->extensionMessagesAllowed()) return true;
    try {
      vlog().debug("Sending keep-alive sync");
      msgWriter()->writeSync(kKeepAliveSyncId, false);
      // Only one sync is watched at a time: a fire while a response is awaited or due sends
      // another sync but leaves the watchdog alone. A response timeout of 0 disables the watchdog.
      if (keepAliveResponseTimeout != 0 && !responseTimer.isRunning() && !responseDue) {
        rdr::OutStream* out = transport ? transport->getOutStream() : nullptr;
        // The stream's total length just after the sync was written: outputSent must reach it for
        // the sync to have left.
        syncEnd = out ? static_cast<uint32_t>(out->length()) : 0;
        sentAtLastLook = outputSent();
        syncWaited = static_cast<int32_t>(syncEnd - sentAtLastLook) > 0;
        // While held, the start waits for holdKeepAlive(false).
        if (keepAliveHeld)
          responseDue = true;
        else
          responseTimer.start(plat::secondsToMs(keepAliveResponseTimeout));
      }
    } catch (ConnClose&) {
      // A close from writeSync goes to the outer handler; other errors go through
      // closeOnException.
      throw;
    } catch (plat::Exception& e) {
      closeOnException(e);
      return false;
    }
    return true;
  } catch (ConnClose&) {
    return false;
  }
}

uint32_t Connection::outputSent() {
  rdr::OutStream* out = transport ? transport->getOutStream() : nullptr;
  if (!out) return 0;
  // Bytes that have left: total written minus those still buffered and those in transit, all in
  // uint32 so it wraps like syncEnd.
  return static_cast<uint32_t>(out->length()) - static_cast<uint32_t>(out->bytesPending()) -
         static_cast<uint32_t>(out->bytesInTransit());
}

void Connection::syncReceived(uint32_t id, bool response) {
  // The callback sees every sync, request or response, before it is handled here.
  if (cb) cb->syncReceived(this, id, response);
  if (response) {
    // Only the keep-alive id clears the watchdog; every response is also passed to each extension.
    if (id == kKeepAliveSyncId) {
      responseTimer.stop();
      responseDue = false;
    }
    for (auto& entry : extensions)
      entry.first->syncResponse(this, id);
  } else if (MsgWriter* writer = msgWriter()) {
    // A request is answered with the same id as a response.
    writer->writeSync(id, true);
  }
}

// --- greeting --------------------------------------------------------------------------------

void Connection::writeVersion(rdr::OutStream& os, bool flush) {
  char greeting[32];
  // Zero-padded three-digit fields give 12 bytes, "RFB 003.008\n"; offeredVersion records what was
  // sent.
  int n = snprintf(greeting, sizeof greeting, "RFB %03d.%03d\n", version.major, version.minor);
  offeredVersion = version;
  os.writeBytes(greeting, n);
  if (flush) os.flush();
}

bool Connection::readVersion(rdr::InStream& is) {
  uint8_t b[12];
  is.readBytes(b, 12);
  // Layout "RFB xxx.yyy\n": bytes 4 to 6 hold the major, 8 to 10 the minor.
  if (memcmp(b, "RFB ", 4) != 0 || b[7] != '.') return false;
  // The twelfth byte must only end the minor number.
  if (b[11] >= '0' && b[11] <= '9') return false;
  int major, minor;
  if (!parseDecimal(b + 4, b + 7, &major) || !parseDecimal(b + 8, b + 11, &minor)) return false;
  peerVersion = version = Version(major, minor);
  return true;
}

void Connection::setPixelFormat(const PixelFormat& newPf) {
  // Checked before storing, so pf keeps the last valid format when this throws.
  if (!newPf.isValid()) {
    char text[PixelFormat::printBufferSize] = "";
    newPf.print(text);
    throw plat::ProtocolError().formatMessage("bad pixel format: %s", text);
  }
  pf = newPf;
}

void Connection::versionReceived() {
  // Keep-alive is re-evaluated first, since it depends on the version just set.
  updateKeepAlive();
  if (cb) cb->versionReceived(this);
}

void Connection::clientCutText(WireText text) {
  if (cb) cb->clientCutText(this, text);
}

// --- wire strings ----------------------------------------------------------------------------

bool Connection::stringConversionApplies() const {
  // Conversion applies only below 4.1 and only when the parameter is off.
  return version < kUtf8Version && !utf8WireAlways.getValue();
}

bool Connection::cutTextConversionApplies() const {
  return version < kUtf8Version && !utf8CutTextAlways.getValue();
}

const char* Connection::toWireString(const char* text) {
  if (!stringConversionApplies()) return text;
  int len;
  // A null text is converted as empty; the result is owned by wireString, replacing what it held.
  wireString.replaceBuf(utf8ToAnsi(text ? text : "", plat::strLen(text), &len));
  return wireString.c_str();
}

const char* Connection::fromWireString(const char* text) {
  if (stringConversionApplies()) {
    int len;
    wireString.replaceBuf(ansiToUtf8(text ? text : "", plat::strLen(text), &len));
    return wireString.c_str();
  }
  // In UTF-8 mode valid text comes back as the caller's own pointer; invalid sequences are
  // repaired into wireString.
  if (!text || plat::isValidUtf8(text)) return text;
  plat::String repaired = plat::makeValidUtf8(text);
  wireString.assign(repaired.c_str());
  // The repaired copy is zeroed before it is freed, leaving the text only in wireString.
  plat::secureZero(repaired.data(), plat::strLen(repaired.c_str()));
  return wireString.c_str();
}

void Connection::writeStringWire(rdr::OutStream& os, const char* text) {
  os.writeString(toWireString(text));
}

void Connection::writeShortStringWire(rdr::OutStream& os, const char* text) {
  os.writeShortString(toWireString(text));
}

const char* Connection::readStringUtf8(rdr::InStream& is, unsigned maxLen) {
  uint32_t len = is.readU32();
  // The length is checked before allocating, so at most maxLen + 1 bytes are ever requested.
  if (len > maxLen) throw rdr::StringTooLongException();
  char* buf = new char[len + 1];
  try {
    is.readBytes(buf, static_cast<int>(len));
  } catch (...) {
    delete[] buf;
    throw;
  }
  buf[len] = '\0';
  wireString.replaceBuf(buf);
  // The returned text points into wireString, valid until the next string call.
  return fromWireString(wireString.c_str());
}

const char* Connection::readShortStringUtf8(rdr::InStream& is) {
  is.readShortSecureString(wireString, false);
  return fromWireString(wireString.c_str());
}

WireText Connection::cutTextToWire(WireText text) {
  if (!cutTextConversionApplies()) return text;
  int len;
  wireString.replaceBuf(utf8ToAnsi(text.data, text.length, &len));
  // The length is recounted from the converted text, since the code-page byte count differs from
  // the UTF-8 one.
  return WireText{wireString.c_str(), plat::strLen(wireString.c_str())};
}

WireText Connection::cutTextFromWire(WireText text) {
  int len;
  if (cutTextConversionApplies()) {
    wireString.replaceBuf(ansiToUtf8(text.data, text.length, &len));
  } else {
    // Valid UTF-8 comes back unchanged, pointing at the caller's data.
    if (plat::isValidUtf8(text.data, text.data + text.length)) return text;
    plat::String repaired = plat::makeValidUtf8(text.data, text.data + text.length);
    wireString.assign(repaired.c_str());
    plat::secureZero(repaired.data(), plat::strLen(repaired.c_str()));
  }
  return WireText{wireString.c_str(), plat::strLen(wireString.c_str())};
}

// --- closing ---------------------------------------------------------------------------------

bool Connection::closeOnException(const plat::Exception& e) {
  // Inside message processing the caller's loop handles the error, so this only returns true.
  if (inProcessMsg) return true;
  // Without a callback, a default ConnCallback does the conversion.
  close(cb ? cb->makeConnClose(e) : ConnCallback().makeConnClose(e));
  return false;
}

void Connection::closeWith(const ConnClose& reason) {
  // The callback hears of the close before the throw, and may substitute its own ConnClose through
  // makeConnClose.
  if (cb) cb->closing(this, reason);
  close(cb ? cb->makeConnClose(reason) : reason);
}

void Connection::logWriteError(plat::LogSrc* log, const plat::Exception& e) {
  if (log) log->debug("write: %s", plat::ExceptionText(e).c_str());
}

// --- state transfer --------------------------------------------------------------------------

void Connection::serializeOut(rdr::OutStream& os) {
  // The layout must match serializeIn field for field: three flags, three versions of one byte per
  // component, four rectangle edges, name, user agent, counted encodings and extension names,
  // pixel format and extension state.
  os.writeU8(useCopyRect);
  os.writeU8(supportsLocalCursor);
  os.writeU8(supportsDesktopResize);
  for (const Version* v : {&version, &peerVersion, &offeredVersion}) {
    os.writeU8(static_cast<uint8_t>(v->major));
    os.writeU8(static_cast<uint8_t>(v->minor));
  }
  os.writeS32(fbRect.x1);
  os.writeS32(fbRect.y1);
  os.writeS32(fbRect.x2);
  os.writeS32(fbRect.y2);
  os.writeShortString(name.c_str());
  os.writeShortString(peerUserAgent.c_str());
  PLAT_ASSERT(peerEncs.size() < 65536);
  os.writeU16(static_cast<uint16_t>(peerEncs.size()));
  // Each encoding is written as its low 16 bits.
  for (int32_t e : peerEncs)
    os.writeU16(static_cast<uint16_t>(e));
  PLAT_ASSERT(peerExts.size() < 65536);
  os.writeU16(static_cast<uint16_t>(peerExts.size()));
  for (const plat::String& ext : peerExts)
    os.writeShortString(ext.c_str());
  pf.write(os);
  os.writeU8(static_cast<uint8_t>(extensionState));
}

void Connection::serializeIn(rdr::InStream& is) {
  useCopyRect = is.readU8();
  supportsLocalCursor = is.readU8();
  supportsDesktopResize = is.readU8();
  for (Version* v : {&version, &peerVersion, &offeredVersion}) {
    v->major = is.readU8();
    v->minor = is.readU8();
  }
  fbRect.x1 = is.readS32();
  fbRect.y1 = is.readS32();
  fbRect.x2 = is.readS32();
  fbRect.y2 = is.readS32();
  name = is.readShortString(false);
  peerUserAgent = is.readShortString(false);
  // An empty user agent is reset to a default-constructed String.
  if (!peerUserAgent.c_str() || !*peerUserAgent.c_str()) peerUserAgent = plat::String();
  peerEncs.resize(is.readU16());
  for (int32_t& e : peerEncs)
    e = is.readS16();
  // Cleared first, since insert would otherwise merge with names already recorded.
  peerExts.clear();
  for (int n = is.readU16(); n > 0; --n)
    peerExts.insert(is.readShortString(false));
  pf.read(is);
  extensionState = is.readU8();
}

// --- extensions ------------------------------------------------------------------------------

void Connection::extensionStateChanged(Extension* ext, bool enabled) {
  // State 1 hands the change to init, including init(false) on removal; state 2 tells the peer by
  // name and sets the extension active; in any other state nothing happens.
  switch (extensionState) {
    case 1:
      ext->init(this, enabled);
      break;
    case 2:
      // Without an extension writer the extension is still activated locally.
      if (MsgWriter* writer = extensionWriter()) {
        if (const char* extName = ext->name()) {
          vlog().debug("Enabling extension '%s' %d", extName, enabled);
          writer->writeEnableExtension(extName, enabled);
        }
      }
      ext->setActive(this, enabled);
      break;
    default:
      break;
  }
}

void Connection::setExtensionEnabled(Extension* ext, bool enabled) {
  auto i = std::find_if(extensions.begin(), extensions.end(),
                        [ext](const auto& entry) { return entry.first == ext; });
  // Enabling a listed extension or disabling an unlisted one does nothing.
  if ((i != extensions.end()) == enabled) return;
  if (!enabled) {
    // Removed before notifying, so the extension is no longer listed during its own callback.
    extensions.erase(i);
    extensionStateChanged(ext, false);
    return;
  }
  // New entries start not ready; one added during state 1 must report extensionReady like the
  // rest.
  extensions.emplace_back(ext, false);
  extensionStateChanged(ext, true);
  // A late extension learns of every peer extension already enabled.
  for (const plat::String& peerName : peerExts)
    ext->peerExtensionEnabled(this, peerName.c_str(), true);
}

void Connection::removeAllExtensions() {
  // Removed one at a time from the back, so each extension's callback sees the list without it.
  while (!extensions.empty()) {
    Extension* ext = extensions.back().first;
    extensions.pop_back();
    extensionStateChanged(ext, false);
  }
}

void Connection::startExtensions() {
  extensionState = 1;
  if (extensions.empty()) {
    // With no extensions the connection goes straight to state 2 and reports ready.
    extensionState = 2;
    extensionsReady();
    return;
  }
  // An extension may remove itself (or others) while initialising.
  std::vector<Extension*> list;
  for (const auto& entry : extensions)
    list.push_back(entry.first);
  for (Extension* ext : list)
    ext->init(this, true);
}

void Connection::extensionReady(Extension* ext) {
  // Counts only during state 1; unknown or already ready extensions are ignored.
  if (extensionState != 1) return;
  auto i = std::find_if(extensions.begin(), extensions.end(),
                        [ext](const auto& entry) { return entry.first == ext; });
  if (i == extensions.end() || i->second) return;
  i->second = true;
  // Waits until every listed extension is ready; the last to report moves the state to 2 and
  // activates them all.
  for (const auto& entry : extensions)
    if (!entry.second) return;
  try {
    extensionState = 2;
    std::vector<Extension*> list;
    for (const auto& entry : extensions)
      list.push_back(entry.first);
    // Iterates a copy, since activation may remove extensions.
    for (Extension* e : list)
      extensionStateChanged(e, true);
    extensionsReady();
  } catch (plat::Exception& e) {
    // An activation error closes the connection; outside message processing the throw from close
    // leaves this method.
    closeOnException(e);
  }
}

void Connection::peerExtensionEnabled(const char* extName, bool enabled) {
  vlog().debug("Peer extension '%s' enabled %d", extName, enabled);
  // Recorded even when no local extension cares, so extensions enabled later still learn of it.
  if (enabled)
    peerExts.insert(plat::String(extName));
  else
    peerExts.erase(plat::String(extName));
  for (const auto& entry : extensions)
    entry.first->peerExtensionEnabled(this, extName, enabled);
}

bool Connection::processExtensionMsg(const char* extName, rdr::InStream& is) {
  for (const auto& entry : extensions) {
    const char* n = entry.first->name();
    // The first extension whose name matches handles the message and its result is returned.
    if (n && plat::strCmpNullSafe(n, extName) == 0) return entry.first->processMsg(is, this);
  }
  vlog().debug("Ignoring extension message '%s'", extName);
  // Messages for unknown extensions are dropped and reported as handled.
  return true;
}

void Connection::notifyInitComplete() {
  for (const auto& entry : extensions)
    entry.first->initComplete(this);
}

void Connection::notifyWritable() {
  // Extensions are not told the connection is writable while there is no extension writer.
  if (!extensionWriter()) return;
  for (const auto& entry : extensions)
    entry.first->connWritable(this);
}

std::vector<int> Connection::extensionSecTypes() const {
  std::vector<int> types;
  for (const auto& entry : extensions)
    if (int t = entry.first->secType()) types.push_back(t);
  return types;
}

}  // namespace rfb
