// The process mode (user, service, virtual), the console session the server serves and the
// arguments the command line accepted: process-wide facts that many components consult.

#pragma once

#include <plat/String.h>

#include <vector>

namespace score {

enum Mode : int { kModeUser = 0, kModeService = 1, kModeVirtual = 2 };

int mode();
void setMode(int mode);

// The translated display text; anything but service and virtual reads as user mode.
const char* modeDisplayName(int mode);
bool isModeName(const char* text);
// Case ignored; throws plat::Exception "Bad mode name".
int modeFromName(const char* text);
const char* currentModeName();
// Service mode in a process that is not an administrator (effective uid 0).
bool isServiceWithoutAdmin();
// Throws the translated "score_sfeature_need_admin" when isServiceWithoutAdmin.
void requireAdmin();

// -1: no console connected.
int consoleSessionId();
void setConsoleSessionId(int id);
// Always true outside service mode.
bool isConsoleSessionKnown();
// A user is logged on to the session served: the console session's in service mode; outside it
// the server serves its own session, whose user it runs as, so always.
bool isSessionUserLoggedOn();

// Every argument processCommandLine took, in order: the processes the server starts get them
// too.
std::vector<plat::String>& passOnArgs();

}  // namespace score
