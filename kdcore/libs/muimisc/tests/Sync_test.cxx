// Controls bound to parameters, option sections and the progress bar, on the headless toolkit.
#include <muimisc/ConfigSection.h>
#include <muimisc/ProgressBar.h>
#include <muimisc/Sync.h>

#include <crypto/ObfPasswd.h>
#include <mui/MuContainers.h>
#include <mui/MuControls.h>
#include <mui/MuHeadless.h>
#include <mui/MuHeadlessPeer.h>
#include <mui/MuLayout.h>
#include <plat/Configuration.h>
#include <plat/Exception.h>

#include <gtest/gtest.h>

#include <memory>

namespace muimisc {
namespace {

// The dialog writes at 20; anything set at the policy's 30 is above it and locks the bound
// control.
constexpr int kDialog = 20, kPolicy = 30;

class SyncTest : public ::testing::Test {
 protected:
  // The factory must be in place before a test makes a bar or panel. The root uses main as its
  // layout, so controls made without a parent go into main.
  SyncTest() {
    installHeadlessProgressBar(true);
    root = std::make_unique<ConfigSection>(&config, kDialog, main);
  }
  ~SyncTest() override {
    // The root is deleted first, as ConfigSection.h requires before the dialog goes, and before
    // the factory is cleared.
    root.reset();
    installHeadlessProgressBar(false);
  }

