/*
 * Reads each viewer's "Annotation" messages and passes clears and shapes to the annotation
 * interface, moving each shape from framebuffer to desktop coordinates by the connection's
 * framebuffer corner. Writes are framed by send, which starts an extension message, writes the
 * subtype and lets a lambda write the body. active_ records the viewers for which the extension is
 * active. setActive adds a connection to active_ before announcing it and removes it only after
 * the interface has handled its leaving, so broadcasts made meanwhile reach it.
 */
#include <annotation/server/AnnotationInterface.h>
#include <annotation/server/SAnnotationExtension.h>

#include <annotation/AnnotationMsgs.h>

#include <plat/Exception.h>
#include <plat/LogSrc.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>
#include <rfb/Connection.h>
#include <rfb/MsgWriter.h>

namespace annotation {

namespace {

plat::LogSrc vlog("SAnnotationExt");

}  // namespace

SAnnotationExtension::SAnnotationExtension(SAnnotationInterface* annotations)
    : annotations_(annotations) {}

SAnnotationExtension::~SAnnotationExtension() = default;

const char* SAnnotationExtension::name() {
  return kExtensionName;
}

bool SAnnotationExtension::processMsg(rdr::InStream& is, rfb::Connection* conn) {
  // An unknown subtype reads nothing more and changes nothing.
  const uint8_t subtype = is.readU8();
  if (subtype == viewer::kClear) {
    const bool fade = is.readU8() != 0;
    annotations_->clearAnnotations(conn, fade);
  } else if (subtype == viewer::kAddShapes) {
    // The header is a count byte, a 32-bit colour and signed 32-bit delay and duration shared by
    // all shapes; each shape follows as a 16-bit type and its body.
    const unsigned count = is.readU8();
    const uint32_t colour = is.readU32();
    const int32_t delay = is.readS32();
    const int32_t duration = is.readS32();
    // The loop stops at the first type without a shape; shapes before it have already been passed
    // on.
    for (uint16_t i = 0; i < count; ++i) {
      const int type = is.readU16();
      std::unique_ptr<ShapeData> shape = ShapeData::create(type);
      if (!shape) break;
      shape->read(is);
      // The viewer draws in framebuffer coordinates.
      shape->translate(conn->fbRect.x1, conn->fbRect.y1);
      // A checkpoint follows each complete shape, and another follows the whole message.
      is.setCheckpoint();
      vlog.debug("Got new shape to draw: %s", shape->describe().c_str());
      annotations_->addAnnotation(conn, type, std::move(shape), colour, delay, duration);
    }
  }
  is.setCheckpoint();
  return true;
}

void SAnnotationExtension::setActive(rfb::Connection* conn, bool active) {
  // Inserted before connectionAdded and erased after connectionRemoved, so the connection hears
  // what either call broadcasts.
  if (active) {
    active_.insert(conn);
    annotations_->connectionAdded(conn);
  } else {
    annotations_->connectionRemoved(conn);
    active_.erase(conn);
  }
}

template <typename F>
void SAnnotationExtension::send(rfb::Connection* conn, uint8_t subtype, F&& write) {
  // A missing connection or writer makes every send a no-op rather than an error.
  if (!conn) return;
  rfb::MsgWriter* writer = conn->extensionWriter();
  if (!writer) return;
  rdr::OutStream& out = writer->startExtensionMsg(kExtensionName);
  out.writeU8(subtype);
  write(out);
  writer->endMsg(true);
}

void SAnnotationExtension::sendInit(rfb::Connection* conn) {
  send(conn, viewer::kInit, [](rdr::OutStream& out) { out.writeU16(2); });
}

void SAnnotationExtension::sendAvailability(rfb::Connection* conn, bool available) {
  send(conn, viewer::kAvailability, [&](rdr::OutStream& out) { out.writeU8(available ? 1 : 0); });
}

void SAnnotationExtension::sendPermission(rfb::Connection* conn, bool permitted) {
  send(conn, viewer::kPermission, [&](rdr::OutStream& out) { out.writeU8(permitted ? 1 : 0); });
}

void SAnnotationExtension::sendColour(rfb::Connection* conn, uint32_t colour) {
  send(conn, viewer::kColour, [&](rdr::OutStream& out) { out.writeU32(colour); });
}

void SAnnotationExtension::sendWidth(rfb::Connection* conn, uint32_t width) {
  send(conn, viewer::kWidth, [&](rdr::OutStream& out) { out.writeU32(width); });
}

void SAnnotationExtension::broadcastAvailability(bool available) {
  // A connection that fails may leave the set meanwhile.
  const std::set<rfb::Connection*> connections = active_;
  for (rfb::Connection* conn : connections) {
    try {
      sendAvailability(conn, available);
    } catch (const plat::Exception& e) {
      // Logged and skipped, so the remaining connections still hear.
      rfb::Connection::logWriteError(&vlog, e);
    }
  }
}

}  // namespace annotation
