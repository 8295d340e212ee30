// Annotation in the server: the feature "Annotation" (while EnableAnnotation is on) makes one
// module per server core, which owns the extension and the proxy of the annotator process, and
// decides which requests reach the annotator: only those of a viewer holding permission x, with
// shapes inside its desktop, while the annotator can draw. The first active viewer launches
// the annotator, the last one leaving ends it. Main thread only.
#pragma once

#include <annotation/server/AnnotationInterface.h>
#include <annotation/server/IPCAnnotator.h>
#include <annotation/server/SAnnotationExtension.h>

#include <score/SFeature.h>
#include <score/SModule.h>

#include <plat/ConfigParameter.h>

#include <map>
#include <memory>

namespace annotation {

extern plat::BoolParameter enableAnnotation;

class SModuleAnnotation : public score::SModule,
                          public SAnnotationInterface,
                          public AnnotatorWorker::Callback {
 public:
  explicit SModuleAnnotation(score::SModuleMgr* core);
  ~SModuleAnnotation() override;

  // AnnotationInterface.
  void clearAnnotations(bool fade) override { clearAnnotations(nullptr, fade); }
  void addAnnotation(int type, std::unique_ptr<ShapeData> shape, uint32_t colour, int32_t delay,
                     int32_t duration) override {
    addAnnotation(nullptr, type, std::move(shape), colour, delay, duration);
  }
  int32_t defaultWidth() override { return kDefaultWidth; }
  uint32_t defaultColour() override { return kDefaultColour; }
  bool isAvailable() override;

  // SAnnotationInterface.
  void clearAnnotations(rfb::Connection* conn, bool fade) override;
  void addAnnotation(rfb::Connection* conn, int type, std::unique_ptr<ShapeData> shape,
                     uint32_t colour, int32_t delay, int32_t duration) override;
  void setMonitor(const char* deviceName) override;
  void connectionAdded(rfb::Connection* conn) override;
  void connectionRemoved(rfb::Connection* conn) override;

  // score::SModule.
  void desktopUserChanged(score::SModuleMgr* core) override;
  void pixelBufferChanged() override;
  void connectionChanged(svr::SConn* conn, const kdauth::Permissions& previous) override;
  // Tells conn whether it may draw when that differs from previous.
  void permissionsChanged(rfb::Connection* conn, const kdauth::Permissions& previous);

  // AnnotatorWorker::Callback.
  void availabilityChanged(bool available) override;

  SAnnotationExtension& extension() { return extension_; }
  IPCAnnotator& annotator() { return *annotator_; }

 private:
  void newAnnotator();
  void reportAvailability(bool available);
  // The identifier of conn's annotations: unique among the live connections, never 0.
  int32_t ownerOf(rfb::Connection* conn);

  uint32_t colourCounter_ = 0;
  int activeCount_ = 0;
  SAnnotationExtension extension_{this};
  std::unique_ptr<IPCAnnotator> annotator_;
  std::map<rfb::Connection*, int32_t> owners_;
  int32_t nextOwner_ = 1;
};

class SFeatureAnnotation : public score::SFeature, private plat::ParameterChangedCallback {
 public:
  explicit SFeatureAnnotation(score::SFeatureManager* manager);
  bool isEnabled() override;
  score::SModule* newModule(score::SModuleMgr* core) override;

 private:
  void parameterChanged(plat::ConfigParameter* parameter, int priority) override;
  plat::ConfigParameter::CallbackHolder watch_;
};

}  // namespace annotation
