// The annotator's core, apart from its windows: it keeps the annotations the server sends,
// joins consecutive segments of one stroke into line groups, fades each on its schedule,
// coalesces redraws (one per changed window per 30 ms at most) and reports every second whether
// it can draw. Main thread only.
#pragma once

#include <annotation/Annotation.h>
#include <annotation/AnnotatorWorker.h>

#include <io/MsgIpc.h>
#include <plat/TimerManager.h>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace annotation {

class AnnotationProvider {
 public:
  virtual ~AnnotationProvider() = default;
  // What to draw of every annotation that touches r, in drawing order.
  virtual AnnotationSet getAnnotations(const rfb::Rect& r) = 0;
  virtual void redrawWindow(Window* window) = 0;
  virtual std::vector<std::unique_ptr<Window>> createWindows() = 0;
};

class AnnotatorBase : public AnnotationProvider,
                      public AnnotatorWorker,
                      public plat::Timer::Callback,
                      public io::MsgIpc::Reader {
 public:
  using Clock = std::function<int64_t()>;

  static constexpr int kRedrawMs = 30;
  static constexpr int kMinFadeWaitMs = 33;
  static constexpr int kAvailabilityMs = 1000;
  // Live annotations of one owner beyond which its requests are dropped.
  static constexpr int kMaxPerOwner = 10000;

  // channel may be null (no server to tell); clock gives monotonic milliseconds.
  explicit AnnotatorBase(io::MsgIpc* channel, Clock clock = nullptr);
  ~AnnotatorBase() override;

  AnnotationSet getAnnotations(const rfb::Rect& r) override;

  void start() override { makeWindows(false); }
  void addAnnotation(int32_t owner, int type, std::unique_ptr<ShapeData> shape, int64_t timing,
                     uint32_t colour) override;
  void removeAnnotations(int32_t owner, bool fade) override { remove(&owner, fade); }
  void removeAll(bool fade) override { remove(nullptr, fade); }
  void desktopChanged() override;
  bool isAvailable() override { return !windows_.empty(); }
  void relaunch() override {}
  void setMonitor(const char* deviceName) override;

  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) override;
  bool timerFired(plat::Timer* timer) override;

  // force: the windows are made anew. True when there are windows.
  bool makeWindows(bool force);

  const std::vector<std::unique_ptr<Window>>& windows() const { return windows_; }
  const AnnotationSet& annotations() const { return annotations_; }
  size_t lineGroups() const { return groups_.size(); }
  const std::string& monitor() const { return monitor_; }
  plat::Timer& redrawTimer() { return redrawTimer_; }
  plat::Timer& startTimer() { return startTimer_; }
  plat::Timer& fadeTimer() { return fadeTimer_; }

 protected:
  void reportAvailability();
  // Before what the windows use goes.
  void dropWindows() {
    dirty_.clear();
    windows_.clear();
  }
  int64_t now() const { return clock_(); }

 private:
  void removeOne(const AnnotationPtr& a);
  void markDirty(const Annotation& a);
  void queueRedraw();
  void continueFade(std::vector<AnnotationPtr> batch);
  void remove(const int32_t* owner, bool fade);
  void putInGroup(const AnnotationPtr& a);
  AnnotationSet drawablesOf(const AnnotationSet& group) const;
  void showAll(bool visible);
  void startFired();
  void fadeFired();
  void redrawFired();
  rfb::Rect area() const;

  Clock clock_;
  io::MsgIpc* channel_;
  std::vector<std::unique_ptr<Window>> windows_;
  plat::Timer redrawTimer_{this};
  std::list<AnnotationPtr> startList_;
  plat::Timer startTimer_{this};
  std::list<AnnotationPtr> fadeList_;
  plat::Timer fadeTimer_{this};
  AnnotationSet annotations_;
  std::map<int32_t, AnnotationSet> groups_;
  std::set<Window*> dirty_;
  std::string monitor_;
  plat::Timer availabilityTimer_{this};
  std::map<int32_t, int> perOwner_;
  int32_t serial_ = 0;
};

}  // namespace annotation
