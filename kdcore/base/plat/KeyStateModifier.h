// Presses or releases keys for the length of one injected key and undoes every change, last
// first, when it goes.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace plat {

class KeyStateModifier {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    virtual void keyEvent(uint32_t key, bool down) = 0;
  };

  explicit KeyStateModifier(Callback* callback) : callback_(callback) {}
  ~KeyStateModifier() {
    for (auto it = changes_.rbegin(); it != changes_.rend(); ++it)
      callback_->keyEvent(it->first, !it->second);
  }
  KeyStateModifier(const KeyStateModifier&) = delete;
  KeyStateModifier& operator=(const KeyStateModifier&) = delete;

  void setKey(uint32_t key, bool down) {
    changes_.emplace_back(key, down);
    callback_->keyEvent(key, down);
  }

 private:
  Callback* callback_;
  std::vector<std::pair<uint32_t, bool>> changes_;
};

}  // namespace plat
