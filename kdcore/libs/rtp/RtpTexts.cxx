/*
 * Holds the media library's two texts, each a key with its translations, and hands them to the
 * localisation catalogue.
 */
#include <rtp/RtpTexts.h>

#include <loc/Texts.h>

namespace rtp {

namespace {

constexpr loc::TextRow kTexts[] = {
    {"rtp_remote_capture_for", "Remote capture for %S", "Remote-Erfassung von %S",
     "Captura remota para %S", "Capture à distance pour %S", "Captura remota para %S"},
    {"rtp_remote_playback_from", "Remote audio from %S", "Remote-Audio von %S",
     "Audio remoto desde %S", "Audio à distance de %S", "Áudio remoto de %S"},
};

}  // namespace

void registerTranslations() {
  loc::addTextsOnce(kTexts);
}

}  // namespace rtp
