/*
 * Writes and reads the bodies of the link's messages. Each writer opens the named message on ipc,
 * puts its fields in order and ends it with endMsg(true); each reader takes the same fields, in
 * the same order, from a stream already past the message name, so a writer and its reader must
 * change together. Lists are written by DirEntries and PathMap themselves and read back with those
 * classes.
 */
#include <nbFops/FopsLinkMsgs.h>

#include <io/MsgIpc.h>
#include <rdr/FramedOutStream.h>
#include <rdr/InStream.h>

namespace nbFops::linkmsg {

namespace {

// Lets a String whose c_str() is null be written as an empty string.
const char* orEmpty(const char* s) {
  return s ? s : "";
}

}  // namespace

void writeNoFields(io::MsgIpc& ipc, const char* name) {
  ipc.writeMsg(name).endMsg(true);
}

void writeFopsUi(io::MsgIpc& ipc, const char* serverId, bool available) {
  rdr::FramedOutStream& os = ipc.writeMsg(kFopsUi);
  // A short string: one length byte and the bytes.
  os.writeShortString(serverId);
  os.writeU8(available ? 1 : 0);
  os.endMsg(true);
}

FopsUi readFopsUi(rdr::InStream& is) {
  FopsUi m;
  m.serverId = is.readShortString();
  // Any non-zero byte reads as true, matching the writer's 1.
  m.available = is.readU8() != 0;
  return m;
}

void writePathMsg(io::MsgIpc& ipc, const char* name, const char* path) {
  rdr::FramedOutStream& os = ipc.writeMsg(name);
  os.writeString(path);
  os.endMsg(true);
}

plat::String readPathMsg(rdr::InStream& is) {
  // The limit bounds how much a peer can make the reader take for one path.
  return is.readString(kMaxStringLength);
}

void writeListFiles(io::MsgIpc& ipc, const char* path, bool filesOnly) {
  rdr::FramedOutStream& os = ipc.writeMsg(kListFiles);
  os.writeString(path);
  os.writeU8(filesOnly ? 1 : 0);
  os.endMsg(true);
}

ListFiles readListFiles(rdr::InStream& is) {
  ListFiles m;
  m.path = is.readString(kMaxStringLength);
  m.filesOnly = is.readU8() != 0;
  return m;
}

// Laid out as a Paths list (id, count, then the strings), so the receiver reads it with a Paths
// and its ContainerReader.
void writeDownload(io::MsgIpc& ipc, uint32_t downloadId, const std::vector<plat::String>& paths) {
  rdr::FramedOutStream& os = ipc.writeMsg(kDownload);
  os.writeU32(downloadId);
  // The count is the vector's size cut to 32 bits; the loop writes every element.
  os.writeU32(static_cast<uint32_t>(paths.size()));
  for (const plat::String& p : paths)
    os.writeString(orEmpty(p.c_str()));
  os.endMsg(true);
}

void writeIdMsg(io::MsgIpc& ipc, const char* name, uint32_t id) {
  rdr::FramedOutStream& os = ipc.writeMsg(name);
  os.writeU32(id);
  os.endMsg(true);
}

uint32_t readIdMsg(rdr::InStream& is) {
  return is.readU32();
}

void writeTwoIds(io::MsgIpc& ipc, const char* name, uint32_t first, uint32_t second) {
  rdr::FramedOutStream& os = ipc.writeMsg(name);
  os.writeU32(first);
  os.writeU32(second);
  os.endMsg(true);
}

TwoIds readTwoIds(rdr::InStream& is) {
  TwoIds m;
  m.first = is.readU32();
  m.second = is.readU32();
  return m;
}

void writeIdError(io::MsgIpc& ipc, const char* name, uint32_t id, const char* text) {
  rdr::FramedOutStream& os = ipc.writeMsg(name);
  os.writeU32(id);
  os.writeShortString(orEmpty(text));
  os.endMsg(true);
}

IdError readIdError(rdr::InStream& is) {
  IdError m;
  m.id = is.readU32();
  m.text = is.readShortString();
  return m;
}

void writeEndpoint(io::MsgIpc& ipc, const char* pipeName, uint64_t nonce) {
  rdr::FramedOutStream& os = ipc.writeMsg(kEndpoint);
  os.writeShortString(pipeName);
  os.writeU64(nonce);
  os.endMsg(true);
}

Endpoint readEndpoint(rdr::InStream& is) {
  Endpoint m;
  m.pipeName = is.readShortString();
  // The nonce is kept as the eight bytes in wire order, the big-endian form writeU64 produced, not
  // turned back into a number.
  is.readBytes(m.nonce, sizeof m.nonce);
  return m;
}

void writeListResult(io::MsgIpc& ipc, const char* name, const DirEntries& entries) {
  rdr::FramedOutStream& os = ipc.writeMsg(name);
  // The whole listing, entries and error, goes in one message.
  entries.write(os);
  os.endMsg(true);
}

void writePeerUploadCompleted(io::MsgIpc& ipc, const PathMap& map) {
  rdr::FramedOutStream& os = ipc.writeMsg(kPeerUploadCompleted);
  map.write(os);
  os.endMsg(true);
}

}  // namespace nbFops::linkmsg
