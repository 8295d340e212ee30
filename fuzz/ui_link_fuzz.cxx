// The server core's reader of the user interface's requests on "Ui", over arbitrary frames
// delivered in chunks whose sizes come from the input.

#include <score/tests/FuzzCore.h>

#include <score/KivServerCore.h>
#include <score/SFeature.h>
#include <score/SModule.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace {

class Module : public score::SModule {
 public:
  using SModule::SModule;
};

class Feature : public score::SFeature {
 public:
  using SFeature::SFeature;
  score::SModule* newModule(score::SModuleMgr* core) override { return new Module(core); }
};

struct Setup : score::test::CoreSetup {
  Setup() {
    new Feature("F", &manager);
    attach();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup* setup = new Setup;
  if (size < 1) return 0;
  const int chunk = 1 + data[0] % 64;
  score::test::feedChannel(setup->core.getUiIpc(),
                           std::string(reinterpret_cast<const char*>(data + 1), size - 1), chunk);
  return 0;
}
