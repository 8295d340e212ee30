#include <ui/SystemNotifier.h>

#include <plat/DString.h>
#include <plat/Markup.h>
#include <plat/utf8.h>

namespace ui {

NotificationTexts notificationTexts(const std::string& text, bool bodyMarkup) {
  plat::Markup::Stripper stripped(text.c_str());
  // Not markup (a raw "<" or "&" from a name, say): shown as it stands rather than dropped.
  const char* plain = stripped.valid() ? stripped.c_str() : text.c_str();
  // The bus carries valid UTF-8 only.
  const plat::String valid = plat::makeValidUtf8(plain);
  const std::string all = valid.c_str();
  NotificationTexts out;
  const size_t lf = all.find('\n');
  out.summary = all.substr(0, lf);
  if (lf != std::string::npos) out.body = all.substr(lf + 1);
  if (bodyMarkup && !out.body.empty()) {
    plat::DString escaped;
    plat::Markup::appendText(escaped, out.body.c_str());
    out.body = escaped.c_str();
  }
  return out;
}

int notificationExpiry(int displayTimeMs) {
  // Short up to 7000 ms; 0 and negative times are long too.
  return static_cast<unsigned>(displayTimeMs) - 1 > 6999u ? 25000 : 7000;
}

}  // namespace ui
