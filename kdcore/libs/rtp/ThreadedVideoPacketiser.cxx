#include <rtp/ThreadedVideoPacketiser.h>

#include <io/FdManager.h>
#include <os/PipePair.h>

#include <rdr/FramedOutStream.h>
#include <rdr/InStream.h>

#include <plat/Assertion.h>
#include <plat/Exception.h>
#include <plat/String.h>

#include <cstring>
#include <mutex>
#include <utility>

namespace rtp {

namespace {

constexpr int kPipeTimeoutMs = 5000;
// Results over which the batch sizes' maximum presizes the shared list.
constexpr uint32_t kCapacityWindow = 50;

// "[type] message", at most 256 bytes.
plat::String failureText(const plat::Exception& e) {
  char text[256] = "";
  plat::strCopy(text, plat::ExceptionText(e).c_str(), sizeof text);
  return plat::String(text);
}

}  // namespace

// The encoding half: the packetiser proper, run on the thread; the owner's thread reaches it
// only under the lock and only between frames, apart from the pixel copy that starts a frame.
class ThreadedVideoPacketiser::Runner : public plat::ThreadRunner,
                                        public VideoPacketiserBase,
                                        public io::MsgIpc::Reader,
                                        public io::MsgIpc::Callback {
 public:
  ~Runner() override {
    if (pipeEnd_) pipeEnd_->shutdown(false, false);
  }

  // --- owner's thread ---

  void givePipe(io::Io* end) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (pipeEnd_) pipeEnd_->shutdown(false, false);
    pipeEnd_ = end;
  }

  VideoEncoder* changeCodec(const MediaFormat& format, VideoEncoderFactory& factory) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    PLAT_ASSERT(!frameInProgress_);
    return setCodec(format, factory);
  }

  void addStats(uint64_t& pixels, uint64_t& rawBytes, uint64_t& encodedBytes) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    getStats(pixels, rawBytes, encodedBytes);
  }

  // Copies the frame's pixels; a failure is stored for the thread to report.
  void startFrame(const VideoFrame& frame, uint32_t ssrc) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    PLAT_ASSERT(!frameInProgress_);
    frameInProgress_ = true;
    error_ = plat::String();
    encodeFrame(frame, ssrc);
  }

  // The packets so far, and the SSRC they were made for.
  VideoPackets takePackets(uint32_t& ssrc) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    VideoPackets out;
    out.swap(shared_);
    capacity_.update(resultIndex_++, out.size());
    shared_.reserve(capacity_.best() + 16);
    ssrc = lastSsrc_;
    return out;
  }

  void packetise(const VideoFrame&, uint32_t) override {
    PLAT_ASSERT_MSG(false, "ThreadedVideoPacketiser::Runner::packetise");
  }

  // --- the thread ---

  void run(plat::Thread*) override {
    io::FdManager manager;
    io::MsgIpc ipc(this, "PacketiseIpcThread", false, true);
    io::Io* end = nullptr;
    {
      std::lock_guard<std::recursive_mutex> g(lock_);
      end = std::exchange(pipeEnd_, nullptr);
    }
    if (!end) return;
    end->setTimeout(kPipeTimeoutMs);
    ipc.accept(end);
    ipc.addReader("packetise", this);
    ipc_ = &ipc;
    while (ipc.connected())
      manager.getMessage(nullptr, -1);
    ipc_ = nullptr;
    ipc.close(false);
  }

  // "packetise": the frame is in place; encode it to its end.
  bool processMsg(const char*, rdr::InStream&, io::MsgIpc&) override {
    for (;;) {
      {
        std::lock_guard<std::recursive_mutex> g(lock_);
        if (!frameInProgress_) break;
      }
      if (encodeStep()) {
        // Done, failed, or an encoder that ended the frame without a last packet.
        std::lock_guard<std::recursive_mutex> g(lock_);
        frameInProgress_ = false;
        break;
      }
    }
    plat::String error;
    {
      std::lock_guard<std::recursive_mutex> g(lock_);
      error = error_;
    }
    sendResult(true, error.isNull() ? nullptr : error.c_str());
    return true;
  }

  void msgIpcClosed(io::MsgIpc&) override {}

 private:
  void queuePacket(const rfb::Region& region, uint32_t extSeq, uint32_t timestamp, uint16_t,
                   bool hasCopies, bool endOfFrame, const uint8_t* payload, int length,
                   uint32_t ssrc) override {
    bool early;
    {
      std::lock_guard<std::recursive_mutex> g(lock_);
      appendPacket(shared_, region, extSeq, timestamp, hasCopies, endOfFrame, payload, length);
      lastSsrc_ = ssrc;
      early = shared_.size() == kBatchPackets && !endOfFrame;
      frameInProgress_ = !endOfFrame;
    }
    if (early) sendResult(false, nullptr);
  }

  void packetiseFailed(const char* text) override {
    std::lock_guard<std::recursive_mutex> g(lock_);
    frameInProgress_ = false;
    if (error_.isNull() || strcmp(error_.c_str(), text) != 0) error_ = plat::String(text);
  }

  // On the thread only; the owner learns of a lost channel by its own end closing.
  void sendResult(bool done, const char* error) {
    if (!ipc_) return;
    try {
      rdr::FramedOutStream& os = ipc_->writeMsg("packetiseResult");
      os.writeU8(done ? 1 : 0);
      os.writeU8(error ? 1 : 0);
      if (error) os.writeShortString(error);
      os.endMsg(true);
    } catch (plat::Exception&) {
    }
  }

  std::recursive_mutex lock_;
  io::Io* pipeEnd_ = nullptr;  // until the thread takes it
  bool frameInProgress_ = false;
  VideoPackets shared_;
  uint32_t lastSsrc_ = 0;
  io::WindowedFilter<uint32_t, size_t, true> capacity_{kCapacityWindow};
  uint32_t resultIndex_ = 0;
  plat::String error_;
  io::MsgIpc* ipc_ = nullptr;  // the thread's channel while it runs
};

