/*
 * Encodes and decodes each session message body field by field. The writer and reader of a message
 * must use the same field order. Writers open the message on the channel by name, write the
 * fields, and end with a flush. Readers take the same fields from the input stream and return
 * them, mostly as a struct. Null C strings are sent as empty strings.
 */
#include <nbSvr/SessionMsgs.h>

#include <io/MsgIpc.h>
#include <plat/Assertion.h>
#include <rdr/FramedOutStream.h>
#include <rdr/InStream.h>

namespace nbSvr::sessionmsg {

namespace {

// Null text arguments go out as "".
const char* orEmpty(const char* s) {
  return s ? s : "";
}

}  // namespace

void writeNoFields(io::MsgIpc& ipc, const char* name) {
  // A message consisting of its name alone.
  ipc.writeMsg(name).endMsg(true);
}

void writeU8Msg(io::MsgIpc& ipc, const char* name, uint8_t value) {
  rdr::FramedOutStream& os = ipc.writeMsg(name);
  os.writeU8(value);
  os.endMsg(true);
}

// Serves both "setMode" and "recordState", whose bodies are one U8 each.
uint8_t readU8Msg(rdr::InStream& is) {
  return is.readU8();
}

void writeSessionEnded(io::MsgIpc& ipc, const char* reason) {
  rdr::FramedOutStream& os = ipc.writeMsg(kSessionEnded);
  os.writeShortString(orEmpty(reason));
  os.endMsg(true);
}

plat::String readSessionEnded(rdr::InStream& is) {
  return is.readShortString();
}

void writeShowMsg(io::MsgIpc& ipc, const ShowMsg& msg) {
  rdr::FramedOutStream& os = ipc.writeMsg(kShowMsg);
  // Field order must match readShowMsg: text, error code, two flags, then the creator's name,
  // e-mail and team.
  os.writeShortString(orEmpty(msg.text.c_str()));
  os.writeShortString(orEmpty(msg.errorCode.c_str()));
  // Flags go out as one byte, 1 or 0; readers take any non-zero byte as true.
  os.writeU8(msg.isError ? 1 : 0);
  os.writeU8(msg.canRetry ? 1 : 0);
  os.writeShortString(orEmpty(msg.creatorName.c_str()));
  os.writeShortString(orEmpty(msg.creatorEmail.c_str()));
  os.writeShortString(orEmpty(msg.teamName.c_str()));
  os.endMsg(true);
}

ShowMsg readShowMsg(rdr::InStream& is) {
  ShowMsg m;
  m.text = is.readShortString();
  m.errorCode = is.readShortString();
  m.isError = is.readU8() != 0;
  m.canRetry = is.readU8() != 0;
  m.creatorName = is.readShortString();
  m.creatorEmail = is.readShortString();
  m.teamName = is.readShortString();
  return m;
}

void writeCodeEntered(io::MsgIpc& ipc, bool entered, const char* code) {
  rdr::FramedOutStream& os = ipc.writeMsg(kCodeEntered);
  os.writeU8(entered ? 1 : 0);
  // The code is present only when the flag is set, and readCodeEntered reads it under the same
  // condition, so a cleared flag is a one-byte body.
  if (entered) os.writeShortString(orEmpty(code));
  os.endMsg(true);
}

CodeEntered readCodeEntered(rdr::InStream& is) {
  CodeEntered m;
  m.entered = is.readU8() != 0;
  if (m.entered) m.code = is.readShortString();
  return m;
}

void writeElevate(io::MsgIpc& ipc, const char* user, const char* password, const char* storeFolder,
                  const std::vector<plat::String>& names) {
  // The name count travels in one U8, hence at most 255 names.
  PLAT_ASSERT_MSG(names.size() < 256, "names.size() < 256");
  rdr::FramedOutStream& os = ipc.writeMsg(kElevate);
  os.writeShortString(orEmpty(user));
  os.writeShortString(orEmpty(password));
  // The store folder uses the long string form, which readElevate reads back limited to
  // kMaxStoreFolder.
  os.writeString(orEmpty(storeFolder));
  os.writeU8(static_cast<uint8_t>(names.size()));
  for (const plat::String& n : names)
    os.writeShortString(n.c_str());
  os.endMsg(true);
}

Elevate readElevate(rdr::InStream& is) {
  Elevate m;
  // Credentials are read straight into SecureString fields.
  is.readShortSecureString(m.user);
  is.readShortSecureString(m.password);
  m.storeFolder = is.readString(kMaxStoreFolder);
  // Reads exactly as many names as the count byte gives; a count of 0 leaves names empty.
  for (int count = is.readU8(); count > 0; --count)
    m.names.push_back(is.readShortString());
  return m;
}

void writeElevateTestRequested(io::MsgIpc& ipc, const char* user, const char* password) {
  rdr::FramedOutStream& os = ipc.writeMsg(kElevateTestRequested);
  os.writeShortString(orEmpty(user));
  os.writeShortString(orEmpty(password));
  os.endMsg(true);
}

ElevateTest readElevateTestRequested(rdr::InStream& is) {
  ElevateTest m;
  is.readShortSecureString(m.user);
  is.readShortSecureString(m.password);
  return m;
}

void writeElevateFailed(io::MsgIpc& ipc, const char* text, const char* type) {
  rdr::FramedOutStream& os = ipc.writeMsg(kElevateFailed);
  os.writeShortString(orEmpty(text));
  // The type name follows the text, in the order readElevateFailed expects.
  os.writeShortString(orEmpty(type));
  os.endMsg(true);
}

ElevateFailed readElevateFailed(rdr::InStream& is) {
  ElevateFailed m;
  m.text = is.readShortString();
  m.type = is.readShortString();
  return m;
}

}  // namespace nbSvr::sessionmsg
