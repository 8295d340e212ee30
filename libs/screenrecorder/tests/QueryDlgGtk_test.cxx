// The consent dialog as GTK shows it on a display of the test's own; the screenshot is kept
// beside the test program for a person to look at.

#include <screenrecorder/QueryDlg.h>

#include <mui/tests/GtkFixture.h>

#include <gtest/gtest.h>

namespace screenrecorder {
namespace {

struct Answers : QueryDlg::Callback {
  void queryDone(QueryDlg*, bool allowed, bool answered) override {
    done = true;
    this->allowed = allowed;
    this->answered = answered;
    os::AppLoop::quit(0);
  }
  bool done = false, allowed = false, answered = false;
};

using QueryDlgOnDisplay = mui::test::DialogOnDisplayTest;

TEST_F(QueryDlgOnDisplay, ShowsTheQuestionAndAnswersAllow) {
  Answers answers;
  QueryDlg dlg(&answers, "<b>User \"Ann\" would like to record this session.</b>", 60);
  screenshotWhenSettled(dlg.dialog(), "screenrecorder_query.png");
  // The dialog fits its content: the question and both answers lie inside it.
  const mui::Size size = dlg.dialog()->getSize();
  const mui::Point origin = dlg.dialog()->getDialogPos();
  for (const char* id : {"text1", "text2", "allow", "deny"}) {
    mui::MuElement* element = dlg.dialog()->findById(id);
    ASSERT_TRUE(element) << id;
    const mui::Point at = element->getDialogPos();
    const mui::Size extent = element->getSize();
    EXPECT_GE(at.y, origin.y) << id;
    EXPECT_LE(at.y - origin.y + extent.height, size.height) << id;
    EXPECT_LE(at.x - origin.x + extent.width, size.width) << id;
  }
  EXPECT_LT(size.height, size.width) << "a short question makes a wide, low dialog";

  // "allow" answers once the dialog has closed.
  dlg.activated(dlg.dialog()->findById("allow"));
  EXPECT_FALSE(answers.done);
  loop->run();
  EXPECT_TRUE(answers.done);
  EXPECT_TRUE(answers.allowed);
  EXPECT_TRUE(answers.answered);
}

}  // namespace
}  // namespace screenrecorder
