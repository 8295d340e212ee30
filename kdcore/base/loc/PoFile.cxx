#include <loc/PoFile.h>

#include <loc/Localize.h>
#include <loc/LocalizeLog.h>

#include <os/BuiltinResource.h>
#include <plat/Exception.h>
#include <plat/File.h>
#include <rdr/Exception.h>
#include <rdr/FileInStream.h>
#include <rdr/InStream.h>

#include <cstring>

namespace loc {

namespace {

// A line longer than this ends the source (the stream's limit for a line).
constexpr int kMaxLine = 262144;

bool isFileLocale(const char* locale) {
  if (!*locale) return false;
  for (const char* p = locale; *p; ++p) {
    const char c = *p;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')) return false;
  }
  return true;
}

// The byte a backslash and c stand for in a string; 0 for an escape the format lacks.
char escapeValue(char c) {
  if (c == '"' || c == '\'' || c == '?' || c == '\\') return c;
  const int v = plat::controlEscapeValue(static_cast<unsigned char>(c));
  return v < 0 ? 0 : static_cast<char>(v);
}

// The reader of one source.
class PoReader {
 public:
  PoReader(const char* label, const char* locale, PoEntrySink& sink)
      : label_(label), locale_(locale), sink_(sink) {}

  void read(rdr::InStream& in) {
    plat::DString line;
    for (;;) {
      bool end = false;
      bool valid = true;
      try {
        valid = in.readLine(line, kMaxLine);
      } catch (rdr::EndOfStream&) {
        end = true;
        line.clear();
      }
      if (!valid) {
        localizeLog().error("%s:%d Bad UTF-8 (%s) for '%s' locale", label_, lineNo_,
                            msgid_.c_str() ? msgid_.c_str() : "", locale_);
      }
      handle(line.c_str() ? line.c_str() : "");
      ++lineNo_;
      if (end) return;
    }
  }

 private:
  enum Stage { kBetween, kAfterMsgid, kAfterMsgstr };

  void handle(const char* line) {
    switch (line[0]) {
      case '\0':
        endEntry();
        return;
      case '#':
        return;
      case '"':
        if (stage_ == kBetween) {
          // Only a context's text continues outside msgid and msgstr; it is dropped with it.
          plat::DString ignored;
          report(inContext_ ? parsePoString(line, ignored) : "Bad command or string");
          return;
        }
        report(parsePoString(line, stage_ == kAfterMsgid ? msgid_ : msgstr_));
        return;
      default:
        keyword(line);
    }
  }

  void endEntry() {
    if (stage_ == kAfterMsgid) {
      report("Expected msgstr");
      return;
    }
    if (!msgid_.empty() && !inContext_)
      sink_.addEntry(msgid_.c_str(), msgstr_.c_str() ? msgstr_.c_str() : "");
    msgid_.clear();
    msgstr_.clear();
    stage_ = kBetween;
    inContext_ = false;
  }

  void keyword(const char* line) {
    const char* space = std::strchr(line, ' ');
    const size_t len = space ? static_cast<size_t>(space - line) : 0;
    if (len == 7 && std::strncmp(line, "msgctxt", 7) == 0) {
      // A context starts an entry that holds the text for that context only: it must not
      // replace the text of its msgid without one, so the whole entry is dropped.
      if (stage_ != kBetween) endEntry();
      msgid_.clear();
      msgstr_.clear();
      stage_ = kBetween;
      report("Expected msgid");
      inContext_ = true;
      return;
    }
    if (len == 5 && std::strncmp(line, "msgid", 5) == 0) {
      // A msgid always starts an entry, as gettext reads it: one right after a msgstr needs no
      // empty line, and one after a msgid that never got its msgstr (an entry of a kind not
      // read, such as a plural one) drops that msgid instead of pairing it with the wrong text.
      if (stage_ == kAfterMsgstr) endEntry();
      if (stage_ == kAfterMsgid) {
        report("Expected msgstr");
        msgid_.clear();
        msgstr_.clear();
        stage_ = kBetween;
        inContext_ = false;
      }
    }
    if (!space || stage_ == kAfterMsgstr) {
      report("Bad command or string");
      return;
    }
    const char* expected = stage_ == kBetween ? "msgid" : "msgstr";
    if (len != std::strlen(expected) || std::strncmp(line, expected, len) != 0) {
      plat::DString error;
      error.appendFmt("Expected %s", expected);
      report(error.c_str());
      return;
    }
    stage_ = stage_ == kBetween ? kAfterMsgid : kAfterMsgstr;
    report(parsePoString(space + 1, stage_ == kAfterMsgid ? msgid_ : msgstr_));
  }

