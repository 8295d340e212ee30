// The viewer's keysyms remapped before they reach the desktop, as the setting RemapKeys lists:
// "0xffe9<>0xffe7" swaps two keysyms, "0x61->0x62" maps one onto another.
#pragma once

#include <plat/ConfigParameter.h>

#include <cstdint>
#include <map>

namespace svr {

class KeyRemapper {
 public:
  // The process's remap list, following RemapKeys.
  static KeyRemapper& global();

  // Replaces the list with the items of text; a bad item is logged and skipped.
  void load(const char* text);
  uint32_t map(uint32_t keysym) const;

 private:
  std::map<uint32_t, uint32_t> map_;
};

// RemapKeys, loaded into the global remapper at start and on every change.
class KeyMapParameter : public plat::ParameterChangedCallback {
 public:
  KeyMapParameter();
  ~KeyMapParameter() override;
  void parameterChanged(plat::ConfigParameter* parameter, int priority) override;

  plat::StringParameter param;
};

}  // namespace svr
