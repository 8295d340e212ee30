/*
 * Keeps the process's run mode and console session in file-level globals behind small getters and
 * setters. Mode numbers index the kNames and kDisplayKeys tables. The console session counts as
 * known once it has been set, or whenever the mode is not service.
 */
#include <score/Mode.h>

#include <score/ScoreTexts.h>

#include <loc/Localize.h>
#include <os/Session.h>
#include <plat/Exception.h>
#include <plat/Process.h>

#include <strings.h>

#include <iterator>

namespace score {

namespace {

// Indexed by mode.
constexpr const char* kNames[] = {"user", "service", "virtual"};
constexpr const char* kDisplayKeys[] = {"score_mode_user", "score_mode_service",
                                        "score_mode_virtual"};

int gMode = kModeUser;
int gConsoleSession = -1;
bool gConsoleKnown = false;

}  // namespace

int mode() {
  return gMode;
}

void setMode(int m) {
  gMode = m;
}

const char* modeDisplayName(int m) {
  registerTranslations();
  // Any value other than service or virtual, including out-of-range numbers, shows as user.
  if (m != kModeService && m != kModeVirtual) m = kModeUser;
  return loc::tr(kDisplayKeys[m]);
}

bool isModeName(const char* text) {
  if (!text) return false;
  for (const char* name : kNames)
    if (strcasecmp(name, text) == 0) return true;
  return false;
}

// Matching ignores case, so "Service" returns 1. Null or unknown text throws.
int modeFromName(const char* text) {
  for (size_t i = 0; text && i < std::size(kNames); ++i)
    if (strcasecmp(kNames[i], text) == 0) return static_cast<int>(i);
  throw plat::Exception("Bad mode name");
}

const char* currentModeName() {
  // An out-of-range mode reports the name "user".
  return kNames[gMode >= 0 && gMode < int(std::size(kNames)) ? gMode : 0];
}

bool isServiceWithoutAdmin() {
  return gMode == kModeService && !plat::isProcessAdmin();
}

void requireAdmin() {
  if (!isServiceWithoutAdmin()) return;
  registerTranslations();
  throw plat::Exception("%s", loc::tr("score_sfeature_need_admin"));
}

int consoleSessionId() {
  return gConsoleSession;
}

void setConsoleSessionId(int id) {
  gConsoleSession = id;
  gConsoleKnown = true;
}

bool isConsoleSessionKnown() {
  return gConsoleKnown || gMode != kModeService;
}

bool isSessionUserLoggedOn() {
  if (gMode != kModeService) return true;
  // In service mode, -1 (the value until setConsoleSessionId is called) means no user is logged
  // on.
  if (gConsoleSession < 0) return false;
  return os::getSessionUserToken(static_cast<uint32_t>(gConsoleSession)).valid();
}

// A function-local static, created on first use and shared by every caller.
std::vector<plat::String>& passOnArgs() {
  static std::vector<plat::String> args;
  return args;
}

}  // namespace score
