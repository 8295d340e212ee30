// What the extension and local users ask of annotation in the server.
#pragma once

#include <annotation/Shapes.h>

#include <cstdint>
#include <memory>

namespace rfb {
class Connection;
}

namespace annotation {

class AnnotationInterface {
 public:
  virtual ~AnnotationInterface() = default;
  // The annotations placed without a connection.
  virtual void clearAnnotations(bool fade) = 0;
  virtual void addAnnotation(int type, std::unique_ptr<ShapeData> shape, uint32_t colour,
                             int32_t delay, int32_t duration) = 0;
  virtual int32_t defaultWidth() = 0;
  virtual uint32_t defaultColour() = 0;
  virtual bool isAvailable() = 0;
};

class SAnnotationInterface : public AnnotationInterface {
 public:
  using AnnotationInterface::addAnnotation;
  using AnnotationInterface::clearAnnotations;
  virtual void clearAnnotations(rfb::Connection* conn, bool fade) = 0;
  virtual void addAnnotation(rfb::Connection* conn, int type, std::unique_ptr<ShapeData> shape,
                             uint32_t colour, int32_t delay, int32_t duration) = 0;
  // Null or empty: every monitor.
  virtual void setMonitor(const char* deviceName) = 0;
  virtual void connectionAdded(rfb::Connection* conn) = 0;
  virtual void connectionRemoved(rfb::Connection* conn) = 0;
};

}  // namespace annotation