ThreadedVideoPacketiser::ThreadedVideoPacketiser(VideoPacketiser::Callback* callback)
    : callback_(callback),
      runner_(std::make_unique<Runner>()),
      ipc_(this, "EncodeIpcMain", false, true) {
  ipc_.addReader("packetiseResult", this);
}

ThreadedVideoPacketiser::~ThreadedVideoPacketiser() {
  owner_.check("ThreadedVideoPacketiser");
  // The thread's loop ends with the channel; a frame it is encoding finishes first.
  ipc_.close(false);
  if (thread_) thread_->join();
  thread_.reset();
}

VideoEncoder* ThreadedVideoPacketiser::setCodec(const MediaFormat& format,
                                                VideoEncoderFactory& factory) {
  return runner_->changeCodec(format, factory);
}

void ThreadedVideoPacketiser::alignRegion(rfb::Region& region, const rfb::Rect& frameRect) {
  // The encoders' alignment reads no encoder state: no lock.
  runner_->alignRegion(region, frameRect);
}

void ThreadedVideoPacketiser::getStats(uint64_t& pixels, uint64_t& rawBytes,
                                       uint64_t& encodedBytes) {
  runner_->addStats(pixels, rawBytes, encodedBytes);
}

void ThreadedVideoPacketiser::channelFailed(const plat::Exception& e) {
  ipc_.close(false);
  callback_->packetiseError(failureText(e).c_str());
}

void ThreadedVideoPacketiser::packetise(const VideoFrame& frame, uint32_t ssrc) {
  owner_.check("ThreadedVideoPacketiser");
  if (!started_) {
    started_ = true;
    try {
      os::PipePair pair = os::pipePair();
      pair.first->setTimeout(kPipeTimeoutMs);
      ipc_.accept(std::exchange(pair.first, nullptr));
      runner_->givePipe(std::exchange(pair.second, nullptr));
      thread_ = std::make_unique<plat::Thread>("VideoPacketiserThread", runner_.get());
      thread_->start();
    } catch (plat::Exception& e) {
      channelFailed(e);
      return;
    }
  }
  if (!ipc_.connected()) {
    callback_->packetiseError("Not connected to packetiser thread");
    return;
  }
  try {
    runner_->startFrame(frame, ssrc);
    ipc_.writeMsg("packetise").endMsg(true);
  } catch (plat::Exception& e) {
    channelFailed(e);
  }
}

void ThreadedVideoPacketiser::msgIpcClosed(io::MsgIpc&) {
  callback_->packetiseError("Packetiser thread died");
}

bool ThreadedVideoPacketiser::processMsg(const char*, rdr::InStream& body, io::MsgIpc&) {
  const bool done = body.readU8() != 0;
  if (body.readU8() != 0) {
    const plat::String text = body.readShortString();
    callback_->packetiseError(text.c_str());
    return true;
  }
  uint32_t ssrc = 0;
  VideoPackets packets = runner_->takePackets(ssrc);
  callback_->packetised(packets, ssrc, done);
  return true;
}

}  // namespace rtp
