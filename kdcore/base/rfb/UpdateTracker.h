// Changed and copied screen areas waiting to be sent.
#pragma once

#include <rfb/Region.h>

namespace rfb {

// The viewer first copies every pixel of copied from (position - copyDelta), then redraws
// changed. copyDelta is (0, 0) whenever copied is empty.
struct UpdateInfo {
  Region copied;
  Point copyDelta;
  Region changed;

  // Restricts the update to k; copied pixels whose source leaves k become changed.
  void clip(const Region& k);
  bool isEmpty() const { return copied.isEmpty() && changed.isEmpty(); }
};

class UpdateTracker {
 public:
  virtual ~UpdateTracker() = default;
  virtual void addCopied(const Region& dst, Point delta) = 0;
  virtual void addChanged(const Region& region) = 0;
};

// Keeps one copy with one delta; a run of copies with the same delta is merged while it is
// pending, and copies that do not fit the kept delta turn into changed pixels.
class SimpleUpdateTracker : public UpdateTracker {
 public:
  void addCopied(const Region& dst, Point delta) override;
  void addChanged(const Region& region) override;

  // Hands out the update inside clip and keeps what lies outside as changed.
  void getUpdateInfo(UpdateInfo& out, const Region& clip);
  void flushPendingCopy();
  void clear();
  // changed += (region & changed) moved by delta.
  void copyChanged(const Region& region, Point delta);

  const Region& getChanged() const { return changed_; }
  const Region& getCopied() const { return copied_; }
  Point getCopyDelta() const { return copyDelta_; }
  bool isEmpty() const { return changed_.isEmpty() && copied_.isEmpty() && pendingCopy_.isEmpty(); }

 private:
  Region copied_;
  Point copyDelta_;
  Region changed_;
  Region pendingCopy_;
  Point pendingDelta_;
};

}  // namespace rfb
