/*
 * Checks the desktop wrappers as the tests expect them here: the input, thread and "Default"
 * desktops are one and the same, selecting it again leaves nothing to revert, and any other name
 * fails.
 */
#include <os/Desktop.h>

#include <plat/Exception.h>

#include <gtest/gtest.h>

namespace os {
namespace {

TEST(Desktop, OneDesktopThatAlwaysHasInput) {
  InputDesktop input;
  ThreadDesktop thread;
  Desktop byName("Default");
  EXPECT_STREQ(input.getName(), "Default");
  EXPECT_TRUE(input.sameAs(thread) && byName.sameAs(input));

  byName.setThreadDesktop();  // already there: nothing remembered
  EXPECT_NO_THROW(byName.setThreadDesktop());
  // With nothing remembered by either call, a revert has no earlier desktop to go back to and
  // throws.
  try {
    byName.revertThreadDesktop();
    FAIL();
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.str(), "Desktop not selected");
  }
  EXPECT_THROW(Desktop("Winlogon"), plat::SystemException);
  DesktopSwitchMonitor monitor(nullptr);
}

}  // namespace
}  // namespace os
