// Automation command lines, from a client: whatever the bytes, a command never crashes and its
// reply is one body of lines and the terminator, with no empty line inside the body.

#include <mui/MuControls.h>
#include <mui/MuDialog.h>
#include <mui/MuHeadless.h>
#include <mui/MuLayout.h>
#include <mui/MuList.h>
#include <mui/MuiComms.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct Toolkit {
  Toolkit() {
    auto* main = mui::MuLayout::create(dialog.get(), "main", mui::MuLayout::kVertical);
    mui::MuButton::create(main, "ok", "OK", mui::MuButton::kNormal, 0, 0);
    mui::MuCheck::create(main, "check", "Check", mui::MuCheck::kCheckBox, nullptr, nullptr);
    mui::MuEdit::create(main, "edit", "Edit", 0, 0);
    auto* list = mui::MuList::create(main, "list", 0, nullptr);
    list->addColumn(1, mui::MuList::kTextColumn, "One", -1);
    list->insertRowWithTexts(-1, {"a"});
    menu->menu().insert("&Open");
    dialog->show(true);
  }
  mui::MuiHeadless headless;
  std::unique_ptr<mui::MuDialog> dialog{
      mui::MuDialog::create("fuzz", "Fuzz", {300, 200}, 0, nullptr, 0)};
  std::unique_ptr<mui::MuPopupMenu> menu{mui::MuPopupMenu::create("ctx", 0)};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Toolkit* toolkit = new Toolkit;
  (void)toolkit;
  const char* bytes = reinterpret_cast<const char*>(data);
  // One line as the connection hands it over: up to LF, CRs dropped, no NUL.
  std::string line(bytes, size ? strnlen(bytes, size) : 0);
  line = line.substr(0, line.find('\n'));
  std::erase(line, '\r');
  plat::DString reply = mui::runAutomationCommand(mui::Mui::instance(), line.c_str());
  std::string text(reply.c_str() ? reply.c_str() : "");
  if (text.size() < 1 || text.back() != '\n') abort();
  text.pop_back();
  // A body is "\n" or lines none of which is empty.
  if (text != "\n" && text.find("\n\n") != std::string::npos) abort();
  if (!text.empty() && text.back() != '\n') abort();
  return 0;
}
