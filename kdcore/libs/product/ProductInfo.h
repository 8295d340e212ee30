// The product-information texts: the version line and the about markup of the about box, and
// the plain about text that heads every log file and the usage output. VersionInfoUpdater
// rebuilds them in the current language; setCoreVersion installs it. Main thread.

#pragma once

#include <plat/ConfigParameter.h>
#include <plat/String.h>

#include <string_view>

namespace product {

// "3.4.1.6"; "0.1" until the start-up sets it.
const char* versionNumber();
void setVersionNumber(const char* number);

// "<product> <version text> <architecture> (<build date and time>)".
const char* versionLine();
// Whether line is a version line of this program as any of its builds writes it, of any version
// and in any language: a product name whose first word is this one's, a version text ("3.4.1",
// perhaps followed by " (r6)"), this architecture and a build date and time. The header of every
// log file begins with the version line, so this tells the program's own logs from other files.
bool isVersionLine(std::string_view line);
// The notices as markup: three divisions, then the pointers to the maker's site and to the
// third-party acknowledgements.
const char* aboutMarkup();
// The plain text of the version line, the notices, the acknowledgements link and the OS line,
// with the signs (C), (R) and (TM) spelled out, wrapped to 79 columns.
const char* aboutText();
// The third-party acknowledgements page of a major core version.
plat::String noticesLink(const char* majorVersion);
// "OS: <system>, <architecture>".
plat::String osLine();
// Replaces the copyright, registered and trademark signs by "(C)", "(R)" and "(TM)".
plat::String plainSigns(const char* text);

class VersionInfoUpdater : public plat::ParameterChangedCallback {
 public:
  // The major core version used for the notices link; null: the version number's first part.
  static void setMajorVersion(const char* major);
  // Rebuilds every text, and hands the plain about text to the log file and the usage output.
  static void update();

  void parameterChanged(plat::ConfigParameter* parameter, int priority) override { update(); }
};

}  // namespace product
