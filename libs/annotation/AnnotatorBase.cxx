/*
 * Keeps the annotations that arrive on the server channel and carries each through its life. An
 * annotation with a positive start waits in startList_ until startTimer_ moves it into fadeList_,
 * and fadeTimer_ removes it once it has faded out. Each change marks the windows its bounds touch
 * as dirty and arms redrawTimer_, which repaints only those windows with what getAnnotations finds
 * over them. Consecutive segments of one owner and colour share a group key, so drawablesOf can
 * render a stroke as polylines. availabilityTimer_ retries window creation while there are none
 * and otherwise reports availability to the server.
 */
#include <annotation/AnnotationMsgs.h>
#include <annotation/AnnotatorBase.h>

#include <plat/Exception.h>
#include <plat/LogSrc.h>
#include <plat/time.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <tuple>

namespace annotation {

namespace {

plat::LogSrc vlog("annotations");

}  // namespace

// Without a clock, plat::monotonicMs is used. The availability timer starts here, so retries and
// reports begin even before start() runs.
AnnotatorBase::AnnotatorBase(io::MsgIpc* channel, Clock clock)
    : clock_(clock ? std::move(clock) : Clock([] { return plat::monotonicMs(); })),
      channel_(channel) {
  if (channel_) channel_->addReader(kMsgName, this);
  availabilityTimer_.start(kAvailabilityMs);
}

AnnotatorBase::~AnnotatorBase() = default;

// Each body goes to dispatchToWorker with this object as the worker, and the message always counts
// as handled.
bool AnnotatorBase::processMsg(const char*, rdr::InStream& body, io::MsgIpc&) {
  dispatchToWorker(body, *this);
  return true;
}

// With no windows, makeWindows both retries and reports. With windows, only the report is sent.
// True is returned for the availability timer alone.
bool AnnotatorBase::timerFired(plat::Timer* timer) {
  if (timer == &availabilityTimer_) {
    // A compositor that came late, or monitors that were missing, may allow windows now.
    if (windows_.empty())
      makeWindows(false);
    else
      reportAvailability();
    return true;
  }
  if (timer == &startTimer_)
    startFired();
  else if (timer == &fadeTimer_)
    fadeFired();
  else if (timer == &redrawTimer_)
    redrawFired();
  return false;
}

// Nothing is sent without a connected channel; the next availability tick tries again.
void AnnotatorBase::reportAvailability() {
  const bool available = !windows_.empty();
  if (channel_ && channel_->connected()) sendAvailability(*channel_, available);
}

// dirty_ holds raw pointers into windows_, so it is cleared before them. A failure in
// createWindows is logged and leaves windows_ empty, which is then reported as unavailable.
bool AnnotatorBase::makeWindows(bool force) {
  if (force) {
    dirty_.clear();
    windows_.clear();
  }
  if (windows_.empty()) {
    try {
      windows_ = createWindows();
    } catch (const plat::Exception& e) {
      vlog.info("Unable to recreate windows: %s", e.str());
    } catch (const std::exception& e) {
      vlog.info("Unable to recreate windows: %s", e.what());
    }
  }
  reportAvailability();
  return !windows_.empty();
}

// Union of all window rectangles, or an empty rect with no windows. For example, (0,0,1920,1080)
// and (1920,0,3840,1080) give (0,0,3840,1080).
rfb::Rect AnnotatorBase::area() const {
  rfb::Rect all;
  for (const auto& w : windows_) {
    const rfb::Rect& r = w->rect;
    all = all.isEmpty() ? r
                        : rfb::Rect(std::min(all.x1, r.x1), std::min(all.y1, r.y1),
                                    std::max(all.x2, r.x2), std::max(all.y2, r.y2));
  }
  return all;
}

// Drops the request with no windows, with a shape outside the desktop grown by the margin, or once
// the owner already has kMaxPerOwner live annotations.
void AnnotatorBase::addAnnotation(int32_t owner, int, std::unique_ptr<ShapeData> shape,
                                  int64_t timing, uint32_t colour) {
  if (windows_.empty()) return;
  if (!shape->withinLimits(area())) {
    vlog.debug("Dropped, outside the desktop: %s", shape->describe().c_str());
    return;
  }
  int& live = perOwner_[owner];
  if (live >= kMaxPerOwner) {
    vlog.error("Dropped, owner %d has %d annotations", owner, live);
    return;
  }
  auto a = std::make_shared<Annotation>(owner, std::move(shape), colour, timingDelay(timing),
                                        timingDuration(timing), serial_++, now());
  if (!a->valid()) return;
  ++live;

  // Keeps startList_ ordered by ascending start with negative starts last. Equal starts stay in
  // arrival order. For example, with starts 100, 200, -1, a new 150 goes before 200.
  auto at = std::find_if(startList_.begin(), startList_.end(), [&](const AnnotationPtr& e) {
    return e->start < 0 || (a->start >= 0 && e->start > a->start);
  });
  // A negative start is appended after every other entry; startFired never takes it.
  if (a->start < 0) at = startList_.end();
  const bool first = at == startList_.begin();
  startList_.insert(at, a);
  // The timer always targets the head of the list, so it is re-armed only when the new annotation
  // becomes the head.
  if (first && a->start >= 0) startTimer_.start(static_cast<int>(a->start - now()));

  putInGroup(a);
  annotations_.insert(a);
  markDirty(*a);
  queueRedraw();
  showAll(true);
}

// A line joins the first group whose head has the same owner and colour and whose last member is a
// line of the same width ending where this one starts. For example, (10,10)-(20,20) followed by
// (20,20)-(30,5) shares a group. Anything else goes under its own group key.
void AnnotatorBase::putInGroup(const AnnotationPtr& a) {
  if (a->type == Line) {
    const auto* line = static_cast<const LineData*>(a->shape.get());
    for (auto& [key, members] : groups_) {
      const AnnotationPtr& head = *members.begin();
      const AnnotationPtr& last = *members.rbegin();
      if (head->owner != a->owner || head->colour != a->colour || last->type != Line) continue;
      const auto* prev = static_cast<const LineData*>(last->shape.get());
      if (prev->end == line->start && prev->w == line->w) {
        a->group = key;
        members.insert(a);
        return;
      }
    }
  }
  groups_[a->group].insert(a);
}

// Only the set, group and owner bookkeeping changes here; callers take the annotation off
// startList_ and fadeList_ themselves. An emptied group and a zero owner count are erased.
void AnnotatorBase::removeOne(const AnnotationPtr& a) {
  annotations_.erase(a);
  auto group = groups_.find(a->group);
  if (group != groups_.end()) {
    group->second.erase(a);
    if (group->second.empty()) groups_.erase(group);
  }
  auto owner = perOwner_.find(a->owner);
  if (owner != perOwner_.end() && --owner->second <= 0) perOwner_.erase(owner);
}

// Marks every window the width-grown bounds overlap, so an annotation spanning two monitors
// dirties both.
void AnnotatorBase::markDirty(const Annotation& a) {
  const Bounds b = a.bounds();
  bool any = false;
  for (const auto& w : windows_) {
    if (b.overlaps(w->rect)) {
      dirty_.insert(w.get());
      any = true;
    }
  }
  if (!any) vlog.error("Failed to associate an annotation with a window");
}

void AnnotatorBase::queueRedraw() {
  vlog.verbose("Redraw queued");
  // A running timer is left alone, so all changes within kRedrawMs share one redraw.
  if (!redrawTimer_.isRunning()) redrawTimer_.start(kRedrawMs);
}

void AnnotatorBase::showAll(bool visible) {
  for (const auto& w : windows_) {
    if (w->visible == visible) continue;
    w->show(visible);
    w->visible = visible;
  }
}

// Takes every head entry with 0 < start <= now, then re-arms the timer for the next positive
// start, waiting no less than zero.
void AnnotatorBase::startFired() {
  const int64_t t = now();
  std::vector<AnnotationPtr> batch;
  while (!startList_.empty()) {
    const AnnotationPtr& a = startList_.front();
    if (a->start > t || a->start <= 0) break;
    batch.push_back(a);
    startList_.pop_front();
  }
  continueFade(std::move(batch));
  if (!startList_.empty() && startList_.front()->start > 0)
    startTimer_.start(static_cast<int>(std::max<int64_t>(0, startList_.front()->start - t)));
  queueRedraw();
}

void AnnotatorBase::continueFade(std::vector<AnnotationPtr> batch) {
  const int64_t t = now();
  // Sorting the batch lets each insertion search from just after the previous one, which makes
  // this a single merge into fadeList_ ordered by nextDue. Ties go after existing entries.
  std::sort(batch.begin(), batch.end(), [](const AnnotationPtr& a, const AnnotationPtr& b) {
    return std::make_tuple(a->nextDue(), a->group, a->serial) <
           std::make_tuple(b->nextDue(), b->group, b->serial);
  });
  auto from = fadeList_.begin();
  for (const AnnotationPtr& a : batch) {
    a->beginFade(t);
    a->advance(t);
    markDirty(*a);
    const int64_t due = a->nextDue();
    auto at = std::find_if(from, fadeList_.end(),
                           [due](const AnnotationPtr& e) { return e->nextDue() > due; });
    from = fadeList_.insert(at, a);
  }
  if (!fadeTimer_.isRunning() && !fadeList_.empty()) {
    const int64_t due = fadeList_.front()->nextDue();
    // A due of INT64_MAX means nothing is scheduled. Otherwise the wait is at least
    // kMinFadeWaitMs; for example, a due 5 ms away waits 33 ms.
    if (due != std::numeric_limits<int64_t>::max())
      fadeTimer_.start(static_cast<int>(std::clamp<int64_t>(due - t, kMinFadeWaitMs, INT32_MAX)));
  }
}

void AnnotatorBase::fadeFired() {
  const int64_t t = now();
  std::vector<AnnotationPtr> batch;
  // Faded-out entries are marked dirty before removal so their area is repainted empty. Due
  // entries are advanced again through continueFade. The walk stops at the first entry that is
  // neither faded out nor due.
  while (!fadeList_.empty()) {
    AnnotationPtr a = fadeList_.front();
    if (!a->fadedOut()) {
      if (t < a->nextDue()) break;
      batch.push_back(a);
      fadeList_.pop_front();
    } else {
      fadeList_.pop_front();
      markDirty(*a);
      removeOne(a);
    }
  }
  if (annotations_.empty()) showAll(false);
  continueFade(std::move(batch));
  queueRedraw();
}

// A null owner matches everyone. With fade, waiting annotations begin fading now and those already
// fading keep their schedule. Without fade, both lists lose the matches at once.
void AnnotatorBase::remove(const int32_t* owner, bool fade) {
  auto matches = [owner](const AnnotationPtr& a) { return !owner || a->owner == *owner; };
  std::vector<AnnotationPtr> kept;
  for (auto it = startList_.begin(); it != startList_.end();) {
    if (!matches(*it)) {
      ++it;
      continue;
    }
    AnnotationPtr a = *it;
    it = startList_.erase(it);
    markDirty(*a);
    if (fade)
      kept.push_back(a);
    else
      removeOne(a);
  }
  if (!kept.empty()) continueFade(std::move(kept));
  if (!fade) {
    for (auto it = fadeList_.begin(); it != fadeList_.end();) {
      if (!matches(*it)) {
        ++it;
        continue;
      }
      markDirty(**it);
      removeOne(*it);
      it = fadeList_.erase(it);
    }
  }
  queueRedraw();
}

void AnnotatorBase::desktopChanged() {
  annotations_.clear();
  // The line groups go too: a group left behind would join a stroke that no longer exists.
  groups_.clear();
  perOwner_.clear();
  dirty_.clear();
  startList_.clear();
  fadeList_.clear();
  redrawTimer_.stop();
  startTimer_.stop();
  fadeTimer_.stop();
  // Everything else is cleared before the windows are remade, so no annotation or dirty pointer
  // refers to the old layout.
  makeWindows(true);
}

void AnnotatorBase::setMonitor(const char* deviceName) {
  const std::string name = deviceName ? deviceName : "";
  // Only stored; createWindows reads it the next time windows are made.
  if (name != monitor_) monitor_ = name;
}

void AnnotatorBase::redrawFired() {
  if (!windows_.empty()) {
    vlog.verbose("redrawing all dirty annotations");
    for (Window* w : dirty_)
      redrawWindow(w);
  } else {
    vlog.info("Not redrawing annotations - not able to annotate");
  }
  // Cleared even with no windows, so stale pointers never survive into a later redraw.
  dirty_.clear();
}

AnnotationSet AnnotatorBase::getAnnotations(const rfb::Rect& r) {
  AnnotationSet result;
  std::set<int32_t> taken;
  for (const AnnotationPtr& a : annotations_) {
    // The taken set admits each group once, so a stroke that merely touches r is drawn whole.
    if (!a->bounds().overlaps(r) || !taken.insert(a->group).second) continue;
    auto group = groups_.find(a->group);
    if (group == groups_.end()) continue;
    AnnotationSet drawables = drawablesOf(group->second);
    result.insert(drawables.begin(), drawables.end());
  }
  return result;
}

AnnotationSet AnnotatorBase::drawablesOf(const AnnotationSet& group) const {
  const AnnotationPtr& head = *group.begin();
  if (head->type != Line) return group;
  // One polyline per run of equal fade: a stroke that fades from its start is drawn in parts.
  AnnotationSet result;
  std::vector<std::unique_ptr<LineSequenceData>> sequences;
  std::vector<uint32_t> colours;
  int32_t d = std::numeric_limits<int32_t>::max();
  // Each segment's end extends the current polyline. A segment whose step is lower than any before
  // it also opens a new polyline from its start, coloured by colourAt for that step. For example,
  // steps 3,3,1,1 give two polylines: one through all four segments and one from the third onward.
  for (const AnnotationPtr& a : group) {
    const auto* line = static_cast<const LineData*>(a->shape.get());
    if (!sequences.empty()) sequences.back()->add(line->end);
    if (a->step < d) {
      d = a->step;
      auto sequence = std::make_unique<LineSequenceData>(line->w);
      sequence->add(line->start);
      sequence->add(line->end);
      sequences.push_back(std::move(sequence));
      colours.push_back(a->colourAt(d));
    }
  }
  for (size_t i = 0; i < sequences.size(); ++i)
    result.insert(std::make_shared<Annotation>(head->owner, std::move(sequences[i]), colours[i],
                                               static_cast<int32_t>(i), head->group));
  return result;
}

}  // namespace annotation
