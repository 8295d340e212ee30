// Opening web links in the user's browser.
//
// The one way links leave the program: only http and https URLs are handed on, to the desktop's
// opener started with an argument vector (never through a shell), so that a link in a text can
// never name a file, another scheme or an option of the opener.

#pragma once

namespace os {

// An http or https URL (scheme in either case) with something after "//" and no blank or
// control character anywhere.
bool isWebUrl(const char* url);

// Starts program with the URL as its only argument, with standard input from /dev/null and no
// other descriptors inherited, and waits up to waitMs for it to end. True when it ended with
// status 0, or still runs then (an opener that keeps the browser in the foreground; it is reaped
// in the background). Throws SystemException "posix_spawn" when it cannot be started.
bool runUrlOpener(const char* program, const char* url, int waitMs);

// Opens a web link with the desktop's default handler ("xdg-open"). Refused, with false, for
// anything but a web URL and in a process running as root (the service never opens links);
// logs "Opened url: %s" or "Failed to open url: %s" to "openUrl".
bool openUrl(const char* url);

}  // namespace os
