// The pieces of a test server that tests and benchmarks share: a fake desktop (a pixel buffer
// the caller changes) and a viewer over an in-memory connection that speaks version 3.8 with
// security "None" byte by byte and parses the updates it receives in Raw encoding.

#pragma once

#include <svr/SServerRfb.h>
#include <svr/tests/ClientMsgs.h>
#include <svr/tests/NoneProto.h>

#include <rfb/Encoder.h>
#include <rfb/ManagedPixelBuffer.h>
#include <rfb/PixelFormat.h>
#include <rfb/UpdateTracker.h>

#include <io/testing/MemIo.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace svr::testing {

class FakeDesktop : public SDesktop {
 public:
  explicit FakeDesktop(const rfb::Rect& r = rfb::Rect(0, 0, 64, 48))
      : pb(rfb::PixelFormat::rgb888Native(), r) {}

  void start(SServer* s) override {
    server = s;
    ++starts;
    s->setPixelBuffer(&pb);
  }
  void stop() override {
    server = nullptr;
    ++stops;
  }
  void fbUpdateRequest() override { ++requests; }
  rfb::Rect getRect() override { return pb.getRect(); }
  bool inputFull() override { return full || room == 0; }
  void keyEvent(uint32_t keysym, bool down) override {
    took();
    events.push_back("key " + hex(keysym) + (down ? " down" : " up"));
  }
  void pointerEvent(rfb::Point pos, int mask, bool relative) override {
    took();
    events.push_back("ptr " + std::to_string(pos.x) + "," + std::to_string(pos.y) + " " +
                     std::to_string(mask) + (relative ? " rel" : ""));
  }
  void took() {
    if (room > 0) --room;
  }
  void clientCutText(rfb::WireText text) override {
    events.push_back("cut " + std::string(text.data, text.length));
  }

  // Paints r and reports it.
  void fill(const rfb::Rect& r, uint32_t pixel) {
    pb.fillRect(r, pixel);
    rfb::UpdateInfo u;
    u.changed = rfb::Region(r);
    if (server) server->updateChanged(u);
  }
  // Moves the pixels of src by delta (as a dragged window) and returns the report of it.
  rfb::UpdateInfo move(const rfb::Rect& src, rfb::Point delta) {
    const rfb::Rect dst = src.translate(delta);
    pb.moveRect(dst, delta);
    rfb::UpdateInfo u;
    u.copied = rfb::Region(dst);
    u.copyDelta = delta;
    return u;
  }
  std::vector<std::string> takeEvents() { return std::exchange(events, {}); }

  static std::string hex(uint32_t v) {
    char buf[16];
    snprintf(buf, sizeof buf, "%x", v);
    return buf;
  }

  rfb::ManagedPixelBuffer pb;
  SServer* server = nullptr;
  int starts = 0, stops = 0, requests = 0;
  // Set: the desktop takes no more input for now. room: the input events it takes before it is
  // full (-1: any number).
  bool full = false;
  int room = -1;
  std::vector<std::string> events;
};

// One rectangle of an update as a viewer decodes it.
struct RectMsg {
  rfb::Rect r;
  int encoding;
  std::string data;  // Raw pixels, the CopyRect source, or a cursor's pixels and mask
};

// A viewer over an in-memory connection; the test runs the loop with pump().
class Viewer : public io::IoHandler {
 public:
  // options: the server's end of the connection carries them.
  Viewer(SServerRfb& server, const char* name = "viewer",
         std::initializer_list<const char*> options = {}) {
    io::testing::MemIo::Pair pair = io::testing::MemIo::makePair(name);
    end = pair.b;
    end->setHandler(this, true);
    for (const char* option : options)
      pair.a->addProperty(option);
    server.accept(pair.a);
    pump();
  }
  ~Viewer() override {
    if (end) end->shutdown(false, false);
  }

  static void pump() {
    for (int i = 0; i < 20; ++i)
      io::testing::MemIo::turn();
  }

