/*
 * Picks monitors and display modes with simple geometry and comparisons. nearestMonitor scores
 * each rectangle by overlap area, or by squared gap when nothing overlaps. The MonitorDesc helpers
 * compare, search and bound lists of descriptions. chooseDisplayMode narrows the registry mode
 * through the candidate list using depthCloser.
 */
#include <os/MonitorInfo.h>

#include <plat/LogSrc.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace os {

namespace {

plat::LogSrc vlog("MonitorInfo");

bool sameText(const plat::String& a, const plat::String& b) {
  // Two null strings count as equal; a null string never equals a non-null one.
  if (!a.c_str() || !b.c_str()) return !a.c_str() && !b.c_str();
  return strcmp(a.c_str(), b.c_str()) == 0;
}

// The candidate's depth moves the best depth towards the current one: down to it from above,
// or up while the best is below it.
bool depthCloser(uint32_t cur, uint32_t best, uint32_t cand) {
  // With cur 24 and best 32, a candidate of 24 or 32 qualifies but 16 does not. With best 16 and
  // cur 24, any candidate of 16 or more qualifies.
  return (cur <= cand && cand <= best) || (best <= cand && best < cur);
}

// Squared pixel gap between two half-open rectangles.
int64_t gap(const rfb::Rect& a, const rfb::Rect& b) {
  // For a = (0,0,10,10) and b = (13,14,20,20): dx is 3, dy is 4 and the gap is 25. Touching
  // half-open edges give 0.
  int64_t dx = std::max({0, a.x1 - b.x2, b.x1 - a.x2});
  int64_t dy = std::max({0, a.y1 - b.y2, b.y1 - a.y2});
  return dx * dx + dy * dy;
}

}  // namespace

int nearestMonitor(const std::vector<rfb::Rect>& monitors, const rfb::Rect& r) {
  int best = -1;
  int64_t bestArea = 0, bestGap = INT64_MAX;
  for (size_t i = 0; i < monitors.size(); ++i) {
    int64_t area = monitors[i].intersect(r).area();
    int64_t g = area ? 0 : gap(monitors[i], r);
    // Once any monitor overlaps, gaps no longer count. The strict comparisons keep the earlier
    // monitor on ties.
    if (area > bestArea || (!bestArea && !area && g < bestGap)) {
      best = static_cast<int>(i);
      bestArea = area;
      bestGap = g;
    }
  }
  return best;
}

bool MonitorDesc::operator==(const MonitorDesc& o) const {
  return second == o.second && bitsPerPixel == o.bitsPerPixel && attached == o.attached &&
         sameText(description, o.description) && sameText(deviceName, o.deviceName) &&
         primary == o.primary && rect == o.rect;
}

MonitorDescList::const_iterator findMonitorByName(const MonitorDescList& list, const char* name) {
  if (!name || !*name) return list.end();
  for (auto it = list.begin(); it != list.end(); ++it)
    if (it->deviceName.c_str() && strcmp(it->deviceName.c_str(), name) == 0) return it;
  return list.end();
}

int indexOfMonitor(const MonitorDescList& list, const char* name) {
  auto it = findMonitorByName(list, name);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

rfb::Rect monitorsBoundingRect(const MonitorDescList& list) {
  rfb::Rect box;
  bool any = false;
  for (const MonitorDesc& m : list) {
    // Empty rectangles are skipped, so a list of only empty ones leaves box at its default.
    if (m.rect.isEmpty()) continue;
    if (!any) {
      box = m.rect;
      any = true;
    } else {
      box = rfb::Rect(std::min(box.x1, m.rect.x1), std::min(box.y1, m.rect.y1),
                      std::max(box.x2, m.rect.x2), std::max(box.y2, m.rect.y2));
    }
  }
  return box;
}

MonitorDescList::const_iterator findPrimaryMonitor(const MonitorDescList& list) {
  for (auto it = list.begin(); it != list.end(); ++it)
    if (it->primary) return it;
  return list.end();
}

DisplayMode chooseDisplayMode(const DisplayMode& current, const DisplayMode& registry,
                              const std::vector<DisplayMode>& candidates, int minWidth,
                              int minHeight) {
  DisplayMode best = registry;
  for (const DisplayMode& m : candidates) {
    // A current orientation of -1 accepts candidates of every orientation.
    if (current.orientation >= 0 && m.orientation != current.orientation) continue;
    if (m.width < minWidth || m.height < minHeight) continue;
    // An empty best takes the first candidate that passes the size and orientation checks.
    if (!best.empty() && (m.width > best.width || m.height > best.height ||
                          !depthCloser(current.bitsPerPixel, best.bitsPerPixel, m.bitsPerPixel)))
      continue;
    vlog.debug("found mode %dx%dx%u", m.width, m.height, m.bitsPerPixel);
    best = m;
  }
  return best;
}

}  // namespace os
