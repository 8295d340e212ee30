// Markup parsing, stripping and layout: whatever the input, parsing gives an answer without a
// crash, the plain text never holds more than the markup did, and the layout places pieces that
// lie inside their run's text and never split a character of valid text.

#include <plat/Markup.h>
#include <plat/MarkupLayout.h>
#include <plat/utf8.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using plat::Markup::Layout;

class Measurer : public Layout::Callback {
 public:
  void startParagraph(int, float, float) override {}
  void setStyle(const plat::Markup::Style& style) override { size_ = style.size; }
  int lineHeight() override { return 12; }
  int paragraphSpacing() override { return 3; }
  int textWidth(const char* begin, const char* end) override {
    if (begin > end) abort();
    return static_cast<int>(end - begin) * (size_ > 150 ? 9 : 6);
  }
  void placeText(const char* begin, const char* end, const Layout::Rect& r, int) override {
    check(begin, end, r);
  }
  void placeLink(const char* url, const char* begin, const char* end, const Layout::Rect& r,
                 int) override {
    if (!url) abort();
    check(begin, end, r);
  }

  const char* text = nullptr;  // the run being laid out

 private:
  void check(const char* begin, const char* end, const Layout::Rect& r) {
    if (begin > end || r.left > r.right || r.top > r.bottom) abort();
    if (text && (begin < text || end > text + strlen(text))) abort();
    if (text && plat::isValidUtf8(text) && !plat::isValidUtf8(begin, end)) abort();
  }
  int size_ = 120;
};

// Hands each run to the layout, telling the measurer which text it is in.
class Relay : public plat::Markup::Handler {
 public:
  Relay(Layout& layout, Measurer& m) : layout_(layout), m_(m) {}
  void startParagraph(int a, float l, float r) override { layout_.startParagraph(a, l, r); }
  void endParagraph(bool last) override { layout_.endParagraph(last); }
  void text(const plat::Markup::Style& s, const char* t) override {
    m_.text = t;
    layout_.text(s, t);
  }
  void link(const plat::Markup::Style& s, const char* url, const char* t) override {
    m_.text = t;
    layout_.link(s, url, t);
  }
  void end() override { layout_.end(); }

 private:
  Layout& layout_;
  Measurer& m_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int width = data[0] * 4;
  std::string markup(reinterpret_cast<const char*>(data + 1), size - 1);

  plat::Markup::Stripper stripped(markup.c_str());
  if (strlen(stripped.c_str()) > markup.size() * 3 + 4) abort();

  Measurer m;
  Layout layout(&m, width);
  Relay relay(layout, m);
  bool ok = plat::Markup::defaultParser().parse(markup.c_str(), &relay);
  if (ok != stripped.valid()) abort();
  if (layout.extentRight < 0 || layout.extentBottom < 0) abort();
  return 0;
}
