// Annotation messages from a viewer and from the server: each message of the input (a byte that
// picks the reader, a U16 length and the payload) goes either to the extension "Annotation" on a
// connection, whose accepted shapes go on to an annotator core, or straight to that core as a
// message of the local channel. Either may only fail with the library's exceptions, and the
// core's timers run after every message.

#include <annotation/AnnotationMsgs.h>
#include <annotation/AnnotatorBase.h>
#include <annotation/server/AnnotationInterface.h>
#include <annotation/server/SAnnotationExtension.h>

#include <plat/Exception.h>
#include <plat/TimerManager.h>
#include <rdr/InStream.h>
#include <rfb/Connection.h>

#include <cstddef>
#include <cstdint>

namespace {

using namespace annotation;

class Conn : public rfb::Connection {
 public:
  Conn() : rfb::Connection(nullptr) { fbRect = rfb::Rect(100, 50, 1380, 850); }
};

struct FuzzWindow : Window {
  using Window::Window;
  float dpi() override { return 96; }
  void show(bool) override {}
};

class Core : public AnnotatorBase {
 public:
  explicit Core(int64_t* clock) : AnnotatorBase(nullptr, [clock] { return *clock; }) {}
  void redrawWindow(Window* w) override {
    for (const AnnotationPtr& a : getAnnotations(w->rect))
      (void)a->currentColour();
  }
  std::vector<std::unique_ptr<Window>> createWindows() override {
    std::vector<std::unique_ptr<Window>> made;
    made.push_back(std::make_unique<FuzzWindow>(rfb::Rect(0, 0, 1280, 800)));
    made.push_back(std::make_unique<FuzzWindow>(rfb::Rect(1280, 0, 2560, 800)));
    return made;
  }
};

// What the module does with a request, without its permission checks: limits, then the core.
class Module : public SAnnotationInterface {
 public:
  explicit Module(Core* core) : core_(core) {}
  void clearAnnotations(bool fade) override { core_->removeAnnotations(0, fade); }
  void addAnnotation(int type, std::unique_ptr<ShapeData> shape, uint32_t colour, int32_t delay,
                     int32_t duration) override {
    addAnnotation(nullptr, type, std::move(shape), colour, delay, duration);
  }
  int32_t defaultWidth() override { return kDefaultWidth; }
  uint32_t defaultColour() override { return kDefaultColour; }
  bool isAvailable() override { return true; }
  void clearAnnotations(rfb::Connection*, bool fade) override { core_->removeAnnotations(1, fade); }
  void addAnnotation(rfb::Connection* conn, int type, std::unique_ptr<ShapeData> shape,
                     uint32_t colour, int32_t delay, int32_t duration) override {
    (void)shape->bounds();
    (void)shape->describe();
    if (conn && !shape->withinLimits(conn->fbRect)) return;
    core_->addAnnotation(1, type, std::move(shape), packTiming(delay, duration), colour);
  }
  void setMonitor(const char*) override {}
  void connectionAdded(rfb::Connection*) override {}
  void connectionRemoved(rfb::Connection*) override {}

 private:
  Core* core_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plat::TimerManager timers;
  int64_t now = 1000;
  Core core(&now);
  core.start();
  Module module(&core);
  SAnnotationExtension extension(&module);
  Conn conn;
  extension.setActive(&conn, true);
  size_t pos = 0;
  while (pos + 3 <= size) {
    const bool fromViewer = data[pos] & 1;
    const size_t len = std::min<size_t>(size_t(data[pos + 1]) << 8 | data[pos + 2], size - pos - 3);
    pos += 3;
    rdr::MemInStream is(data + pos, static_cast<int>(len));
    pos += len;
    try {
      if (fromViewer)
        extension.processMsg(is, &conn);
      else
        dispatchToWorker(is, core);
    } catch (plat::Exception&) {
    }
    now += 40;
    for (plat::Timer* t : {&core.startTimer(), &core.fadeTimer(), &core.redrawTimer()}) {
      t->stop();
      core.timerFired(t);
    }
  }
  extension.setActive(&conn, false);
  return 0;
}
