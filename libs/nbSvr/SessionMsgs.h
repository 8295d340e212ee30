// The session's and the elevation's messages on the link between the server core and the
// user-interface process (the core's own are in score/UiMsgs.h), with their fields. Texts are
// short strings unless said otherwise. Every writer starts the message on the channel and ends
// it with a flush; every reader takes the whole body or throws, and a message still on its way
// is read again from its start by the channel.

#pragma once

#include <plat/String.h>

#include <cstdint>
#include <vector>

namespace io {
class MsgIpc;
}
namespace rdr {
class InStream;
}

namespace nbSvr::sessionmsg {

// Server to user interface.
inline constexpr char kSetMode[] = "setMode";
inline constexpr char kShowConnected[] = "showConnected";
inline constexpr char kFg[] = "fg";
inline constexpr char kShowMsg[] = "showMsg";
inline constexpr char kPromptCode[] = "promptCode";
inline constexpr char kConfirmConnect[] = "confirmConnect";
inline constexpr char kSessionEnded[] = "sessionEnded";
inline constexpr char kRecordState[] = "recordState";
inline constexpr char kElevate[] = "elevate";

// User interface to server.
inline constexpr char kCodeEntered[] = "codeEntered";
inline constexpr char kStopClicked[] = "stopClicked";
inline constexpr char kRetryClicked[] = "retryClicked";
inline constexpr char kAcceptConnect[] = "acceptConnect";
inline constexpr char kElevateTestRequested[] = "elevateTestRequested";
inline constexpr char kElevateFailed[] = "elevateFailed";
inline constexpr char kElevateSucceeded[] = "elevateSucceeded";

// The longest store folder "elevate" carries.
constexpr unsigned kMaxStoreFolder = 1024;

// "showConnected", "fg", "promptCode", "confirmConnect", "stopClicked", "retryClicked",
// "acceptConnect", "elevateSucceeded".
void writeNoFields(io::MsgIpc& ipc, const char* name);

// "setMode" (the server's mode), "recordState" (a recording runs): one U8.
void writeU8Msg(io::MsgIpc& ipc, const char* name, uint8_t value);
uint8_t readU8Msg(rdr::InStream& is);

// "sessionEnded": why (empty: the user or the technician ended it).
void writeSessionEnded(io::MsgIpc& ipc, const char* reason);
plat::String readSessionEnded(rdr::InStream& is);

// "showMsg": a translated text, the error code, whether it is an error and may be retried, and
// the technician's name, e-mail and team (empty when not shown).
struct ShowMsg {
  plat::String text;
  plat::String errorCode;
  bool isError = false;
  bool canRetry = false;
  plat::String creatorName;
  plat::String creatorEmail;
  plat::String teamName;
};
void writeShowMsg(io::MsgIpc& ipc, const ShowMsg& msg);
ShowMsg readShowMsg(rdr::InStream& is);

// "codeEntered": a flag, and the code when it is set (clear: the user closed the code page).
struct CodeEntered {
  bool entered = false;
  plat::String code;
};
void writeCodeEntered(io::MsgIpc& ipc, bool entered, const char* code);
CodeEntered readCodeEntered(rdr::InStream& is);

// "elevate": the account to elevate with (empty: the user is asked), the folder of the module
// states (a long string up to kMaxStoreFolder; empty: none) and the names of the states to copy
// (at most 255).
struct Elevate {
  plat::SecureString user;
  plat::SecureString password;
  plat::String storeFolder;
  std::vector<plat::String> names;
};
void writeElevate(io::MsgIpc& ipc, const char* user, const char* password, const char* storeFolder,
                  const std::vector<plat::String>& names);
Elevate readElevate(rdr::InStream& is);

// "elevateTestRequested": the account, as "elevate" has it.
struct ElevateTest {
  plat::SecureString user;
  plat::SecureString password;
};
void writeElevateTestRequested(io::MsgIpc& ipc, const char* user, const char* password);
ElevateTest readElevateTestRequested(rdr::InStream& is);

// "elevateFailed": the failure's text and type name.
struct ElevateFailed {
  plat::String text;
  plat::String type;
};
void writeElevateFailed(io::MsgIpc& ipc, const char* text, const char* type);
ElevateFailed readElevateFailed(rdr::InStream& is);

}  // namespace nbSvr::sessionmsg
