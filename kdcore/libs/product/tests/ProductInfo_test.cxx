/*
 * Tests that isVersionLine accepts the line this build produces and the lines other builds,
 * versions and languages produce, and rejects lines that differ in any single part. The product
 * name is set and update run first, so versionLine has content. Every case uses this machine's
 * architecture, except one that uses the other of x64 and x86.
 */
#include <product/ProductInfo.h>

#include <os/AppInfo.h>
#include <plat/SystemInfo.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// The version line heads every log file: it alone tells the program's logs from other files, of
// whichever build, version or language they are.
TEST(VersionLine, IsRecognisedInEveryBuildAndNothingElse) {
  // The first word of this name must match in every case expected to pass.
  os::AppInfo::setProductName("Nimbrel by Kandrel");
  product::VersionInfoUpdater::update();
  EXPECT_TRUE(product::isVersionLine(product::versionLine())) << product::versionLine();

  char buf[32];
  const std::string arch = plat::getOsArchitecture(buf);
  // Any architecture other than x64 is paired with x64, so the mismatched case differs from arch
  // on every machine.
  const std::string otherArch = arch == "x64" ? "x86" : "x64";
  const struct {
    std::string line;
    bool versionLine;
  } cases[] = {
      {"Nimbrel by Kandrel 3.4.1 (r6) " + arch + " (Oct 23 2026 12:10:18)", true},
      {"Nimbrel von Kandrel 3.4.0 (r5) " + arch + " (Oct 3 2025 09:00:00)", true},
      {"Nimbrel by Acme 0.1 " + arch + " (Jan 1 2024 00:00:00)", true},
      {"07:42:01.123 backup started", false},
      {"Nimbrel notes", false},
      {"Backup by Kandrel 3.4.1 (r6) " + arch + " (Oct 23 2026 12:10:18)", false},
      {"NimbrelX by Kandrel 3.4.1 (r6) " + arch + " (Oct 23 2026 12:10:18)", false},
      {"Nimbrel by Kandrel 3.4.1 (r6) " + otherArch + " (Oct 23 2026 12:10:18)", false},
      {"Nimbrel by Kandrel 3.4.1 (r6) " + arch + " (Oct 23 2026 12:10)", false},
      {"Nimbrel by Kandrel 3.4.1 (r6) " + arch + " (Okt 23 2026 12:10:18)", false},
      {"Nimbrel by Kandrel 3.4.1 (r6) " + arch + " (Oct 123 2026 12:10:18)", false},
      {"Nimbrel by Kandrel 3.4.1 (r6) " + arch + " (Oct 23 2026 12:10:18) notes", false},
      {"Nimbrel by Kandrel 3.4.1 (rc) " + arch + " (Oct 23 2026 12:10:18)", false},
      {"Nimbrel by Kandrel 3 " + arch + " (Oct 23 2026 12:10:18)", false},
      {"Nimbrel by Kandrel 3..1 " + arch + " (Oct 23 2026 12:10:18)", false},
      {arch + " (Oct 23 2026 12:10:18)", false},
  };
  // The third passing case shows that only the name's first word counts and that a two-part
  // version without a revision suffices. The failing cases fail on, in order: no build time twice,
  // first word, a longer first word, architecture, time without seconds, unknown month,
  // three-digit day, text after the last parenthesis, non-numeric revision, one-part version,
  // empty version part, and no blank before the architecture.
  for (const auto& c : cases)
    EXPECT_EQ(product::isVersionLine(c.line), c.versionLine) << c.line;
}

}  // namespace
