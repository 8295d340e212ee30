// An object that writes its state to a stream and restores it from one (protocol state, cipher
// state, stored module state, possibly handed to another process). serializeIn validates what it
// reads before using any of it and throws on a violation.

#pragma once

namespace rdr {

class InStream;
class OutStream;

class Serializable {
 public:
  virtual ~Serializable() = default;
  virtual void serializeIn(InStream& in) = 0;
  virtual void serializeOut(OutStream& out) = 0;
};

}  // namespace rdr
