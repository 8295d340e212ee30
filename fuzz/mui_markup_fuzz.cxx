// Markup given to a text element, from anywhere: whatever the bytes, setting, measuring and
// dumping it is safe. And outside text that goes in through plat::Markup::appendText never
// changes the markup's structure: it parses, carries no link, and shows exactly as written.

#include <mui/MuDialog.h>
#include <mui/MuHeadless.h>
#include <mui/MuText.h>

#include <plat/Markup.h>
#include <plat/utf8.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct Toolkit {
  mui::MuiHeadless headless;
  std::unique_ptr<mui::MuDialog> dialog{
      mui::MuDialog::create("fuzz", "Fuzz", {300, 200}, 0, nullptr, 0)};
  mui::MuText* text = mui::MuText::create(dialog.get(), "text", nullptr, nullptr, 0);
};

bool printable(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20) return false;
  return plat::isValidUtf8(s.data(), s.data() + s.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Toolkit* toolkit = new Toolkit;
  mui::MuText* text = toolkit->text;
  const char* bytes = reinterpret_cast<const char*>(data);
  const std::string input(bytes, size ? strnlen(bytes, size) : 0);

  text->setMarkup(input.c_str());
  text->getHeightForWidth(120);
  text->getWidth(-1);
  text->dumpState();

  plat::DString escaped;
  plat::Markup::appendText(escaped, input.c_str());
  const char* markup = escaped.c_str() ? escaped.c_str() : "";
  text->setMarkup(markup);
  if (!text->links().empty()) abort();
  plat::Markup::Stripper plain(markup);
  if (!plain.valid()) abort();
  if (printable(input) && input != plain.c_str()) abort();
  return 0;
}
