// The readers of the session's and the elevation's messages on the user-interface link
// (nbSvr/SessionMsgs.h), over bodies of any length: a body that ends early, carries bad UTF-8 or
// too long a folder may only fail the read, and every text read is one the program can show.

#include <nbSvr/SessionMsgs.h>

#include "testing/ChannelReaders.h"

#include <cstddef>
#include <cstdint>

namespace {

namespace sm = nbSvr::sessionmsg;

void checkAccount(const plat::SecureString& user, const plat::SecureString& password) {
  fuzz::checkText(user.c_str());
  fuzz::checkText(password.c_str());
}

const std::vector<fuzz::ChannelReader> kReaders = {
    [](rdr::InStream& is) { sm::readU8Msg(is); },
    [](rdr::InStream& is) { fuzz::checkText(sm::readSessionEnded(is).c_str()); },
    [](rdr::InStream& is) {
      const sm::ShowMsg m = sm::readShowMsg(is);
      for (const plat::String* s :
           {&m.text, &m.errorCode, &m.creatorName, &m.creatorEmail, &m.teamName})
        fuzz::checkText(s->c_str());
    },
    [](rdr::InStream& is) {
      const sm::CodeEntered m = sm::readCodeEntered(is);
      if (m.entered) fuzz::checkText(m.code.c_str());
    },
    [](rdr::InStream& is) {
      const sm::Elevate m = sm::readElevate(is);
      checkAccount(m.user, m.password);
      fuzz::checkText(m.storeFolder.c_str(), sm::kMaxStoreFolder);
      if (m.names.size() > 255) abort();
      for (const plat::String& n : m.names)
        fuzz::checkText(n.c_str());
    },
    [](rdr::InStream& is) {
      const sm::ElevateTest m = sm::readElevateTestRequested(is);
      checkAccount(m.user, m.password);
    },
    [](rdr::InStream& is) {
      const sm::ElevateFailed m = sm::readElevateFailed(is);
      fuzz::checkText(m.text.c_str());
      fuzz::checkText(m.type.c_str());
    },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::readOneMsg(data, size, kReaders);
  return 0;
}