  // Writes bytes; the server reads them as the loop runs.
  void write(const std::string& bytes) {
    if (!end) return;
    end->getOutStream()->writeBytes(bytes.data(), static_cast<int>(bytes.size()));
    end->getOutStream()->flush();
  }
  void send(const std::string& bytes) {
    write(bytes);
    pump();
  }
  std::string take() { return std::exchange(received, {}); }

  // Greeting, security "None" and the initialisation; returns the ServerInit message.
  // Anything unexpected on the way is returned as it came.
  std::string handshake(bool shared = true) {
    // Whatever the server offers, the viewer speaks 3.8.
    std::string got = take();
    if (got.size() != 12 || got.compare(0, 4, "RFB ") != 0) return got;
    send("RFB 003.008\n");
    got = take();
    if (got != std::string("\x01\x01", 2)) return got;
    send(std::string(1, '\x01'));
    std::string result = take();
    if (result != std::string(4, '\0')) return result;  // refused or being queried
    send(std::string(1, shared ? '\x01' : '\x00'));
    return take();
  }
  void setEncodings(const std::vector<int32_t>& encodings) {
    send(clientmsg::setEncodings(encodings));
  }
  void requestUpdate(const rfb::Rect& r, bool incremental) {
    send(clientmsg::updateRequest(r.x1, r.y1, r.width(), r.height(), incremental));
  }
  void key(uint32_t keysym, bool down) { send(clientmsg::key(keysym, down)); }
  void pointer(int mask, int x, int y) { send(clientmsg::pointer(mask, x, y)); }
  void cutText(const std::string& text) { send(clientmsg::cutText(text)); }

  // Parses every framebuffer update received so far (32 bpp Raw, CopyRect, cursor and
  // desktop-size rectangles); other messages are returned by type in others.
  std::vector<std::vector<RectMsg>> updates(std::vector<int>* others = nullptr,
                                            int bytesPerPixel = 4) {
    std::string in = take();
    std::vector<std::vector<RectMsg>> result;
    size_t p = 0;
    auto u16 = [&](size_t at) { return uint8_t(in[at]) << 8 | uint8_t(in[at + 1]); };
    while (p < in.size()) {
      const int type = uint8_t(in[p]);
      if (type != 0) {
        if (others) others->push_back(type);
        if (type == 2) {
          p += 1;
          continue;
        }
        if (type == 3) {
          uint32_t n = uint32_t(u16(p + 4)) << 16 | u16(p + 6);
          p += 8 + n;
          continue;
        }
        // Not a message this parser knows: the rest is left unparsed.
        if (others) others->push_back(-1);
        return result;
      }
      const int n = u16(p + 2);
      p += 4;
      std::vector<RectMsg> rects;
      for (int i = 0; i < n; ++i) {
        RectMsg m;
        m.r = rfb::Rect::fromSize(rfb::Point(u16(p), u16(p + 2)), u16(p + 4), u16(p + 6));
        m.encoding = static_cast<int32_t>(uint32_t(u16(p + 8)) << 16 | u16(p + 10));
        p += 12;
        size_t len = 0;
        const size_t area = size_t(m.r.width()) * m.r.height();
        if (m.encoding == rfb::encodingRaw)
          len = area * bytesPerPixel;
        else if (m.encoding == rfb::encodingCopyRect)
          len = 4;
        else if (m.encoding == rfb::pseudoEncodingCursor)
          len = area * bytesPerPixel + size_t((m.r.width() + 7) / 8) * m.r.height();
        m.data = in.substr(p, len);
        p += len;
        rects.push_back(m);
      }
      result.push_back(rects);
    }
    return result;
  }

  void ioReadable(io::Io* io) override {
    rdr::InStream* in = io->getInStream();
    while (in->available(1, false)) {
      const int n = in->nUnread();
      received.append(reinterpret_cast<const char*>(in->getPtr()), n);
      in->setptr(in->getPtr() + n);
      in->setCheckpoint();
    }
  }
  void ioShutdown(io::Io*) override {
    end = nullptr;
    closed = true;
  }

  static std::string be16(int v) { return clientmsg::be16(v); }
  static std::string be32(uint32_t v) { return clientmsg::be32(v); }

  io::Io* end = nullptr;
  std::string received;
  bool closed = false;
};

}  // namespace svr::testing
