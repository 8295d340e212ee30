// A video packetiser that encodes on a thread of its own ("VideoPacketiserThread"), so that a
// large frame does not hold up the owner's event loop. The changed pixels are still copied on
// the owner's thread (the screen must not change under the copy); then a "packetise" message
// over an in-process pipe pair sets the thread encoding, and "packetiseResult" messages bring
// the packets back in batches of 20 while the frame lasts, so every callback to the owner runs
// on the owner's thread. The runner's lock guards the packet list shared by the two threads,
// the encoder while the owner changes it, and the counts.
//
// The thread and the pipe are made on the first packetise and live until destruction, which
// closes the owner's end (ending the thread's loop) and joins the thread.

#pragma once

#include <rtp/VideoPacketiser.h>

#include <io/MsgIpc.h>
#include <io/WindowedFilter.h>

#include <plat/OwnerThread.h>
#include <plat/Threading.h>

#include <memory>

namespace rtp {

class ThreadedVideoPacketiser : public VideoPacketiser,
                                public io::MsgIpc::Callback,
                                public io::MsgIpc::Reader {
 public:
  // Packets leave the thread early once this many wait.
  static constexpr size_t kBatchPackets = 20;

  explicit ThreadedVideoPacketiser(VideoPacketiser::Callback* callback);
  ~ThreadedVideoPacketiser() override;

  VideoEncoder* setCodec(const MediaFormat& format, VideoEncoderFactory& factory) override;
  void alignRegion(rfb::Region& region, const rfb::Rect& frameRect) override;
  void packetise(const VideoFrame& frame, uint32_t ssrc) override;
  void getStats(uint64_t& pixels, uint64_t& rawBytes, uint64_t& encodedBytes) override;

  // io::MsgIpc::Callback: the thread's end went away.
  void msgIpcClosed(io::MsgIpc& ipc) override;
  // io::MsgIpc::Reader: "packetiseResult".
  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) override;

 private:
  class Runner;

  // Reports a failure of the channel, which is then closed.
  void channelFailed(const plat::Exception& e);

  VideoPacketiser::Callback* const callback_;
  std::unique_ptr<Runner> runner_;
  // Made on the first packetise.
  std::unique_ptr<plat::Thread> thread_;
  io::MsgIpc ipc_;
  bool started_ = false;
  plat::OwnerThread owner_;
};

}  // namespace rtp
