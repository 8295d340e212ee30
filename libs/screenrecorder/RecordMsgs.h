// What the recording consent's two channels carry: the viewers' extension "ScreenRecord" (a U8
// message type, then its fields, big-endian) and the messages between the server and the
// user-interface process on "Ui".
//
// On "Ui" every query carries the server's id of it, and its answer echoes that id, so that an
// answer that crossed a withdrawal cannot be taken for the answer to the next query:
//   "recordQuery"        U32 id, U16 seconds; seconds > 0: U32 length and the text (markup);
//                        seconds 0 withdraws query id, which the user interface still answers
//   "recordQueryResult"  U32 id, U8 allowed, U8 answered
//   "recordNotification" U8 length and text, U32 duration in ms (0 removes the notification
//                        shown, 0xFFFFFFFF keeps it until removed)
//   "recordStop"         empty: the person at the desktop stops every recording
#pragma once

#include <cstdint>

namespace screenrecorder {

inline constexpr const char* kExtensionName = "ScreenRecord";
// Announced by a viewer that logs its recordings; needed to record in technician mode.
inline constexpr const char* kLoggingExtensionName = "ScreenRecordLogging";

namespace viewer {
inline constexpr uint8_t kRecordingState = 1;  // U8 recording
inline constexpr uint8_t kStartQuery = 2;      // U16 seconds
inline constexpr uint8_t kCancelQuery = 3;
}  // namespace viewer

namespace server {
inline constexpr uint8_t kPermChange = 0;   // U8 mayRecord, U8 mayAsk
inline constexpr uint8_t kQueryResult = 1;  // U8 allowed, U8 askAgain, U8 answered
inline constexpr uint8_t kStopRecording = 2;
}  // namespace server

namespace ipc {
inline constexpr const char* kQuery = "recordQuery";
inline constexpr const char* kQueryResult = "recordQueryResult";
inline constexpr const char* kNotification = "recordNotification";
inline constexpr const char* kStop = "recordStop";
// A notification that stays until it is removed.
inline constexpr uint32_t kSticky = 0xFFFFFFFF;
// The longest query text the user interface takes.
inline constexpr uint32_t kMaxQueryText = 4096;
}  // namespace ipc

}  // namespace screenrecorder
