/*
 * Region's set operations are checked against a brute-force oracle: a bitset over a 48 by 48
 * window whose corner is (-8, -8), with one bit per pixel of that window. Random regions built by
 * union are compared bit for bit with the oracle under union, intersection, subtraction,
 * translation, overlap tests, point tests and area. Each result is also checked for the banded box
 * layout. Targeted tests then cover clamping of coordinates to 16 bits, copy, move and swap, raw
 * box setting, rounding out to a grid, the iteration orders of rectangles and tiles, and the
 * printed form.
 */
#include <rfb/Region.h>

#include <plat/DString.h>

#include <gtest/gtest.h>

#include <bitset>
#include <random>
#include <vector>

using rfb::Point;
using rfb::Rect;
using rfb::Region;

namespace {

// Brute-force oracle: a bitmap over a small window of the plane.
constexpr int W = 48, H = 48, OX = -8, OY = -8;
using Bits = std::bitset<W * H>;

// Clips the rectangle to the window and sets one bit per pixel at index (y - OY) * W + x - OX, so
// (-8, -8) is bit 0 and (0, 0) is bit 8 * 48 + 8 = 392. An empty or inverted rectangle runs no
// loop iteration and gives no bits.
Bits bitsOf(const Rect& r) {
  Bits b;
  for (int y = std::max(r.y1, OY); y < std::min(r.y2, OY + H); ++y)
    for (int x = std::max(r.x1, OX); x < std::min(r.x2, OX + W); ++x)
      b.set((y - OY) * W + x - OX);
  return b;
}

// The region's pixels are the union of its boxes, so OR-ing each box's bits gives the oracle for
// the whole region.
Bits bitsOf(const Region& r) {
  Bits b;
  for (const rfb::RgnRect& box : r.boxes())
    b |= bitsOf(rfb::toRect(box));
  return b;
}

// Moves every set bit by d in window coordinates and drops bits that land outside. x and y are
// checked separately, so a bit at x = 47 shifted by +1 is lost instead of wrapping into the next
// row.
Bits shifted(const Bits& b, Point d) {
  Bits out;
  for (int i = 0; i < W * H; ++i) {
    if (!b[i]) continue;
    int x = i % W + d.x, y = i / W + d.y;
    if (x >= 0 && x < W && y >= 0 && y < H) out.set(y * W + x);
  }
  return out;
}

// Banded, non-overlapping, matching extents.
void expectWellFormed(const Region& r) {
  auto boxes = r.boxes();
  if (r.isEmpty()) {
    EXPECT_EQ(boxes.size(), 0u);
    return;
  }
  Rect ext;
  // Only neighbouring boxes are compared. A box in the same band as the one before must share its
  // bottom edge and start at or after its right edge. A box in a new band must start at or below
  // the previous band's bottom.
  for (size_t i = 0; i < boxes.size(); ++i) {
    Rect b = rfb::toRect(boxes[i]);
    // Every stored box must be non-empty, and the bounding box of all boxes must equal the
    // region's stored extents.
    ASSERT_FALSE(b.isEmpty());
    ext = i == 0 ? b
                 : Rect(std::min(ext.x1, b.x1), std::min(ext.y1, b.y1), std::max(ext.x2, b.x2),
                        std::max(ext.y2, b.y2));
    if (i > 0) {
      const auto& p = boxes[i - 1];
      if (p.y1 == boxes[i].y1) {
        EXPECT_EQ(p.y2, boxes[i].y2);
        EXPECT_LE(p.x2, boxes[i].x1);
      } else {
        EXPECT_LE(p.y2, boxes[i].y1);
      }
    }
  }
  EXPECT_EQ(r.extents(), ext);
}

// Corners run from -8 to 20 and sizes from -3 to 20, so a far edge is at most 40, the window's
// right and bottom edge: every rectangle lies inside the window and the oracle sees all of it.
// Sizes of -3 to 0 give empty rectangles, which the region must ignore.
Rect randomRect(std::mt19937& rng) {
  std::uniform_int_distribution<int> c(OX, OX + W - 20), s(-3, 20);
  int x = c(rng), y = c(rng);
  return Rect(x, y, x + s(rng), y + s(rng));
}

}  // namespace

