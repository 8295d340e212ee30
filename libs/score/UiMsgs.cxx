/*
 * Puts the core's "Ui" messages and ConnectionInfo records into byte form. Each write function
 * opens a message by name, writes its fields in a fixed order and ends the message with a flush.
 * Its read partner takes the same fields in the same order, so any change to a field order must be
 * made on both sides. A ConnectionInfo is built from a live connection, sent as six short strings,
 * and matched on the other side by its two endpoints.
 */
#include <score/UiMsgs.h>

#include <feature/Feature.h>
#include <svr/SConn.h>

#include <io/MsgIpc.h>
#include <kdauth/SSession.h>
#include <plat/Assertion.h>
#include <rdr/FramedOutStream.h>
#include <rdr/InStream.h>

#include <cstring>

namespace score {

namespace {

const char* orEmpty(const char* s) {
  return s ? s : "";
}

// Null and empty texts compare equal here.
bool same(const plat::String& a, const plat::String& b) {
  return strcmp(orEmpty(a.c_str()), orEmpty(b.c_str())) == 0;
}

}  // namespace

// --- ConnectionInfo ---------------------------------------------------------------------------

ConnectionInfo::ConnectionInfo(const svr::SConn& conn) {
  // Without a session, userName, permissions and extra keep their empty defaults; without an io,
  // the three endpoint texts stay empty.
  if (kdauth::SSessionWithPerms* s = conn.sessionWithPerms()) {
    userName = s->storedUserName();
    permissions = s->permissions().toString();
    extra = s->furtherText();
  }
  if (io::Io* io = conn.io()) {
    description = io->getDescription();
    peerName = io->getPeerName();
    localEndpoint = io->getLocalEndpoint();
  }
}

void ConnectionInfo::write(rdr::OutStream& os) const {
  // The order of the six strings is the whole format and must match read's list.
  for (const plat::String* s :
       {&userName, &description, &peerName, &localEndpoint, &permissions, &extra})
    os.writeShortString(s->c_str());
}

void ConnectionInfo::read(rdr::InStream& is) {
  for (plat::String* s : {&userName, &description, &peerName, &localEndpoint, &permissions, &extra})
    *s = is.readShortString();
}

bool ConnectionInfo::sameEndpoints(const ConnectionInfo& other) const {
  return same(peerName, other.peerName) && same(localEndpoint, other.localEndpoint);
}

// Only the first match is removed. Example: with three records where the second matches, it
// returns 1 and the list keeps two.
int removeConnectionInfo(std::vector<ConnectionInfo>& list, const ConnectionInfo& info) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].sameEndpoints(info)) {
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
      return static_cast<int>(i);
    }
  }
  return -1;
}

namespace uimsg {

void writeNoFields(io::MsgIpc& ipc, const char* name) {
  ipc.writeMsg(name).endMsg(true);
}

void writeFlagMsg(io::MsgIpc& ipc, const char* name, bool on) {
  rdr::FramedOutStream& os = ipc.writeMsg(name);
  // The flag goes as one byte, 0 or 1; readFlagMsg counts any nonzero byte as true.
  os.writeU8(on);
  os.endMsg(true);
}

bool readFlagMsg(rdr::InStream& is) {
  return is.readU8() != 0;
}

void writeTextMsg(io::MsgIpc& ipc, const char* name, const char* text) {
  rdr::FramedOutStream& os = ipc.writeMsg(name);
  // A null text goes as the empty short string.
  os.writeShortString(orEmpty(text));
  os.endMsg(true);
}

plat::String readTextMsg(rdr::InStream& is) {
  return is.readShortString();
}

void writeAddRemConn(io::MsgIpc& ipc, const ConnectionInfo& info, bool added) {
  rdr::FramedOutStream& os = ipc.writeMsg(kAddRemConn);
  info.write(os);
  // The flag follows the six strings of the record.
  os.writeU8(added);
  os.endMsg(true);
}

AddRemConn readAddRemConn(rdr::InStream& is) {
  AddRemConn m;
  m.info.read(is);
  m.added = is.readU8() != 0;
  return m;
}

void writeUpdateFeatures(io::MsgIpc& ipc, const std::vector<FeatureEntry>& features) {
  // The count is sent as a U16, so 65536 or more entries fail this assertion instead of wrapping.
  PLAT_ASSERT(features.size() < 65536);
  rdr::FramedOutStream& os = ipc.writeMsg(kUpdateFeatures);
  os.writeU16(static_cast<uint16_t>(features.size()));
  for (const FeatureEntry& f : features) {
    os.writeShortString(f.name.c_str());
    os.writeU8(f.effective);
    os.writeU8(f.switched);
  }
  os.endMsg(true);
}

void writeUpdateFeatures(io::MsgIpc& ipc, const feature::FeatureManager& manager) {
  std::vector<FeatureEntry> entries;
  for (feature::Feature* f : manager.features())
    entries.push_back({plat::String(f->name()), f->isEnabled(), f->switchedOn()});
  writeUpdateFeatures(ipc, entries);
}

std::vector<FeatureEntry> readUpdateFeatures(rdr::InStream& is) {
  std::vector<FeatureEntry> features;
  // A count of 0 gives an empty vector; each entry is a name followed by two flag bytes.
  for (int n = is.readU16(); n > 0; --n) {
    FeatureEntry f;
    f.name = is.readShortString();
    f.effective = is.readU8() != 0;
    f.switched = is.readU8() != 0;
    features.push_back(std::move(f));
  }
  return features;
}

void writeUpdateCoreStatus(io::MsgIpc& ipc, const CoreStatus& status) {
  rdr::FramedOutStream& os = ipc.writeMsg(kUpdateCoreStatus);
  // The four status bytes go raw, with no conversion.
  os.writeBytes(status.abcd, 4);
  os.writeS32(status.e);
  os.writeS32(status.f);
  os.endMsg(true);
}

CoreStatus readUpdateCoreStatus(rdr::InStream& is) {
  CoreStatus m;
  is.readBytes(m.abcd, 4);
  m.e = is.readS32();
  m.f = is.readS32();
  return m;
}

void writeDisconnClient(io::MsgIpc& ipc, const char* peerEndpoint, const char* localEndpoint) {
  rdr::FramedOutStream& os = ipc.writeMsg(kDisconnClient);
  // The peer endpoint goes first, then the local one, the order readDisconnClient expects.
  os.writeShortString(peerEndpoint);
  os.writeShortString(localEndpoint);
  os.endMsg(true);
}

DisconnClient readDisconnClient(rdr::InStream& is) {
  DisconnClient m;
  m.peerEndpoint = is.readShortString();
  m.localEndpoint = is.readShortString();
  return m;
}

}  // namespace uimsg
}  // namespace score
