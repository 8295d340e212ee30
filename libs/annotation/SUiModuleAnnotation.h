// Annotation in the user-interface process: the feature's module, present while the server
// reports "Annotation" enabled, and the catalogue that names the feature's setting and
// permission.
#pragma once

#include <sui/SUiModule.h>

namespace annotation {

class SUiModuleAnnotation : public sui::SUiModule {
 public:
  explicit SUiModuleAnnotation(sui::SUiModuleMgr* app);
  ~SUiModuleAnnotation() override;
};

}  // namespace annotation
