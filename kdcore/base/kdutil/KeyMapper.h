// Keysyms of the keys that type no character, and the virtual keys that stand for them.
//
// A virtual key is a 16-bit code: the key's number in the low byte and 0x100 for an extended
// key ("evk"). The built-in table covers the editing, function, keypad, modifier, input-method
// and media keys; the setting VkMap adds or replaces entries ("0xffe7:0x15b,...").
#pragma once

#include <plat/ConfigParameter.h>

#include <cstdint>
#include <map>

namespace kdutil {

// Virtual keys the keyboard code looks at.
constexpr uint16_t vkPause = 0x13, vkCapital = 0x14, vkSpace = 0x20, vkDelete = 0x2E;
constexpr uint16_t vkLWin = 0x5B, vkRWin = 0x5C, vkNumLock = 0x90, vkDecimal = 0x6E;
constexpr uint16_t vkExtended = 0x100;

class KeyMapper : public plat::ParameterChangedCallback {
 public:
  // The process's one mapper, listening to VkMap.
  static KeyMapper& instance();

  // 0 when the keysym is not one of the table's.
  uint16_t keysymToEvk(uint32_t keysym);
  // The keysym of the evk, else of the same key with the other extended bit; 0 when neither.
  uint32_t evkToKeysym(uint16_t evk);
  void rebuild();

 private:
  KeyMapper();
  ~KeyMapper() override;
  void parameterChanged(plat::ConfigParameter* parameter, int priority) override;
  void ensureBuilt();

  std::map<uint32_t, uint16_t> toEvk_;
  std::map<uint16_t, uint32_t> toKeysym_;
};

}  // namespace kdutil
