/*
 * Holds the installed message font behind a mutex and derives fonts by copying one and overriding
 * its height or weight where nonzero.
 */
#include <plat/Font.h>

#include <mutex>

namespace plat {

namespace {

std::mutex lock;
Font installed;

}  // namespace

void Font::create(const Font& from, int h, int w) {
  Font made = from;
  if (h) made.height = h;
  if (w) made.weight = w;
  *this = made;
}

void Font::createMessageFont(int h, int w) {
  create(messageFont(), h, w);
}

void Font::setMessageFont(const Font& font) {
  std::lock_guard<std::mutex> l(lock);
  installed = font;
}

Font Font::messageFont() {
  std::lock_guard<std::mutex> l(lock);
  // An empty installed font yields the default family and height.
  return installed.isNull() ? Font(kDefaultFamily, kDefaultHeight) : installed;
}

}  // namespace plat
