/*
 * Writes and reads the local "annotation" message. Each writer opens the named message, writes a
 * subtype byte and then its fields, and ends the message. dispatchToWorker reads the subtype and
 * the same fields in the same order, then calls the worker, so a writer and its case must change
 * together.
 */
#include <annotation/AnnotationMsgs.h>
#include <annotation/AnnotatorWorker.h>

#include <io/MsgIpc.h>
#include <rdr/FramedOutStream.h>
#include <rdr/InStream.h>

namespace annotation {

namespace {

rdr::FramedOutStream& start(io::MsgIpc& ipc, uint8_t subtype) {
  rdr::FramedOutStream& out = ipc.writeMsg(kMsgName);
  out.writeU8(subtype);
  return out;
}

}  // namespace

void sendRemoveOwner(io::MsgIpc& ipc, int32_t owner, bool fade) {
  rdr::FramedOutStream& out = start(ipc, local::kRemoveOwner);
  // The reader casts the 64-bit value back to int32.
  out.writeS64(owner);
  out.writeU8(fade ? 1 : 0);
  out.endMsg(true);
}

void sendRemoveAll(io::MsgIpc& ipc, bool fade) {
  rdr::FramedOutStream& out = start(ipc, local::kRemoveAll);
  out.writeU8(fade ? 1 : 0);
  out.endMsg(true);
}

void sendDesktopChanged(io::MsgIpc& ipc) {
  // DesktopChanged carries nothing but its subtype.
  start(ipc, local::kDesktopChanged).endMsg(true);
}

void sendAdd(io::MsgIpc& ipc, int32_t owner, uint32_t colour, int32_t delay, int32_t duration,
             const ShapeData& shape) {
  rdr::FramedOutStream& out = start(ipc, local::kAdd);
  out.writeS64(owner);
  out.writeU32(colour);
  out.writeS32(delay);
  out.writeS32(duration);
  // The type comes before the shape's fields so the reader can create the matching ShapeData
  // before reading them.
  out.writeU8(static_cast<uint8_t>(shape.type()));
  shape.write(out);
  out.endMsg(true);
}

void sendSetMonitor(io::MsgIpc& ipc, const char* deviceName) {
  // The reader turns ClearMonitor into setMonitor(nullptr).
  if (!deviceName || !*deviceName) {
    start(ipc, local::kClearMonitor).endMsg(true);
    return;
  }
  rdr::FramedOutStream& out = start(ipc, local::kSetMonitor);
  out.writeString(deviceName);
  out.endMsg(true);
}

// This goes from the annotator to the server. Its subtype falls to the default case in
// dispatchToWorker.
void sendAvailability(io::MsgIpc& ipc, bool available) {
  rdr::FramedOutStream& out = start(ipc, local::kAvailability);
  out.writeU8(available ? 1 : 0);
  out.endMsg(true);
}

void dispatchToWorker(rdr::InStream& body, AnnotatorWorker& worker) {
  // An unknown subtype reaches the default case and does nothing.
  switch (body.readU8()) {
    case local::kRemoveOwner: {
      const auto owner = static_cast<int32_t>(body.readS64());
      const bool fade = body.readU8() != 0;
      worker.removeAnnotations(owner, fade);
      break;
    }
    case local::kRemoveAll:
      worker.removeAll(body.readU8() != 0);
      break;
    case local::kDesktopChanged:
      worker.desktopChanged();
      break;
    case local::kAdd: {
      const auto owner = static_cast<int32_t>(body.readS64());
      const uint32_t colour = body.readU32();
      const int32_t delay = body.readS32();
      const int32_t duration = body.readS32();
      const int type = body.readU8();
      std::unique_ptr<ShapeData> shape = ShapeData::create(type);
      // For an unknown shape type the shape's bytes stay unread and nothing is added.
      if (!shape) break;
      shape->read(body);
      // The worker takes delay and duration packed into one value by packTiming.
      worker.addAnnotation(owner, type, std::move(shape), packTiming(delay, duration), colour);
      break;
    }
    case local::kSetMonitor: {
      // The name is read with kMaxMonitorName as its limit.
      const plat::String name = body.readString(local::kMaxMonitorName);
      worker.setMonitor(name.c_str());
      break;
    }
    case local::kClearMonitor:
      worker.setMonitor(nullptr);
      break;
    default:
      break;
  }
}

}  // namespace annotation