TEST(Region, RandomAlgebraAgainstBitmap) {
  // A fixed seed makes every round reproducible.
  std::mt19937 rng(12345);
  for (int round = 0; round < 300; ++round) {
    Region a, b;
    Bits ea, eb;
    // n can be 0, so some rounds run every operation on two empty regions.
    int n = rng() % 8;
    for (int i = 0; i < n; ++i) {
      Rect r = randomRect(rng);
      a.unite(r);
      ea |= bitsOf(r);
      Rect q = randomRect(rng);
      // a grows through unite(Rect) and b through unite(Region), so both overloads are exercised.
      b.unite(Region(q));
      eb |= bitsOf(q);
    }
    ASSERT_EQ(bitsOf(a), ea);
    expectWellFormed(a);
    EXPECT_EQ(bitsOf(a.united(b)), ea | eb);
    EXPECT_EQ(bitsOf(a.intersected(b)), ea & eb);
    EXPECT_EQ(bitsOf(a.subtracted(b)), ea & ~eb);
    EXPECT_EQ(a.intersects(b), (ea & eb).any());
    expectWellFormed(a.subtracted(b));
    // d runs from -10 to 10 on each axis; a box at x 35..40 moved by +10 lands partly outside the
    // window, which the mask below accounts for.
    Point d(static_cast<int>(rng() % 21) - 10, static_cast<int>(rng() % 21) - 10);
    Region t = a.translated(d);
    expectWellFormed(t);
    // Boxes moved out of the window are lost from both sides; those moved in must match.
    EXPECT_EQ(bitsOf(t) & shifted(bitsOf(Rect(OX, OY, OX + W, OY + H)), d), shifted(ea, d));
    Rect probe = randomRect(rng);
    Bits p = bitsOf(probe), in = ea & p;
    // Outside is expected for an empty probe or one with no covered pixel, Inside when every probe
    // pixel is covered, and Partly otherwise.
    Region::Overlap o = a.test(probe);
    if (probe.isEmpty() || in.none())
      EXPECT_EQ(o, Region::Outside);
    else if (in == p)
      EXPECT_EQ(o, Region::Inside);
    else
      EXPECT_EQ(o, Region::Partly);
    Point pt(OX + static_cast<int>(rng() % W), OY + static_cast<int>(rng() % H));
    EXPECT_EQ(a.contains(pt), ea[(pt.y - OY) * W + pt.x - OX]);
    // Clipping to the window first makes area() count the same pixels as the bitset.
    EXPECT_EQ(a.intersected(Region(Rect(OX, OY, OX + W, OY + H))).area(),
              static_cast<int64_t>(ea.count()));
    // In-place forms equal the copying forms.
    Region c = a;
    // subtract, unite and intersect return the region itself, so they chain; (a - b) united with b
    // equals a united with b, which gives the copying form to compare against.
    c.subtract(b).unite(b).intersect(Rect(0, 0, 20, 20));
    EXPECT_EQ(c, a.united(b).intersected(Region(Rect(0, 0, 20, 20))));
  }
}

