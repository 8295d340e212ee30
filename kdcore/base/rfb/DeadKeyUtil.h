// Dead keys: composes a dead keysym (or the compose key and an accent) with the next key into
// the finished character, and tells which accents the local keyboard types only through a dead
// key of its own, so that such characters can be typed as two strokes.
//
// Built-in tables cover the Latin, Greek and extended Latin accents; the JSON file named by the
// setting DeadKeyFile can replace the dead-key list (per layout) and add compositions:
//   {"deadKeys-<layout>": [["<spacing>", "<dead>"], ...], "deadKeys": [...],
//    "comps": [["<composed>", "<dead>", "<base>"], ...]}
// with every keysym as hexadecimal digits.
#pragma once

#include <plat/Json.h>
#include <plat/SharedPtr.h>

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace rdr {
class InStream;
}

namespace rfb {

bool isDeadKeysym(uint32_t keysym);

// The local keyboard layout as the dead-key search needs it.
class KeyboardLayout {
 public:
  virtual ~KeyboardLayout() = default;
  // The layout's text in the dead-key file's "deadKeys-<layout>" members.
  virtual const char* layoutName() const = 0;
  // Whether some key of the layout produces the keysym, at any shift level.
  virtual bool hasKeysym(uint32_t keysym) const = 0;
};

class DeadKeyUtil {
 public:
  struct Composition {
    uint32_t composed, dead, base;
  };
  struct DeadPair {
    uint32_t spacing, dead;
  };

  DeadKeyUtil();
  virtual ~DeadKeyUtil() = default;
  DeadKeyUtil(const DeadKeyUtil&) = delete;
  DeadKeyUtil& operator=(const DeadKeyUtil&) = delete;

  // Feeds one key event. True: the caller types every keysym of out (press and release each)
  // and otherwise ignores the event. False: the caller handles the event itself.
  bool processKey(uint32_t keysym, bool down, std::vector<uint32_t>& out);

  // The code points of the active spacing accents that the layout types only through a dead key.
  void findDeadChars(const KeyboardLayout& layout, std::vector<uint32_t>& out);
  bool decompose(uint32_t composed, uint32_t* dead, uint32_t* base) const;
  uint32_t deadForSpacing(uint32_t spacing) const;
  uint32_t spacingForDead(uint32_t dead) const;
  uint32_t compose(uint32_t dead, uint32_t base) const;

  // Makes the built-in dead keys active again, then reads the file of DeadKeyFile (if any) for
  // the layout (null: none). Failures are logged; what was read before one stays in effect.
  void readDeadKeyInfo(const char* layout);

  void addCompositions(std::vector<Composition> table);

 private:
  bool readDeadKeys(const plat::JsonObject& doc, const char* member);
  bool readComps(const plat::JsonObject& doc);

  std::map<uint32_t, Composition> index_;
  std::vector<std::vector<Composition>> tables_;
  std::vector<DeadPair> active_;
  bool compsRead_ = false;
  uint32_t pending_ = 0;
  bool compose_ = false;
  std::set<uint32_t> pressed_;
};

// One JSON document from a stream (see plat::JsonReader::readDocument), and the same taken as an
// object.
plat::JsonPtr readJsonValue(rdr::InStream& is, const char* contentType = nullptr);
plat::SharedPtr<plat::JsonObject> readJsonObject(rdr::InStream& is,
                                                 const char* contentType = nullptr);

}  // namespace rfb
