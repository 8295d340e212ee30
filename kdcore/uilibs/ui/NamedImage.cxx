/*
 * Caches named images per name, several sizes of one name side by side in a multimap.
 * findNamedImage returns a match or loads and keeps a new image, failures included; getNamedImage
 * tries a dark-background variant first.
 */
#include <ui/NamedImage.h>

#include <kdutil/PngFile.h>
#include <plat/DString.h>
#include <plat/LogSrc.h>
#include <plat/getColor.h>

#include <map>
#include <string>

namespace ui {

namespace {

plat::LogSrc vlog("NamedImageWin");

std::multimap<std::string, NamedImagePtr>& cache() {
  static std::multimap<std::string, NamedImagePtr> images;
  return images;
}

}  // namespace

NamedImageWin::NamedImageWin(const char* name, rfb::Point size, bool logErrors)
    : naturalSize_(size == rfb::Point(0, 0)) {
  // No name leaves the buffer without a format or size: an empty image.
  if (!name || !*name) return;
  try {
    kdutil::NamedImageLoader loader(name, size, true);
    rfb::Point s = loader.getSize();
    setPfAndSize(loader.getPf(), s.x, s.y);
    loader.load(*this, rfb::Point(0, 0));
  } catch (kdutil::NamedImageBadSize& e) {
    vlog.error("[%s] %s", e.typeName(), e.str());
  } catch (plat::Exception& e) {
    if (logErrors) vlog.debug("[%s] %s", e.typeName(), e.str());
  }
}

NamedImagePtr findNamedImage(const char* name, rfb::Point size, bool logErrors) {
  const std::string key = name ? name : "";
  auto range = cache().equal_range(key);
  for (auto it = range.first; it != range.second; ++it) {
    NamedImageWin& image = *it->second;
    // Example: after a 32 x 32 request for a name, a 0 x 0 request does not match it and loads
    // again; an empty image matches any later 0 x 0 request.
    bool match = size == rfb::Point(0, 0) ? image.naturalSize() || image.getRect().isEmpty()
                                          : image.width() == size.x && image.height() == size.y;
    if (match) return it->second;
  }
  NamedImagePtr made(new NamedImageWin(name, size, logErrors));
  cache().emplace(key, made);
  return made;
}

NamedImagePtr getNamedImage(const char* name, rfb::Point size) {
  if (plat::isDarkMode() && name) {
    NamedImagePtr dark = findNamedImage(plat::DString("%s_darkbg", name).c_str(), size, false);
    // A missing variant is cached empty too, so later calls fall back without loading again.
    if (!dark->getRect().isEmpty()) return dark;
  }
  return findNamedImage(name, size, true);
}

}  // namespace ui
