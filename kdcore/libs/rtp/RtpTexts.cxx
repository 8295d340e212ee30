#include <rtp/RtpTexts.h>

#include <loc/Texts.h>

namespace rtp {

namespace {

constexpr loc::TextRow kTexts[] = {
    {"rtp_remote_capture_for", "Remote capture for %S", "Fernaufnahme für %S",
     "Captura remota para %S", "Capture à distance pour %S", "Captura remota para %S"},
};

}  // namespace

void registerTranslations() {
  loc::addTextsOnce(kTexts);
}

}  // namespace rtp
