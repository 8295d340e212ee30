// An encoder's writer for tests: payloads collect in one stream without headers, and the
// rectangles started are recorded.

#pragma once

#include <rfb/Encoder.h>

#include <rdr/OutStream.h>

#include <vector>

namespace rfb::testing {

class PayloadCallback : public EncoderCallback {
 public:
  explicit PayloadCallback(int protocolMajor = 4) : major(protocolMajor) {}

  void writeEmptyRect() override { ++emptyRects; }
  rdr::OutStream& startRect(const Rect& r, int, bool) override {
    rects.push_back(r);
    return out;
  }
  void endRect(bool) override {}
  uint8_t* getImageBuf(int bytesPerPixel, int required, int, int* count) override {
    buf.resize(size_t(required) * bytesPerPixel);
    *count = required;
    return buf.data();
  }
  int getOutLength() override { return out.length(); }
  int getProtocolMajor() override { return major; }

  rdr::MemOutStream out;
  std::vector<Rect> rects;
  std::vector<uint8_t> buf;
  int emptyRects = 0;
  int major;
};

}  // namespace rfb::testing
