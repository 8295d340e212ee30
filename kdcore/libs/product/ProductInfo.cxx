#include <product/ProductInfo.h>

#include <product/ProductTexts.h>

#include <os/AppInfo.h>
#include <os/UserAgent.h>
#include <plat/Configuration.h>
#include <plat/DString.h>
#include <plat/LogDestFile.h>
#include <plat/Markup.h>
#include <plat/SystemInfo.h>
#include <plat/Translate.h>

#include <cstring>

namespace product {

namespace {

[[maybe_unused]] const int gTexts = registerTranslations();

struct Texts {
  plat::String versionNumber{"0.1"};
  plat::String major;
  plat::DString versionLine;
  plat::DString aboutMarkup;
  plat::DString aboutText;
};

Texts& texts() {
  static Texts t;
  return t;
}

const char* architecture() {
  static char buf[32];
  return plat::getOsArchitecture(buf);
}

}  // namespace

const char* versionNumber() {
  return texts().versionNumber.c_str();
}

void setVersionNumber(const char* number) {
  texts().versionNumber = plat::String(number);
}

const char* versionLine() {
  return texts().versionLine.c_str() ? texts().versionLine.c_str() : "";
}

const char* aboutMarkup() {
  return texts().aboutMarkup.c_str() ? texts().aboutMarkup.c_str() : "";
}

const char* aboutText() {
  return texts().aboutText.c_str() ? texts().aboutText.c_str() : "";
}

plat::String noticesLink(const char* majorVersion) {
  return plat::strFormat("https://docs.kandrel.example/kiv/%s/acknowledgements.html", majorVersion);
}

plat::String osLine() {
  plat::String os = plat::getOsDescription();
  return plat::strFormat("OS: %s, %s", os.c_str() ? os.c_str() : "", architecture());
}

plat::String plainSigns(const char* text) {
  plat::DString out(text);
  out.replace("®", "(R)");
  out.replace("©", "(C)");
  out.replace("™", "(TM)");
  return plat::String(out.c_str() ? out.c_str() : "");
}

void VersionInfoUpdater::setMajorVersion(const char* major) {
  texts().major = plat::String(major);
}

void VersionInfoUpdater::update() {
  Texts& t = texts();
  t.versionLine.clear();
  t.versionLine.appendFmt("%s %s %s (%s %s)", os::AppInfo::productName(true), versionText(),
                          architecture(), __DATE__, __TIME__);
  t.versionLine.replace("  ", " ");

  plat::String major = t.major;
  if (!major.c_str() || !*major.c_str()) {
    const char* number = t.versionNumber.c_str();
    const char* dot = std::strchr(number, '.');
    major = plat::String(number, dot ? static_cast<int>(dot - number) : -1);
  }
  const plat::String link = noticesLink(major.c_str());

  t.aboutMarkup.clear();
  for (const char* key : {"product_copyright", "product_trademarks", "product_patents"}) {
    plat::Markup::appendDivStart(t.aboutMarkup, plat::Markup::Paragraph::kLeft, nullptr);
    plat::Markup::appendText(t.aboutMarkup, plat::translate(key));
    t.aboutMarkup.append("</div>");
  }
  plat::DString escapedLink;
  plat::Markup::appendText(escapedLink, link.c_str());
  t.aboutMarkup.appendReplaced(plat::translate("product_info_marked_up_fmt", true), "%S",
                               escapedLink.c_str());

  const plat::String os = osLine();
  plat::DString plain;
  plain.appendFmt("%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s", t.versionLine.c_str(),
                  plat::translate("product_copyright"), plat::translate("product_trademarks"),
                  plat::translate("product_patents"), plat::translate("product_further_info"),
                  plat::translate("product_ack_intro"), link.c_str(), os.c_str());
  plat::DString wrapped(plainSigns(plain.c_str()).c_str());
  wrapped.wordWrap(79, 0);
  t.aboutText = wrapped;

  plat::LogDestFile::setHeader(aboutText());
  plat::programInfoText().clear();
  plat::programInfoText().append(aboutText());
}

}  // namespace product