  // Declared first, so the headless toolkit is built before the dialog and destroyed after it.
  mui::MuiHeadless toolkit;
  std::unique_ptr<mui::MuDialog> dialog{
      mui::MuDialog::create("options", "Options", {400, 300}, 0, nullptr, 0)};
  mui::MuLayout* main = mui::MuLayout::create(dialog.get(), "main", mui::MuLayout::kVertical);
  plat::Configuration config{"muimisc_test"};
  // A's description is the tooltip that SyncCheckParamTip picks up.
  plat::StringParameter a{"A", "First of a pair", "1", false, &config};
  plat::StringParameter b{"B", "", "1", false, &config};
  plat::IntParameter mode{"Mode", "", 2, false, &config};
  plat::IntParameter otherMode{"OtherMode", "", 2, false, &config};
  plat::BinaryParameter password{"Password", "", {}, false, &config, plat::kSecretAttribute};
  std::unique_ptr<ConfigSection> root;
};

TEST_F(SyncTest, CheckBoxOverSeveralParameters) {
  // A null parent puts the box in the root's layout, and the id is the parameter name, hence
  // "main.A".
  SyncCheck sync(root.get(), "A", "Use A", nullptr, nullptr);
  sync.addParameter("B");
  mui::MuCheck* box = sync.check();
  EXPECT_STREQ(box->getPath().c_str(), "main.A");

  struct Case {
    const char* a;
    const char* b;
    bool indeterminate, ticked;
  } cases[] = {{"1", "1", false, true},
               {"0", "0", false, false},
               {"1", "0", true, false},
               {"yes", "yes", true, false},
               {"1", "yes", true, false}};
  for (const Case& c : cases) {
    config.setParameter("A", c.a, kDialog);
    config.setParameter("B", c.b, kDialog);
    root->load(nullptr);
    EXPECT_EQ(box->isIndeterminate(), c.indeterminate) << c.a << " " << c.b;
    EXPECT_EQ(box->getValue(), c.ticked) << c.a << " " << c.b;
  }
  // Saving while indeterminate writes the off text to both.
  EXPECT_TRUE(root->save(box));
  // The last case left the box indeterminate, so save wrote the off text "0".
  EXPECT_STREQ(a.getValueString().c_str(), "0");
  EXPECT_STREQ(b.getValueString().c_str(), "0");

  sync.setValues("on", "off");
  box->setValue(true);
  EXPECT_TRUE(root->save(box));
  // After setValues, a ticked box writes the new on text into both parameters.
  EXPECT_STREQ(b.getValueString().c_str(), "on");
}

TEST_F(SyncTest, APolicyLocksTheControlUntilItGoes) {
  SyncCheckParamTip sync(root.get(), "A", "Use A", nullptr);
  EXPECT_STREQ(mui::headlessPeer(sync.control())->tooltip().c_str(), "First of a pair");
  // "0" at the policy's priority both locks the box and shows it unticked.
  config.setParameter("A", "0", kPolicy);
  root->load(nullptr);
  EXPECT_TRUE(sync.control()->lockedBit());
  EXPECT_FALSE(sync.check()->getValue());
  EXPECT_TRUE(root->isLocked());
  // What the setting falls back to without the policy's value... and without this dialog's.
  config.setParameter("A", "1", kDialog);
  // The dialog's own value at 20 is excluded, so this "1" comes from an entry below 20.
  EXPECT_EQ(root->valueBelow("A").value_or("none"), "1");
  // With the policy gone, load unlocks the box and shows the dialog's "1".
  a.unset(kPolicy, false);
  root->load(nullptr);
  EXPECT_FALSE(sync.control()->lockedBit());
  EXPECT_TRUE(sync.check()->getValue());
  // A value at the dialog's own priority locks nothing.
  EXPECT_FALSE(root->isLocked());
}

TEST_F(SyncTest, LoadingSkipsTheChangedControl) {
  SyncCheck first(root.get(), "A", "A", nullptr, nullptr);
  SyncCheck second(root.get(), "B", "B", nullptr, nullptr);
  first.check()->setValue(false);
  second.check()->setValue(false);
  // The excluded box keeps its false; the other loads B's default "1".
  root->load(first.control());
  EXPECT_FALSE(first.check()->getValue());
  EXPECT_TRUE(second.check()->getValue());
}

TEST_F(SyncTest, ChoiceOverSeveralParameters) {
  SyncChoice sync(root.get(), "Mode", "Mode", "How", nullptr);
  sync.addParameter("OtherMode");
  for (int v : {1, 2, 3})
    sync.choice()->addItem(v, std::to_string(v).c_str());
  root->load(nullptr);
  // Both parameters default to 2, so the item with value 2 is selected.
  EXPECT_EQ(sync.choice()->getSelection(), 2);
  config.setParameter("OtherMode", "3", kDialog);
  root->load(nullptr);
  // OtherMode now differs, so nothing is selected.
  EXPECT_EQ(sync.choice()->getSelection(), -1);
  sync.choice()->select(1);
  // save writes the selection into both parameters.
  EXPECT_TRUE(sync.save());
  EXPECT_EQ(mode.getInt(), 1);
  EXPECT_EQ(otherMode.getInt(), 1);
}

TEST_F(SyncTest, UnknownParametersThrowExceptFromACheckBoxSave) {
  SyncCheck check(root.get(), "Missing", "Missing", nullptr, nullptr);
  // Loading and lock checks look the name up and throw; saving writes by name and returns false.
  EXPECT_THROW(check.load(), plat::Exception);
  EXPECT_THROW(check.isLocked(), plat::Exception);
  EXPECT_FALSE(check.save());
}

TEST_F(SyncTest, PasswordsAndNumbers) {
  auto* edit = mui::MuEdit::create(main, "password", "Password", mui::MuEdit::kPassword, 0);
  SyncPasswd passwd(root.get(), edit, "Password");
  edit->setText("s3cret");
  // The saved bytes decode back to the typed text, and loading into a cleared field restores it.
  EXPECT_TRUE(passwd.save());
  plat::MBuf<unsigned char> stored;
  password.getValue(stored);
  EXPECT_STREQ(crypto::deobfuscatePasswd(stored).c_str(), "s3cret");
  edit->setText("");
  passwd.load();
  EXPECT_STREQ(edit->getText().c_str(), "s3cret");
  // Not whole blocks: undecodable, an empty field.
  const unsigned char bytes[] = {1, 2, 3};
  plat::MBuf<unsigned char> broken;
  broken.assign(3, bytes);
  password.setValue(broken, kDialog);
  passwd.load();
  EXPECT_STREQ(edit->getText().c_str(), "");

  auto* slider = mui::MuSlider::create(main, "seconds", 0);
  slider->setRange(0, 60);
  // Mode is used here as milliseconds shown in seconds, with divisor 1000.
  SyncNumber number(root.get(), slider, "Mode", 1000);
  config.setParameter("Mode", "15000", kDialog);
  number.load();
  EXPECT_EQ(slider->getValue(), 15);
  config.setParameter("Mode", "900000", kDialog);
  number.load();
  EXPECT_EQ(slider->getValue(), 60);  // within the control's range
  slider->setValue(7);
  EXPECT_TRUE(number.save());
  // 7 seconds times 1000.
  EXPECT_EQ(mode.getInt(), 7000);
}

TEST_F(SyncTest, BindingsAndManagersPartInEitherOrder) {
  auto check = std::make_unique<SyncCheck>(root.get(), "A", "A", nullptr, nullptr);
  mui::MuElement* control = check->control();
  // A second binding of the same control replaces the first in the map.
  auto again = std::make_unique<SyncCheck>(root.get(), check->check(), "B");
  // The second binding took over the map entry; destroying the first leaves it there, as ~Sync
  // erases only its own entry.
  EXPECT_EQ(root->find(control), again.get());
  check.reset();
  EXPECT_EQ(root->find(control), again.get());
  root.reset();
  // Deleting the root detached the surviving binding.
  EXPECT_EQ(again->manager(), nullptr);
}

TEST_F(SyncTest, SectionsAsFramesPagesAndLayouts) {
  // A titled section is a frame whose layout bears the same name, which is why "general" appears
  // twice in the path.
  auto* titled = new ConfigSection(root.get(), "general", "General");
  auto* plain = new ConfigSection(titled, "inner", nullptr);
  auto* empty = new ConfigSection(root.get(), "empty", "Empty");
  SyncCheck check(plain, "A", "A", nullptr, nullptr);
  EXPECT_STREQ(check.control()->getPath().c_str(), "main.general.general.inner.A");
  EXPECT_EQ(root->findSection("inner"), plain);
  EXPECT_EQ(root->findSection("empty"), empty);
  // A null name matches no section.
  EXPECT_EQ(root->findSection(nullptr), nullptr);
  EXPECT_STREQ(titled->outer()->typeName(), "frame");
  EXPECT_EQ(plain->outer(), plain->layout());

  root->load(nullptr);
  // The empty section hides itself; the titled one holds a control through its child, so it stays
  // visible.
  EXPECT_FALSE(empty->outer()->isVisible());
  EXPECT_TRUE(titled->outer()->isVisible());
  check.control()->setLocked(true);
  // A locked control in a child section makes the parent report locked.
  EXPECT_TRUE(titled->isLocked());

  auto* row = plain->addIndentedRow(nullptr);
  // The new row holds only the indent, nothing yet added after it.
  EXPECT_EQ(row->getChildCount(), 1);

  delete titled;
  // Deleting a child removes it from the parent's list and deletes its own child, which detaches
  // the binding.
  EXPECT_EQ(root->children().size(), 1u);
  EXPECT_EQ(check.manager(), nullptr);
}

// A root that returns a pager, so its first-level sections become pages.
struct PagedRoot : ConfigSection {
  PagedRoot(plat::Configuration* config, mui::MuPager* pager)
      : ConfigSection(config, kDialog), pager(pager) {}
  mui::MuPager* pageHost() override { return pager; }
  mui::MuPager* pager;
};

TEST_F(SyncTest, SectionsAsPages) {
  auto* pager = mui::MuPager::create(main, "pages", mui::MuPager::kTabs);
  PagedRoot paged(&config, pager);
  auto* page = new ConfigSection(&paged, "network", "Network");
  // A page is a vertically scrolling area, titled on the pager's tab.
  EXPECT_STREQ(page->outer()->typeName(), "scroll");
  EXPECT_EQ(static_cast<mui::MuScroll*>(page->outer())->scrollStyle, mui::MuScroll::kVertical);
  EXPECT_STREQ(pager->pageTitle(0), "Network");
}

TEST_F(SyncTest, ProgressBarFillsInWholeUnits) {
  // The fixture installed the headless factory, so create succeeds.
  ProgressBar* bar = ProgressBar::create(main, "progress");
  bar->setSize({200, 10});
  struct Case {
    uint16_t value;
    int filled;
    const char* items;
  } cases[] = {{0, 0, "0%"}, {32767, 99, "49%"}, {65535, 200, "100%"}, {655, 1, "0%"}};
  for (const Case& c : cases) {
    bar->setValue(c.value);
    EXPECT_EQ(bar->filledWidth(), c.filled) << c.value;
    EXPECT_STREQ(bar->dumpItems().c_str(), c.items) << c.value;
  }
  bar->setValue(32767);
  bar->setSize({100, 10});
  // The resize recomputes the fill: 32767 at width 100 gives 49.
  EXPECT_EQ(bar->filledWidth(), 49);
  ProgressBar::Paint paint = bar->paintRects();
  EXPECT_EQ(paint.filled, rfb::Rect(0, 0, 49, 10));
  EXPECT_EQ(paint.track, rfb::Rect(49, 0, 100, 10));
  EXPECT_FALSE(bar->performAction("select", "1"));
  EXPECT_STREQ(bar->typeName(), "progressBar");
}

TEST_F(SyncTest, ProgressPanels) {
  ProgressPanel full;
  int height = 0;
  buildProgressPanel(full, main, "full", ProgressPanel::kFull, "Cancel", "contentBg", &height);
  // Full style: one text line, the spacing, then the bar.
  EXPECT_EQ(height, mui::MuiHeadless::lineHeight({}) + full.main->spacing +
                        full.progress->getHeightForWidth(100));
  // The unnamed button column does not appear in the path.
  EXPECT_STREQ(full.cancel->getPath().c_str(), "main.full.cancel");
  // The measuring text was cleared after use.
  EXPECT_STREQ(full.statusText->label(), "");
  full.setStatusText("Sending");
  full.setProgress(65535);
  full.setIcon(nullptr);
  full.show(true);
  EXPECT_FALSE(full.icon->isVisible());
  EXPECT_STREQ(full.progress->dumpItems().c_str(), "100%");

  ProgressPanel compact;
  buildProgressPanel(compact, main, "compact", ProgressPanel::kCompact, nullptr, "contentBg");
  // Compact style without a label makes neither a cancel button nor a progress text.
  EXPECT_EQ(compact.cancel, nullptr);
  EXPECT_EQ(compact.progressText, nullptr);
  compact.setIcon("busy");
  EXPECT_TRUE(compact.icon->isVisible());
}

}  // namespace
}  // namespace muimisc
