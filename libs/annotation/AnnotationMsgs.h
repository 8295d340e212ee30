// The messages of annotation: the subtypes of the RFB extension "Annotation", and the named
// message "annotation" of the local channel between the server and the annotator process, with
// its writers and the annotator's reader.
#pragma once

#include <cstdint>

namespace io {
class MsgIpc;
}
namespace rdr {
class InStream;
}

namespace annotation {

class AnnotatorWorker;

constexpr const char* kExtensionName = "Annotation";
constexpr const char* kMsgName = "annotation";

// Subtypes of the extension's messages.
namespace viewer {
// Server to viewer.
constexpr uint8_t kInit = 0;
constexpr uint8_t kAvailability = 1;
constexpr uint8_t kPermission = 2;
constexpr uint8_t kColour = 3;
constexpr uint8_t kWidth = 4;
// Viewer to server.
constexpr uint8_t kClear = 5;
constexpr uint8_t kAddShapes = 8;
}  // namespace viewer

// Subtypes of "annotation" on the local channel.
namespace local {
constexpr uint8_t kAvailability = 1;  // annotator to server
constexpr uint8_t kRemoveOwner = 5;
constexpr uint8_t kRemoveAll = 6;
constexpr uint8_t kDesktopChanged = 7;
constexpr uint8_t kAdd = 8;
constexpr uint8_t kSetMonitor = 9;
constexpr uint8_t kClearMonitor = 10;
// The longest monitor name SetMonitor carries.
constexpr unsigned kMaxMonitorName = 1024;
}  // namespace local

class ShapeData;

// Server to annotator. The owner travels sign-extended in 64 bits.
void sendRemoveOwner(io::MsgIpc& ipc, int32_t owner, bool fade);
void sendRemoveAll(io::MsgIpc& ipc, bool fade);
void sendDesktopChanged(io::MsgIpc& ipc);
void sendAdd(io::MsgIpc& ipc, int32_t owner, uint32_t colour, int32_t delay, int32_t duration,
             const ShapeData& shape);
// Null or empty: ClearMonitor.
void sendSetMonitor(io::MsgIpc& ipc, const char* deviceName);
// Annotator to server.
void sendAvailability(io::MsgIpc& ipc, bool available);

// Reads one whole "annotation" message from the server, then hands it to worker; unknown
// subtypes and shape types are ignored. Throws on a malformed message, and the stream's
// would-block while the message is still arriving (nothing has been done then).
void dispatchToWorker(rdr::InStream& body, AnnotatorWorker& worker);

}  // namespace annotation
