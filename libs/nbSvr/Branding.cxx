/*
 * Reads the branding document built into the program once per process and fills the shared record
 * from it. member() turns a missing or non-text member into an exception that names it, and
 * fileNameOf() derives the company's file-safe name. Any fault while reading is caught in read(),
 * logged, and leaves the fields cleared.
 */
#include <nbSvr/Branding.h>

#include <os/BuiltinResource.h>
#include <os/UserAgent.h>
#include <plat/Exception.h>
#include <plat/Json.h>
#include <plat/JsonReader.h>
#include <plat/LogSrc.h>
#include <rdr/InStream.h>

#include <string>

namespace nbSvr {

namespace {

plat::LogSrc vlog("Branding");

// The text of a member; a missing member, or one of another type, is named in the failure.
plat::String member(plat::JsonObject& doc, const char* name) {
  plat::JsonPtr value = doc.getOptional(name);
  if (!value) throw plat::Exception("no \"%s\"", name);
  try {
    return plat::String(value->asString()->c_str());
  } catch (const plat::Exception&) {
    throw plat::Exception("\"%s\" is not a text", name);
  }
}

// One "_" for each character outside A-Z, a-z and 0-9, however many bytes it has.
plat::String fileNameOf(const char* name) {
  std::string out;
  for (const char* p = name; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      out += static_cast<char>(c);
    else if (c < 0x80 || c >= 0xC0)
      out += '_';
  }
  return plat::String(out.c_str());
}

}  // namespace

const Branding& Branding::instance() {
  // A function-local static, so the first caller reads the resource and later callers get the same
  // record; a build without the resource keeps every field at its default.
  static const Branding branding = [] {
    Branding b;
    const os::BuiltinResource file = os::findBuiltinResource("branding.json");
    if (file.data) b.read(file.data, file.size);
    return b;
  }();
  return branding;
}

void Branding::read(const void* data, int size) {
  try {
    rdr::MemInStream in(data, size);
    plat::JsonReader reader(&in);
    plat::JsonPtr value = reader.readDocument();
    plat::SharedPtr<plat::JsonObject> doc;
    try {
      // A parsed value that is not an object is rethrown as plat::Exception, so the outer handler
      // logs it with a readable reason.
      doc = plat::JsonValue::asObjectPtr(std::move(value));
    } catch (const plat::JsonException&) {
      throw plat::Exception("not a JSON object");
    }
    teamId = member(*doc, "teamId");
    userAgent = member(*doc, "userAgent");
    // The suffix is handed on before companyName is read, so a fault in that member does not take
    // the suffix back.
    os::setUserAgentSuffix(userAgent.c_str());
    if (doc->getOptional("companyName")) {
      companyName = member(*doc, "companyName");
      companyFileName = fileNameOf(companyName.c_str());
    }
  } catch (const plat::Exception& e) {
    vlog.error("The built-in branding (branding.json) is damaged, the program runs unbranded: %s",
               plat::ExceptionText(e).c_str());
    teamId = plat::String();
    userAgent = plat::String();
    companyName = plat::String();
    companyFileName = plat::String("");
  }
}

}  // namespace nbSvr