// Coordinates are clamped into the signed 16-bit range -32768 to 32767, so Rect(40000, 0, 50000,
// 10) becomes zero wide and therefore empty.
TEST(Region, ClampsTo16Bits) {
  Region r(Rect(40000, 0, 50000, 10));
  EXPECT_TRUE(r.isEmpty());  // both x clamp to 32767
  Region wide(Rect(-100000, 5, 100000, 6));
  EXPECT_EQ(wide.extents(), Rect(-32768, 5, 32767, 6));
  EXPECT_TRUE(Region(Rect(5, 5, 5, 9)).isEmpty());
  // toRgnRect clamps each field on its own: x1 becomes 32767 and y1 becomes -32768, while x2 and
  // y2 keep 1 and 2.
  rfb::RgnRect b = rfb::toRgnRect(Rect(40000, -40000, 1, 2));
  EXPECT_EQ(b.x1, 32767);
  EXPECT_EQ(b.y1, -32768);

  // Translation clips at the 16-bit edge rather than wrapping.
  Region edge(Rect(32000, 0, 32700, 10));
  // 32000 + 500 = 32500 stays, while 32700 + 500 = 33200 is clipped to 32767.
  edge.translate(Point(500, 0));
  EXPECT_EQ(edge.extents(), Rect(32500, 0, 32767, 10));
  Region gone(Rect(0, 0, 10, 10));
  // A shift far beyond the 16-bit range empties the region instead of wrapping it back into range.
  gone.translate(Point(2000000000, 0));
  EXPECT_TRUE(gone.isEmpty());
  // 65536 + 5 truncated to 16 bits would be 5, inside the box, so this checks that the point is
  // not narrowed before the test.
  EXPECT_FALSE(Region(Rect(0, 0, 10, 10)).contains(Point(65536 + 5, 5)));
}

// A moved-from region is left empty, whether moved by the constructor or by moveAssign. swap
// exchanges contents, and reset with a zero-width box gives an empty region with no rects.
TEST(Region, CopyMoveSwapAndReset) {
  Region a(Rect(0, 0, 10, 10));
  a.unite(Rect(20, 20, 30, 30));
  Region b = a;
  EXPECT_EQ(a, b);
  Region c = std::move(b);
  EXPECT_TRUE(b.isEmpty());
  EXPECT_EQ(c, a);
  Region d(Rect(1, 1, 2, 2));
  d.swap(c);
  EXPECT_EQ(d, a);
  EXPECT_EQ(c, Region(Rect(1, 1, 2, 2)));
  c.moveAssign(d);
  EXPECT_TRUE(d.isEmpty());
  EXPECT_EQ(c.numRects(), 2);
  c.reset(rfb::RgnRect{3, 3, 3, 9});
  EXPECT_TRUE(c.isEmpty());
  EXPECT_EQ(c.numRects(), 0);
  c.reset(Rect(3, 3, 4, 9));
  EXPECT_EQ(c.numRects(), 1);
  const Region& same = a;
  // Assigning the region to itself through a const reference must keep both boxes.
  a = same;  // self-assignment keeps the region
  EXPECT_EQ(a.numRects(), 2);
}

// setExtentsAndBoxes takes the extents and boxes as given. The three boxes have areas 10 * 5, 10 *
// 5 and 30 * 3, 190 in all. A count of 0 empties the region, and a later count reuses the same
// array.
TEST(Region, SetExtentsAndBoxesAndFromRects) {
  rfb::RgnRect boxes[] = {{0, 0, 10, 5}, {20, 0, 30, 5}, {0, 5, 30, 8}};
  Region r;
  r.setExtentsAndBoxes(rfb::RgnRect{0, 0, 30, 8}, 3, boxes);
  EXPECT_EQ(r.numRects(), 3);
  EXPECT_EQ(r.area(), 50 + 50 + 90);
  r.setExtentsAndBoxes(rfb::RgnRect{0, 0, 30, 8}, 0, boxes);
  EXPECT_TRUE(r.isEmpty());
  r.setExtentsAndBoxes(rfb::RgnRect{0, 0, 30, 8}, 2, boxes);  // reuses the kept data
  EXPECT_EQ(r.numRects(), 2);
  r.unite(Rect(100, 100, 101, 101));
  EXPECT_EQ(r.numRects(), 3);
  // With a count of one the region equals the given extents, Rect(1, 2, 3, 4), not the first box.
  r.setExtentsAndBoxes(rfb::RgnRect{1, 2, 3, 4}, 1, boxes);
  EXPECT_EQ(r, Region(Rect(1, 2, 3, 4)));

  std::vector<Rect> rects;
  std::mt19937 rng(7);
  Bits expect;
  for (int i = 0; i < 37; ++i) {
    rects.push_back(randomRect(rng));
    expect |= bitsOf(rects.back());
  }
  // fromRects unites a list of 37 random rectangles, some of them empty, and an empty list gives
  // an empty region. addRects adds the same list on top of what the region already holds.
  Region built = Region::fromRects(rects);
  EXPECT_EQ(bitsOf(built), expect);
  EXPECT_TRUE(Region::fromRects({}).isEmpty());
  Region added(Rect(-8, -8, -7, -7));
  added.addRects(rects);
  expect |= bitsOf(Rect(-8, -8, -7, -7));
  EXPECT_EQ(bitsOf(added), expect);
}

