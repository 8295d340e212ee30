// The duplication of one desktop output (monitor), on which the event-driven capture core is
// built: per frame the areas that moved and the areas that changed, in the output's texture
// coordinates, and the pixels of the frame. XDamage and MIT-SHM provide it on X11
// (createDefaultDuplicationFactory); tests script their own.
//
// A factory enumerates the outputs on the core's thread; each duplication is made and used by
// the one worker thread of its output, so factories must allow duplicate() from any thread.
#pragma once

#include <plat/Exception.h>
#include <plat/String.h>
#include <rfb/Rect.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace rfb {
class Region;
}

namespace svr {

// Output rotations: the texture is the output's image before rotation.
enum DuplRotation {
  duplRotationUnspecified,
  duplRotationIdentity,
  duplRotation90,
  duplRotation180,
  duplRotation270
};

// The frame format whose pixels are 32-bit little-endian words with blue in the low byte.
constexpr int duplFormatBgrx = 87;

struct OutputDesc {
  plat::String name;
  rfb::Rect desktopCoords;
  bool attached = false;
  int rotation = duplRotationIdentity;
};

struct DuplicationDesc {
  int width = 0, height = 0;  // the mode's size, as on the desktop
  int format = duplFormatBgrx;
  int rotation = duplRotationIdentity;
  double refreshHz = 0;
  bool inSystemMemory = false;  // the image can be mapped without copying rectangles first
};

struct DuplMoveRect {
  rfb::Point source;
  rfb::Rect dest;
};

struct DuplMapped {
  int pitch = 0;  // bytes per row
  const uint8_t* bits = nullptr;
};

// The output went away or changed its place or rotation: the duplication is lost.
class DuplicationLost : public plat::Exception {
 public:
  explicit DuplicationLost(const char* message) noexcept : plat::Exception(message) {
    setTypeName("DuplicationLost");
  }
};

class OutputDuplication {
 public:
  virtual ~OutputDuplication() = default;

  // The output as it is now.
  virtual OutputDesc describeOutput() = 0;
  virtual DuplicationDesc describe() = 0;
  // Waits up to timeoutMs for the next frame: false when none came. newImage is false for a
  // frame that changed nothing on the screen. The frame stays acquired until releaseFrame.
  virtual bool acquireNextFrame(int timeoutMs, bool& newImage) = 0;
  virtual void releaseFrame() = 0;
  // The acquired frame's moves and changes, in texture coordinates.
  virtual void getMoveRects(std::vector<DuplMoveRect>& out) = 0;
  virtual void getDirtyRects(std::vector<rfb::Rect>& out) = 0;
  // Maps the frame's image; at least the pixels of region (texture coordinates) are current.
  virtual DuplMapped map(const rfb::Region& region) = 0;
  virtual void unmap() = 0;
  // Whether the foreground window moved since the last call (the core then keeps fetching
  // frames for a while without being asked).
  virtual bool foregroundMoved() { return false; }
};

class OutputDuplicationFactory {
 public:
  struct Output {
    unsigned adapter = 0, output = 0;
    OutputDesc desc;
  };

  virtual ~OutputDuplicationFactory() = default;

  // Whether this system can duplicate outputs at all.
  virtual bool available() = 0;
  virtual std::vector<Output> enumOutputs() = 0;
  // Throws when the output does not exist (any more) or cannot be duplicated.
  virtual std::unique_ptr<OutputDuplication> duplicate(unsigned adapter, unsigned output) = 0;
};

// XDamage and MIT-SHM on the X display of that name (null or empty: $DISPLAY).
std::unique_ptr<OutputDuplicationFactory> createDefaultDuplicationFactory(const char* displayName);

}  // namespace svr
