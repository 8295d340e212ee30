// Palettes of colour-map pixel formats: entries of 8-bit r, g, b.
#pragma once

#include <rfb/PixelFormat.h>

#include <vector>

namespace rfb {

class ColourMap {
 public:
  virtual ~ColourMap() = default;
  // Copies r, g, b of the entry into out (its alpha untouched); a bad index leaves out as it is.
  virtual void getColour(int index, Colour& out) const = 0;
  virtual int size() const = 0;
  // The entry nearest to the colour (squared distance; ties to the lowest index); 0 when empty.
  virtual int lookup(const Colour& c) const;
  virtual bool isOrthogonal() const { return false; }
};

class ColourMapRW : public ColourMap {
 public:
  // A bad index is ignored.
  virtual void setColour(int index, const Colour& c) = 0;
  // Copies every entry of other that fits; returns other's size.
  int copyFrom(const ColourMap& other);
};

class ManagedColourMap : public ColourMapRW {
 public:
  // count entries, all black.
  explicit ManagedColourMap(int count = 0);

  void getColour(int index, Colour& out) const override;
  int size() const override { return static_cast<int>(entries_.size()); }
  int lookup(const Colour& c) const override;
  void setColour(int index, const Colour& c) override;

 private:
  struct Entry {
    int r = 0, g = 0, b = 0;
  };
  std::vector<Entry> entries_;
};

}  // namespace rfb
