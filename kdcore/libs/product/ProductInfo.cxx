/*
 * Builds and checks the product-information texts. Texts keeps the version number, the major
 * version and the three built texts in one function-local static; VersionInfoUpdater::update
 * rebuilds them from translated catalogue entries, then hands the plain text to the log header and
 * to the program-info text. isVersionLine parses a line from its end, with isBuildTime and
 * isNumber as helpers, to recognise the first line update produces in any build. The getters fall
 * back to "" while a text is still unset.
 */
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

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

namespace product {

namespace {

// Registers the catalogue during static initialisation so plat::translate finds the keys when
// update runs; registerTranslations adds it only once however many files call it.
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
  // Static so the returned text outlives the call; each call refills the same buffer.
  static char buf[32];
  return plat::getOsArchitecture(buf);
}

bool isNumber(std::string_view text) {
  // An empty text is not a number, which makes an empty part such as the middle of "3..1" fail.
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The compiler's build date and time with the double blank of a one-digit day made single:
// "Oct 23 2026 12:10:18", "Oct 3 2026 12:10:18".
bool isBuildTime(std::string_view text) {
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Needs a known three-letter month followed by a blank before anything else is looked at.
  if (text.size() < 4 || text[3] != ' ' ||
      std::none_of(std::begin(months), std::end(months),
                   [&](const char* m) { return text.substr(0, 3) == m; }))
    return false;
  text.remove_prefix(4);
  // The day is one or two digits before the next blank: a two-digit day gives 2, a one-digit day
  // gives 1, and three digits fail.
  const size_t day = text.find(' ');
  if (day == std::string_view::npos || day > 2 || !isNumber(text.substr(0, day))) return false;
  text.remove_prefix(day + 1);
  // The rest must be exactly "dddd dd:dd:dd", 13 characters; a time without seconds is 10 and
  // fails.
  return text.size() == 13 && isNumber(text.substr(0, 4)) && text[4] == ' ' &&
         isNumber(text.substr(5, 2)) && text[7] == ':' && isNumber(text.substr(8, 2)) &&
         text[10] == ':' && isNumber(text.substr(11, 2));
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

bool isVersionLine(std::string_view line) {
  // From its end: " (<build time>)", " <architecture>", the version text, the product's name.
  const size_t open = line.rfind(" (");
  if (open == std::string_view::npos || !line.ends_with(")") ||
      !isBuildTime(line.substr(open + 2, line.size() - open - 3)))
    return false;
  line = line.substr(0, open);
  // The architecture must be this build's own, so a log from a build for another architecture is
  // not taken as this program's.
  const std::string arch = std::string(" ") + architecture();
  if (!line.ends_with(arch)) return false;
  line.remove_suffix(arch.size());
  // An optional " (r<digits>)" revision sits before the architecture: the digits lie between " (r"
  // and the ')', so "(rc)" fails.
  if (line.ends_with(")")) {
    const size_t revision = line.rfind(" (r");
    if (revision == std::string_view::npos ||
        !isNumber(line.substr(revision + 3, line.size() - revision - 4)))
      return false;
    line = line.substr(0, revision);
  }
  const size_t space = line.rfind(' ');
  if (space == std::string_view::npos) return false;
  const std::string_view number = line.substr(space + 1);
  size_t parts = 0;
  // Splits the version at dots; the loop also visits the part after the last dot because from may
  // equal the size. "3.4.1" gives 3 parts, "3" gives 1 and is rejected below by parts >= 2, and
  // "3." fails on its empty last part.
  for (size_t from = 0; from <= number.size(); ++parts) {
    const size_t dot = std::min(number.find('.', from), number.size());
    if (!isNumber(number.substr(from, dot - from))) return false;
    from = dot + 1;
  }
  // The product's name in any language begins with the same word, written as the header is.
  const std::string_view name = line.substr(0, space);
  // Compared in plain-sign form because update spells the signs out in the header it stores; the
  // first word must end at a blank or at the name's end, so a longer word with the same beginning
  // does not match.
  const plat::String product = plainSigns(os::AppInfo::productName(true));
  const std::string_view word(product.c_str(), std::strcspn(product.c_str(), " "));
  return parts >= 2 && !word.empty() && name.starts_with(word) &&
         (name.size() == word.size() || name[word.size()] == ' ');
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
  // Turns the two blanks that __DATE__ puts before a one-digit day into one, the form isBuildTime
  // expects.
  t.versionLine.replace("  ", " ");

  plat::String major = t.major;
  if (!major.c_str() || !*major.c_str()) {
    const char* number = t.versionNumber.c_str();
    const char* dot = std::strchr(number, '.');
    major = plat::String(number, dot ? static_cast<int>(dot - number) : -1);
  }
  const plat::String link = noticesLink(major.c_str());

  t.aboutMarkup.clear();
  // Each notice gets its own left-aligned division, with its text escaped by appendText.
  for (const char* key : {"product_copyright", "product_trademarks", "product_patents"}) {
    plat::Markup::appendDivStart(t.aboutMarkup, plat::Markup::Paragraph::kLeft, nullptr);
    plat::Markup::appendText(t.aboutMarkup, plat::translate(key));
    t.aboutMarkup.append("</div>");
  }
  plat::DString escapedLink;
  // The link is escaped before it replaces %S, since it lands inside an href attribute of the
  // translated markup format.
  plat::Markup::appendText(escapedLink, link.c_str());
  t.aboutMarkup.appendReplaced(plat::translate("product_info_marked_up_fmt", true), "%S",
                               escapedLink.c_str());

  const plat::String os = osLine();
  plat::DString plain;
  // The version line comes first, because isVersionLine recognises a log by its first line.
  plain.appendFmt("%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s", t.versionLine.c_str(),
                  plat::translate("product_copyright"), plat::translate("product_trademarks"),
                  plat::translate("product_patents"), plat::translate("product_further_info"),
                  plat::translate("product_ack_intro"), link.c_str(), os.c_str());
  // Signs are spelled out before wrapping, so the 79-column wrap measures the final text.
  plat::DString wrapped(plainSigns(plain.c_str()).c_str());
  wrapped.wordWrap(79, 0);
  t.aboutText = wrapped;

  // Log files take this text as their header, with isVersionLine to recognise it; the usage output
  // reads the same text through programInfoText.
  plat::LogDestFile::setHeader(aboutText(), &isVersionLine);
  plat::programInfoText().clear();
  plat::programInfoText().append(aboutText());
}

}  // namespace product
