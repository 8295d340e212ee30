/*
 * Lets a client configure one of the server's encoders, possibly across several processMsg calls.
 * The first call reads the encoding number, looks up the encoder through the server message writer
 * and records it in pending for that connection. When configure returns false, the entry stays,
 * and the next call goes straight back to configure without reading the number again. Entries
 * leave pending when configuration finishes or the connection goes inactive. SEncodingListExt
 * sends the encoding numbers to peers older than version 6.
 */
#include <rfbext/SEncoderConfigExtension.h>

#include <rfb/Connection.h>
#include <rfb/Encoder.h>
#include <rfb/SMsgWriter.h>

#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <plat/Assertion.h>
#include <plat/LogSrc.h>

#include <cstring>

namespace rfbext {

namespace {

plat::LogSrc& vlog() {
  static plat::LogSrc log("EncoderCfg");
  return log;
}

const rfb::Version kVersion6(6, 0);

}  // namespace

bool SEncoderConfigExtension::processMsg(rdr::InStream& is, rfb::Connection* conn) {
  auto entry = pending.find(conn);
  if (entry == pending.end()) {
    const int number = is.readS16();
    auto* mw = dynamic_cast<rfb::SMsgWriter*>(conn->extensionWriter());
    PLAT_ASSERT(mw);
    rfb::Encoder* encoder = mw->getEncoder(number);
    // An unknown number consumes the message and leaves nothing pending.
    if (!encoder) {
      vlog().debug("unknown encoding %d", number);
      return true;
    }
    entry = pending.emplace(conn, encoder).first;
    is.setCheckpoint();
  }
  rfb::Encoder* enc = entry->second;
  PLAT_ASSERT(enc);
  const plat::DString encName = rfb::encodingName(enc->getEncoding());
  vlog().debug("configure %s...", encName.c_str());
  // False means configure needs more data. The entry is kept so that the next message resumes with
  // this encoder.
  if (!enc->configure(is)) return false;
  pending.erase(entry);
  vlog().info("configured %s", encName.c_str());
  return true;
}

void SEncoderConfigExtension::setActive(rfb::Connection* conn, bool active) {
  // Removing the entry on deactivation keeps a gone connection's half-read configuration out of
  // the map.
  if (!active) pending.erase(conn);
}

void SEncodingListExt::peerExtensionEnabled(rfb::Connection* conn, const char* name, bool enabled) {
  // The list goes only to a peer that enables "EncodingList" and speaks a version below 6.
  if (!enabled || !name || strcmp(name, "EncodingList") != 0 || conn->version >= kVersion6) return;
  rfb::MsgWriter* writer = conn->extensionWriter();
  if (!writer) return;
  std::span<const int> numbers = rfb::Encoder::getEncodings();
  rdr::OutStream& os = writer->startExtensionMsg("EncodingList");
  // The list is a U32 count followed by each encoding number as an S32.
  os.writeU32(static_cast<uint32_t>(numbers.size()));
  for (int n : numbers)
    os.writeS32(n);
  writer->endMsg(true);
}

}  // namespace rfbext
