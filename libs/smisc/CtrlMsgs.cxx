/*
 * Builds and parses the bodies of control-channel messages. Each writer opens a named message on
 * the MsgIpc, writes its fields to the framed stream and ends the message with a flush. Each
 * reader takes the fields from an InStream in the same order. Settings travel as "name=value"
 * lines through the plat parameter-line helpers. Connection lists travel as a 16-bit count
 * followed by each record's own serialization.
 */
#include <smisc/CtrlMsgs.h>

#include <io/MsgIpc.h>
#include <plat/Assertion.h>
#include <plat/DString.h>
#include <plat/Exception.h>
#include <rdr/FramedOutStream.h>
#include <rdr/InStream.h>

#include <cstring>

namespace smisc::ctrlmsg {

void writeNoFields(io::MsgIpc& ipc, const char* name) {
  ipc.writeMsg(name).endMsg(true);
}

rdr::FramedOutStream& startChannelCreds(io::MsgIpc& ipc) {
  return ipc.writeMsg(kChannelCreds);
}

void writeGetConfig(io::MsgIpc& ipc, const char* text) {
  rdr::FramedOutStream& os = ipc.writeMsg(kGetConfig);
  os.writeShortString(text);
  os.endMsg(true);
}

plat::String readGetConfig(rdr::InStream& is) {
  return is.readShortString();
}

void writeConfigLines(io::MsgIpc& ipc, const char* name, const plat::ParamMap& values) {
  for (const auto& [key, value] : values) {
    // Every key is checked before writeMsg opens the message, so a rejected map puts nothing on
    // the channel. For example, a key "a=b" throws here, and so does an empty key or a key whose
    // c_str is null.
    if (!key.c_str() || !*key.c_str() || strpbrk(key.c_str(), "\r\n=\\"))
      throw plat::Exception("%s: invalid setting name", name);
  }
  rdr::FramedOutStream& os = ipc.writeMsg(name);
  plat::writeParamLines(os, values);
  os.endMsg(true);
}

void readConfigLines(rdr::InStream& is, plat::ParamMap& out) {
  out.clear();
  plat::DString line;
  while (!is.atEnd()) {
    line.clear();
    const char* value = plat::readParamLine(is, line);
    // An empty DString may give a null c_str, so it is read as "" for the test below.
    const char* name = line.c_str() ? line.c_str() : "";
    // Only a line that is empty and has no value is skipped; a non-empty line without '=' ends the
    // read with a ProtocolError.
    if (!value) {
      if (*name)
        throw plat::ProtocolError(plat::strFormat("%s: line without '='", kGetConfigReply).c_str());
      continue;
    }
    // A name that comes twice keeps the later value.
    out[plat::String(name)] = plat::String(value);
  }
}

void writeConnectionsReply(io::MsgIpc& ipc, const std::vector<score::ConnectionInfo>& list) {
  // The count goes out as a U16, so at most 65535 records fit in one reply.
  PLAT_ASSERT(list.size() < 65536);
  rdr::FramedOutStream& os = ipc.writeMsg(kGetConnectionsReply);
  os.writeU16(static_cast<uint16_t>(list.size()));
  for (const score::ConnectionInfo& info : list)
    info.write(os);
  os.endMsg(true);
}

void readConnectionsReply(rdr::InStream& is, std::vector<score::ConnectionInfo>& out) {
  const int n = is.readU16();
  out.clear();
  // Each record needs six bytes at least: a count the body cannot hold reserves nothing.
  if (n * 6 <= is.nUnread()) out.reserve(n);
  for (int i = 0; i < n; ++i) {
    score::ConnectionInfo info;
    info.read(is);
    out.push_back(std::move(info));
  }
}

}  // namespace smisc::ctrlmsg
