// The server's proxy of the annotator process: it launches the annotator on demand, sends it the
// accepted shapes and removals, and tracks whether it can draw (what it last reported, while its
// channel lasts). A lost annotator is launched again after 5 s. Main thread only.
#pragma once

#include <annotation/AnnotatorWorker.h>
#include <annotation/server/AnnotationLauncher.h>

#include <io/MsgIpc.h>
#include <plat/String.h>

namespace score {
class SModuleMgr;
}

namespace annotation {

class IPCAnnotator : public AnnotatorWorker,
                     public io::MsgIpc::Reader,
                     public AnnotationLauncher::Callback {
 public:
  IPCAnnotator(AnnotatorWorker::Callback* callback, score::SModuleMgr* core);
  ~IPCAnnotator() override;

  void start() override {}
  void addAnnotation(int32_t owner, int type, std::unique_ptr<ShapeData> shape, int64_t timing,
                     uint32_t colour) override;
  void removeAnnotations(int32_t owner, bool fade) override;
  void removeAll(bool fade) override;
  void desktopChanged() override;
  bool isAvailable() override;
  void relaunch() override;
  void setMonitor(const char* deviceName) override;

  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) override;
  void ipcDestroyed(io::MsgIpc& ipc) override;

  void launched() override;
  score::UserHelper* getUserHelper() override;

  io::MsgIpc* channel() const { return channel_; }

 private:
  void setAvailable(bool available);

  AnnotatorWorker::Callback* callback_;
  io::MsgIpc* channel_ = nullptr;
  AnnotationLauncher launcher_{this};
  bool relaunchOnLoss_ = true;
  bool available_ = false;
  score::SModuleMgr* core_;
  plat::String monitor_;
};

}  // namespace annotation
