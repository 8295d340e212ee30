#include <nbSvr/Branding.h>

#include <os/BuiltinResource.h>
#include <os/UserAgent.h>
#include <plat/Exception.h>
#include <plat/Json.h>
#include <plat/JsonReader.h>
#include <rdr/InStream.h>

#include <string>

namespace nbSvr {

namespace {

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
    plat::SharedPtr<plat::JsonObject> doc = plat::JsonValue::asObjectPtr(reader.readDocument());
    teamId = plat::String(doc->get("teamId")->asString()->c_str());
    userAgent = plat::String(doc->get("userAgent")->asString()->c_str());
    os::setUserAgentSuffix(userAgent.c_str());
    if (plat::JsonPtr company = doc->getOptional("companyName")) {
      companyName = plat::String(company->asString()->c_str());
      companyFileName = fileNameOf(companyName.c_str());
    }
  } catch (const plat::Exception&) {
    teamId = plat::String();
    userAgent = plat::String();
    companyName = plat::String();
    companyFileName = plat::String("");
  }
}

}  // namespace nbSvr