// roundToGrid widens each box outward to grid lines one step apart that pass through origin. For
// Rect(17, 3, 18, 40) on a 16 grid at origin (0, 0), x 17 falls to 16 and 18 rises to 32, while y
// 3 falls to 0 and 40 rises to 48. With origin x -4 the lines sit at 12 and 28. Negative edges
// round toward minus infinity (-20 to -32, -17 to -16), aligned edges stay put, and 32767 cannot
// rise to 32768, so it stays clamped.
TEST(Region, RoundToGrid) {
  struct Case {
    Rect in;
    Point origin;
    Rect out;
  } cases[] = {
      {Rect(17, 3, 18, 40), Point(0, 0), Rect(16, 0, 32, 48)},
      {Rect(17, 3, 18, 40), Point(-4, 0), Rect(12, 0, 28, 48)},
      {Rect(-20, 0, -17, 1), Point(0, 0), Rect(-32, 0, -16, 16)},
      {Rect(16, 16, 32, 32), Point(0, 0), Rect(16, 16, 32, 32)},
      {Rect(32760, 0, 32767, 1), Point(0, 0), Rect(32752, 0, 32767, 16)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Region(c.in).roundToGrid(Point(16, 16), c.origin), Region(c.out));
  EXPECT_TRUE(Region().roundToGrid(Point(16, 16), Point()).isEmpty());

  // Every box of a random region rounds out to whole cells that cover it.
  std::mt19937 rng(99);
  for (int round = 0; round < 100; ++round) {
    Region r;
    for (int i = 0; i < 6; ++i)
      r.unite(randomRect(rng));
    // origin runs from -4 to 4. C++ % keeps the sign of the dividend, so ((v % n) + n) % n is used
    // to get 0 for aligned edges on either side of origin.
    Point origin(static_cast<int>(rng() % 9) - 4, static_cast<int>(rng() % 9) - 4);
    Region g = r.roundToGrid(Point(8, 4), origin);
    // The rounded region must cover the original, so nothing is left after subtracting it.
    EXPECT_TRUE(r.subtracted(g).isEmpty());
    for (const rfb::RgnRect& b : g.boxes()) {
      for (int x : {b.x1, b.x2})
        EXPECT_EQ(((x - origin.x) % 8 + 8) % 8, 0);
      for (int y : {b.y1, b.y2})
        EXPECT_EQ(((y - origin.y) % 4 + 4) % 4, 0);
    }
  }
}

// The stored boxes are, in order, the two boxes of band y 0..10, the two of band 20..30, and the
// single box at y 40. As the expectations trace it, (0, 0) gives stored order and (0, -1) and (-1,
// 0) give the full reverse. (1, -1) takes bands bottom to top with boxes left to right, and (-1,
// 1) takes bands top to bottom with boxes right to left.
TEST(Region, RectIteratorOrder) {
  // Two bands of two boxes and one band of one.
  Region r(Rect(0, 0, 10, 10));
  r.unite(Rect(20, 0, 30, 10)).unite(Rect(0, 20, 10, 30)).unite(Rect(20, 20, 30, 30));
  r.unite(Rect(5, 40, 6, 41));
  auto order = [&](Point dir) {
    std::vector<Rect> out;
    for (Region::RectIterator it(r, dir); !it.done(); it.next())
      out.push_back(it.rect());
    return out;
  };
  std::vector<Rect> stored;
  for (const auto& b : r.boxes())
    stored.push_back(rfb::toRect(b));
  EXPECT_EQ(order(Point(0, 0)), stored);
  std::vector<Rect> reversed(stored.rbegin(), stored.rend());
  EXPECT_EQ(order(Point(0, -1)), reversed);
  EXPECT_EQ(order(Point(-1, 0)), reversed);
  EXPECT_EQ(order(Point(1, -1)),
            (std::vector<Rect>{stored[4], stored[2], stored[3], stored[0], stored[1]}));
  EXPECT_EQ(order(Point(-1, 1)),
            (std::vector<Rect>{stored[1], stored[0], stored[3], stored[2], stored[4]}));
  EXPECT_TRUE(order(Point()).size() == 5);
  EXPECT_TRUE(Region::RectIterator(Region(), Point()).done());
  Region one(Rect(1, 2, 3, 4));
  // A single box comes out once in any direction, after which done() is true.
  Region::RectIterator it(one, Point(-1, -1));
  ASSERT_FALSE(it.done());
  EXPECT_EQ(it.rect(), Rect(1, 2, 3, 4));
  it.next();
  EXPECT_TRUE(it.done());
}

// With a limit of 4096 and a step of 16, a 1000-wide box gets tiles 16 high and 4096 / 16 = 256
// wide. That gives columns at 0, 256, 512 and 768 (the last 232 wide) and rows at 0, 16 and 32
// (the last 8 high), 12 tiles in all. A 100-wide box gets full-width tiles 32 high, keeping 100 *
// 32 = 3200 within 4096, at rows 0, 32, 64 and 96.
TEST(Region, TileIterator) {
  auto tiles = [](const Region& r) {
    std::vector<Rect> out;
    for (Region::TileIterator it(r, 4096, 16); !it.done(); it.next())
      out.push_back(it.tile());
    return out;
  };
  std::vector<Rect> t = tiles(Region(Rect(0, 0, 1000, 40)));
  ASSERT_EQ(t.size(), 4u * 3u);
  EXPECT_EQ(t[0], Rect(0, 0, 256, 16));
  EXPECT_EQ(t[3], Rect(768, 0, 1000, 16));
  EXPECT_EQ(t[11], Rect(768, 32, 1000, 40));
  t = tiles(Region(Rect(0, 0, 100, 100)));
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0], Rect(0, 0, 100, 32));
  EXPECT_EQ(t[3], Rect(0, 96, 100, 100));
  // A box smaller than a tile comes back as a single tile.
  EXPECT_EQ(tiles(Region(Rect(3, 3, 11, 11))), std::vector<Rect>{Rect(3, 3, 11, 11)});
  EXPECT_TRUE(tiles(Region()).empty());
  // Tiles of several boxes cover each box exactly.
  Region r(Rect(0, 0, 300, 20));
  r.unite(Rect(0, 50, 70, 300));
  int64_t area = 0;
  for (const Rect& x : tiles(r))
    area += x.area();
  // The tile areas summed over both boxes must equal the region's area.
  EXPECT_EQ(area, r.area());
}

// print writes a header with the rect count padded to three places and the extents, then one
// indented line per box. An empty region prints extents 0,0 to 0,0.
TEST(Region, Print) {
  plat::DString s;
  Region().print(s);
  EXPECT_STREQ(s.c_str(), "num rects   0 extents 0,0 to 0,0\n");
  plat::DString two;
  Region r(Rect(0, 0, 1, 1));
  r.unite(Rect(5, 0, 6, 1));
  r.print(two);
  EXPECT_STREQ(two.c_str(),
               "num rects   2 extents 0,0 to 6,1\n    rect 0,0 to 1,1\n    rect 5,0 to 6,1\n");
}
