// The demo dialog with one of every simple control, and what automation does with it: the same
// commands and replies hold on the headless back-end and on a display (driven there by the
// Python client over the channel). Sizes differ between back-ends, so the replies hold no
// places: a state is checked by its "value" line.
#pragma once

#include <mui/MuContainers.h>
#include <mui/MuControls.h>
#include <mui/MuDialog.h>
#include <mui/MuLayout.h>

#include <memory>
#include <string>
#include <vector>

namespace mui::test {

struct Demo {
  Demo() {
    dialog.reset(MuDialog::create("demo", "Nimbrel", {460, 520}, MuDialog::kFixedSize, nullptr, 0));
    auto* main = MuLayout::create(dialog.get(), "main", MuLayout::kVertical);
    MuStatic::create(main, "title", "Allow this technician?", MuStatic::kHeading);
    auto* options = MuFrame::create(main, "options", "Options & access", MuFrame::kTitled);
    auto* inner = MuLayout::create(options, "inner", MuLayout::kVertical);
    remember = MuCheck::create(inner, "remember", "&Remember my choice", MuCheck::kCheckBox,
                               nullptr, nullptr);
    view = MuCheck::create(inner, "view", "&View only", MuCheck::kRadio, nullptr, nullptr);
    control = MuCheck::create(inner, "control", "&Full control", MuCheck::kRadio, view, nullptr);
    access = MuChoice::create(inner, "access", "Access", 0);
    access->addItem(10, "Screen");
    access->addItem(20, "Files \"and\" screen");
    access->addItem(30, "Everything");
    name = MuEdit::create(main, "name", "Name", MuEdit::kText, 0);
    minutes = MuEdit::create(main, "minutes", "Minutes", MuEdit::kText, 0);
    minutes->setFilter(&numeric);
    notes = MuEdit::create(main, "notes", "Notes", MuEdit::kMultiline, 0);
    auto* row = MuLayout::create(main, "row", MuLayout::kHorizontal);
    logo = MuImage::create(row, "logo", "logo", {32, 32});
    volume = MuSlider::create(row, "volume", 0);
    volume->setRange(0, 10);
    volume->setValue(3);
    MuLine::create(main, "rule", true, 1, 2);
    auto* buttons = MuLayout::create(main, "buttons", MuLayout::kHorizontal);
    admin = MuButton::create(buttons, "admin", "As a&dministrator", MuButton::kNormal, 0, 0);
    admin->setShield(true);
    allow = MuButton::create(buttons, "allow", "&Allow", MuButton::kNormal, 0, 0);
    deny = MuButton::create(buttons, "deny", "&Deny", MuButton::kNormal, 0, 0);
    dialog->setButton(0, allow);
    dialog->setButton(1, deny);
  }

  // A command line, the reply it gets, and, for a "state" command, only its "value" line.
  struct Step {
    std::string line, reply;
  };
  static const std::vector<Step>& steps() {
    static const std::vector<Step> all = {
        {"dialogs", "demo\n"},
        {"listitems demo.main.options.inner.access",
         "10:Screen\n20:Files &quot;and&quot; screen\n30:Everything\n"},
        {"click demo.main.options.inner.remember 1", "1\n"},
        {"click demo.main.options.inner.control 1", "1\n"},
        {"click demo.main.options.inner.view 1", "1\n"},
        {"state demo.main.options.inner.control", "value 0"},
        {"select demo.main.options.inner.access 20", "1\n"},
        {"state demo.main.options.inner.access", "value 20"},
        {"settext demo.main.name Zoë \"Z\"", "1\n"},
        {"state demo.main.name", "value Zoë &quot;Z&quot;"},
        {"click demo.main.row.volume 9", "1\n"},
        {"state demo.main.row.volume", "value 9"},
        {"click demo.main.buttons.allow", "1\n"},
        {"checklayout demo", "\n"},
        {"close demo", "1\n"},
        {"state demo", "shown 0"},
    };
    return all;
  }

  // The reply's body as the step wants it: whole, for "state" its line that starts with the
  // same word, for "dialogs" without the keys.
  static bool matches(const Step& step, const std::string& body) {
    if (step.line.rfind("dialogs", 0) == 0) {
      std::string names;
      for (size_t at = 0; at < body.size();) {
        size_t end = body.find('\n', at), space = body.find(' ', at);
        if (end == std::string::npos || space > end) return false;
        names += body.substr(space + 1, end - space);
        at = end + 1;
      }
      return names == step.reply;
    }
    if (step.line.rfind("state ", 0) != 0) return body == step.reply;
    const std::string key = step.reply.substr(0, step.reply.find(' ') + 1);
    for (size_t at = 0; at < body.size();) {
      size_t end = body.find('\n', at);
      if (end == std::string::npos) end = body.size();
      if (body.compare(at, key.size(), key) == 0) return body.substr(at, end - at) == step.reply;
      at = end + 1;
    }
    return false;
  }

  MuEdit::NumericFilter numeric{0, 120};
  std::unique_ptr<MuDialog> dialog;
  MuCheck *remember, *view, *control;
  MuChoice* access;
  MuEdit *name, *minutes, *notes;
  MuImage* logo;
  MuSlider* volume;
  MuButton *admin, *allow, *deny;
};

}  // namespace mui::test
