/*
 * Computes an annotation's fade. fadeSteps chooses how many equal alpha steps the fade takes, and
 * colourAt gives the colour at a step. beginFade and advance move start and step, while nextDue
 * tells the caller when the next advance falls due. valid rejects lines whose two ends coincide.
 */
#include <annotation/Annotation.h>

#include <plat/Assertion.h>

#include <algorithm>
#include <limits>

namespace annotation {

namespace {

// For example, 1000 ms at alpha 255 gives 1000/255 = 3, under 30, so the result is 1000/30 = 33
// steps. 10000 ms at alpha 200 gives 50, so 200 steps.
int32_t fadeSteps(int64_t duration, uint32_t alpha) {
  // Zero steps makes colourAt return the full colour and fadedOut true at once.
  if (duration == 0) return 0;
  if (duration < 0 || alpha == 0) return 1;
  // No step shorter than 30 ms, never more steps than alpha values.
  if (duration / alpha >= 30) return static_cast<int32_t>(alpha);
  return static_cast<int32_t>(duration / 30);
}

}  // namespace

// start is -1 for a negative delay. group is the serial, so each Add sorts in a group of its own.
Annotation::Annotation(int32_t owner, std::unique_ptr<ShapeData> shape, uint32_t colour,
                       int32_t delay, int32_t duration, int32_t serial, int64_t now)
    : owner(owner),
      type(shape->type()),
      shape(std::move(shape)),
      colour(colour),
      rgb(colour & 0xFFFFFF),
      duration(duration),
      steps(fadeSteps(duration, colour >> 24)),
      start(delay < 0 ? -1 : now + delay),
      serial(serial),
      group(serial),
      compositing(0) {}

// A drawable never fades: duration and start are -1, it has one step, and it replaces what lies
// below.
Annotation::Annotation(int32_t owner, std::unique_ptr<ShapeData> shape, uint32_t colour,
                       int32_t serial, int32_t group)
    : owner(owner),
      type(shape->type()),
      shape(std::move(shape)),
      colour(colour),
      rgb(colour & 0xFFFFFF),
      duration(-1),
      steps(1),
      start(-1),
      serial(serial),
      group(group),
      compositing(1) {}

uint32_t Annotation::colourAt(int32_t s) const {
  if (steps <= 0) return colour;
  // s is clamped to 0..steps. For example, with 4 steps, s = 1 gives (4-1)*255/4 = 191, and a full
  // alpha of 200 then becomes 191*200/255 = 149.
  const int64_t a = int64_t(steps - std::min(steps, std::max(s, 0))) * 255 / steps;
  PLAT_ASSERT(a <= 0xff);
  const uint32_t fullAlpha = colour >> 24;
  return static_cast<uint32_t>((a * fullAlpha / 255) << 24) | rgb;
}

int64_t Annotation::nextDue() const {
  if (duration < 0) return std::numeric_limits<int64_t>::max();
  // Step k falls due at start plus k intervals. With 1000 ms over 33 steps, step 2 is due at start
  // + 60.
  if (steps > 0) return start + (duration / steps) * step;
  return start;
}

void Annotation::beginFade(int64_t now) {
  // Only before the first step has been taken: a fade already under way keeps its start.
  if (step <= 0) start = now;
}

void Annotation::advance(int64_t now) {
  if (start < 0 || duration < 0) return;
  if (steps > 0) {
    const int64_t interval = duration / steps;
    if (interval > 0) {
      // A loop that fell behind catches up.
      step += (now - start) / interval - step > 2 ? 2 : 1;
      return;
    }
  }
  // With no steps, or an interval that rounds to 0, each call takes one step.
  step += 1;
}

bool Annotation::valid() const {
  if (type != Line) return true;
  const auto* line = static_cast<const LineData*>(shape.get());
  return !(line->start == line->end);
}

}  // namespace annotation
