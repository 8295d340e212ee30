// Scripted output duplication for the event-driven core's tests: outputs with a texture of
// 32-bit BGRX words that the test paints, frames the test queues, and failures it asks for.
// Shared between the test's thread and the core's workers, so everything is under one lock.
#pragma once

#include <svr/agent/OutputDuplication.h>

#include <plat/Exception.h>
#include <rfb/Region.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace svr::testing {

struct FakeFrame {
  bool newImage = true;
  std::vector<DuplMoveRect> moves;
  std::vector<rfb::Rect> dirty;
};

class FakeDuplicationFactory : public OutputDuplicationFactory {
 public:
  struct FakeOutput {
    OutputDesc desc;
    DuplicationDesc dupl;
    rfb::Rect texture;  // (0, 0, w, h) in the unrotated orientation
    std::vector<uint32_t> pixels;
    std::deque<FakeFrame> frames;
  };

  // An output at coords with that rotation; its texture starts black.
  size_t addOutput(const char* name, const rfb::Rect& coords, int rotation = duplRotationIdentity) {
    std::lock_guard<std::mutex> l(lock_);
    FakeOutput o;
    o.desc.name = plat::String(name);
    o.desc.desktopCoords = coords;
    o.desc.attached = true;
    o.desc.rotation = rotation;
    o.dupl.width = coords.width();
    o.dupl.height = coords.height();
    o.dupl.rotation = rotation;
    bool turned = rotation == duplRotation90 || rotation == duplRotation270;
    o.texture = turned ? rfb::Rect(0, 0, coords.height(), coords.width())
                       : rfb::Rect(0, 0, coords.width(), coords.height());
    o.pixels.assign(static_cast<size_t>(o.texture.area()), 0);
    outputs_.push_back(std::move(o));
    return outputs_.size() - 1;
  }

  // Runs f on an output under the lock (to paint, detach or misdescribe it).
  template <typename F>
  void edit(size_t index, F f) {
    std::lock_guard<std::mutex> l(lock_);
    f(outputs_[index]);
  }

  void pushFrame(size_t index, FakeFrame frame) {
    {
      std::lock_guard<std::mutex> l(lock_);
      outputs_[index].frames.push_back(std::move(frame));
    }
    cond_.notify_all();
  }

  // The next count duplicate() calls throw.
  void failDuplicates(int count) {
    std::lock_guard<std::mutex> l(lock_);
    failDuplicates_ = count;
  }
  // The next count frames acquired by any output throw instead.
  void failFrames(int count) {
    {
      std::lock_guard<std::mutex> l(lock_);
      failFrames_ = count;
    }
    cond_.notify_all();
  }
  int duplicates() {
    std::lock_guard<std::mutex> l(lock_);
    return duplicates_;
  }
  // Each duplication's first frame shows its whole output, as a real duplication's does,
  // before the frames the test queues.
  void wholeFirstFrames() {
    std::lock_guard<std::mutex> l(lock_);
    wholeFirstFrames_ = true;
  }

  bool available() override { return true; }

  std::vector<Output> enumOutputs() override {
    std::lock_guard<std::mutex> l(lock_);
    std::vector<Output> list;
    for (size_t i = 0; i < outputs_.size(); i++)
      list.push_back(Output{0, static_cast<unsigned>(i), outputs_[i].desc});
    return list;
  }

  std::unique_ptr<OutputDuplication> duplicate(unsigned, unsigned output) override;

 private:
  friend class FakeDuplication;
  std::mutex lock_;
  std::condition_variable cond_;
  std::vector<FakeOutput> outputs_;
  int failDuplicates_ = 0;
  int failFrames_ = 0;
  int duplicates_ = 0;
  bool wholeFirstFrames_ = false;
};

class FakeDuplication : public OutputDuplication {
 public:
  FakeDuplication(FakeDuplicationFactory& factory, size_t index)
      : factory_(factory), index_(index) {}

  OutputDesc describeOutput() override {
    std::lock_guard<std::mutex> l(factory_.lock_);
    return factory_.outputs_[index_].desc;
  }
  DuplicationDesc describe() override {
    std::lock_guard<std::mutex> l(factory_.lock_);
    return factory_.outputs_[index_].dupl;
  }

  bool acquireNextFrame(int timeoutMs, bool& newImage) override {
    std::unique_lock<std::mutex> l(factory_.lock_);
    auto& o = factory_.outputs_[index_];
    if (first_ && factory_.wholeFirstFrames_) {
      first_ = false;
      frame_ = FakeFrame{true, {}, {o.texture}};
      newImage = true;
      return true;
    }
    first_ = false;
    auto ready = [&] { return factory_.failFrames_ > 0 || !o.frames.empty(); };
    if (!factory_.cond_.wait_for(l, std::chrono::milliseconds(timeoutMs), ready)) return false;
    if (factory_.failFrames_ > 0) {
      factory_.failFrames_--;
      throw plat::Exception("scripted frame failure");
    }
    frame_ = std::move(o.frames.front());
    o.frames.pop_front();
    newImage = frame_.newImage;
    return true;
  }
  void releaseFrame() override {}
  void getMoveRects(std::vector<DuplMoveRect>& out) override {
    out.insert(out.end(), frame_.moves.begin(), frame_.moves.end());
  }
  void getDirtyRects(std::vector<rfb::Rect>& out) override {
    out.insert(out.end(), frame_.dirty.begin(), frame_.dirty.end());
  }
  DuplMapped map(const rfb::Region&) override {
    std::lock_guard<std::mutex> l(factory_.lock_);
    auto& o = factory_.outputs_[index_];
    mapped_ = o.pixels;
    return DuplMapped{o.texture.width() * 4, reinterpret_cast<const uint8_t*>(mapped_.data())};
  }
  void unmap() override {}

 private:
  FakeDuplicationFactory& factory_;
  size_t index_;
  FakeFrame frame_;
  bool first_ = true;
  std::vector<uint32_t> mapped_;  // a snapshot, so that painting never races the copy
};

inline std::unique_ptr<OutputDuplication> FakeDuplicationFactory::duplicate(unsigned,
                                                                            unsigned output) {
  std::lock_guard<std::mutex> l(lock_);
  duplicates_++;
  if (failDuplicates_ > 0) {
    failDuplicates_--;
    throw plat::Exception("scripted duplication failure");
  }
  if (output >= outputs_.size()) throw DuplicationLost("Output not found");
  return std::make_unique<FakeDuplication>(*this, output);
}

}  // namespace svr::testing