  void report(const char* error) {
    if (error) localizeLog().error("%s:%d %s", label_, lineNo_, error);
  }

  const char* label_;
  const char* locale_;
  PoEntrySink& sink_;
  plat::DString msgid_;
  plat::DString msgstr_;
  Stage stage_ = kBetween;
  bool inContext_ = false;  // the entry being read has a msgctxt
  int lineNo_ = 1;
};

}  // namespace

const char* parsePoString(const char* line, plat::DString& buffer) {
  const char* p = line;
  while (*p == ' ')
    ++p;
  if (*p != '"') return "Junk preceding string data";
  ++p;
  // Runs without escapes are appended whole.
  for (;;) {
    const size_t run = std::strcspn(p, "\"\\");
    buffer.append(p, static_cast<int>(run));
    p += run;
    if (*p == '\0') return "Missing terminator";
    if (*p == '"') break;
    // A backslash.
    if (p[1] == '\0') return "Invalid escape at end";
    const char c = escapeValue(p[1]);
    if (!c) return "Invalid escape code";
    buffer.append(&c, 1);
    p += 2;
  }
  if (p[1] != '\0') return "Junk following string data";
  return nullptr;
}

void readPo(rdr::InStream& in, const char* label, const char* locale, PoEntrySink& sink) {
  PoReader(label, locale, sink).read(in);
}

void readPo(rdr::InStream& in, const char* label, const char* locale, Localize* catalogue) {
  class CatalogueSink : public PoEntrySink {
   public:
    CatalogueSink(const char* locale, Localize* catalogue)
        : locale_(locale), catalogue_(catalogue) {}
    void addEntry(const char* key, const char* text) override {
      catalogue_->addOverride(locale_, key, text);
    }

   private:
    const char* locale_;
    Localize* catalogue_;
  } sink(locale, catalogue);
  readPo(in, label, locale, sink);
}

bool loadOverrideResource(const char* locale, Localize* catalogue) {
  const plat::String name = plat::strFormat("strings.%s.po", locale);
  const os::BuiltinResource resource = os::findBuiltinResource(name.c_str());
  if (!resource.data) return false;
  const plat::String label = plat::strFormat("built-in resource %s", name.c_str());
  rdr::MemInStream in(resource.data, resource.size);
  try {
    readPo(in, label.c_str(), locale, catalogue);
    localizeLog().info("Loaded strings from %s", label.c_str());
  } catch (plat::Exception& e) {
    localizeLog().error("Error loading strings from %s: %s", label.c_str(), e.str());
  }
  return true;
}

bool loadOverrideFile(const char* folder, const char* locale, Localize* catalogue) {
  if (!isFileLocale(locale)) return false;
  const plat::String path = plat::strFormat("%s/strings.%s.po", folder, locale);
  if (!plat::pathExists(path.c_str())) return false;
  try {
    rdr::FileInStream in(path.c_str());
    readPo(in, path.c_str(), locale, catalogue);
    localizeLog().info("Loaded strings from %s", path.c_str());
    return true;
  } catch (plat::Exception& e) {
    localizeLog().error("Error loading strings from %s: %s", path.c_str(), e.str());
    return false;
  }
}

}  // namespace loc
