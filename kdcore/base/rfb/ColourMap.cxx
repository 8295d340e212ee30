/*
 * Nearest-colour lookup and entry copying for colour maps, plus ManagedColourMap, a vector-backed
 * map whose accessors ignore indices out of range.
 */
#include <rfb/ColourMap.h>

namespace rfb {

namespace {
int distance(const Colour& a, const Colour& b) {
  int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return dr * dr + dg * dg + db * db;
}
}  // namespace

int ColourMap::lookup(const Colour& c) const {
  int best = 0, bestDist = 0, n = size();
  for (int i = 0; i < n; ++i) {
    Colour e;
    getColour(i, e);
    int d = distance(c, e);
    // i == 0 seeds the best; the strict < keeps the lowest index on ties, so two entries both at
    // distance 4 yield the first.
    if (i == 0 || d < bestDist) best = i, bestDist = d;
  }
  return best;
}

int ColourMapRW::copyFrom(const ColourMap& other) {
  int n = other.size();
  for (int i = 0; i < n; ++i) {
    Colour c;
    other.getColour(i, c);
    // setColour ignores indices past this map's size, so a larger source loses its tail while the
    // return is still its full size.
    setColour(i, c);
  }
  return n;
}

// A negative count gives an empty map.
ManagedColourMap::ManagedColourMap(int count) : entries_(count > 0 ? count : 0) {}

void ManagedColourMap::getColour(int index, Colour& out) const {
  if (index < 0 || index >= size()) return;
  const Entry& e = entries_[index];
  out.r = e.r, out.g = e.g, out.b = e.b;
}

// The same search as ColourMap::lookup, but it reads entries_ directly rather than calling
// getColour per entry.
int ManagedColourMap::lookup(const Colour& c) const {
  int best = 0, bestDist = 0, n = size();
  for (int i = 0; i < n; ++i) {
    const Entry& e = entries_[i];
    int dr = c.r - e.r, dg = c.g - e.g, db = c.b - e.b;
    int d = dr * dr + dg * dg + db * db;
    if (i == 0 || d < bestDist) best = i, bestDist = d;
  }
  return best;
}

void ManagedColourMap::setColour(int index, const Colour& c) {
  if (index < 0 || index >= size()) return;
  entries_[index] = Entry{c.r, c.g, c.b};
}

}  // namespace rfb
