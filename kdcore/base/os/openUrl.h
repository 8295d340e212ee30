// Opening web links in the user's browser.
//
// The one way links leave the program: only http and https URLs are handed on, to the desktop's
// opener started with an argument vector (never through a shell), so that a link in a text can
// never name a file, another scheme or an option of the opener. The opener runs while the
// calling thread's loop goes on: its end is watched through a process descriptor registered
// with the thread's event manager, and nothing waits for it.

#pragma once

#include <functional>

namespace os {

// An http or https URL (scheme in either case) with something after "//" and no blank or
// control character anywhere.
bool isWebUrl(const char* url);

// Starts program with the URL as its only argument, with standard input from /dev/null and no
// other descriptors inherited, and reports on the calling thread's loop, once: true when it
// ended with status 0, or still runs after waitMs (an opener that keeps the browser in the
// foreground); false when it failed. A child that outlives the wait is still reaped when it
// ends. Throws SystemException "posix_spawn" when it cannot be started, and "No EventManager"
// or "No TimerManager" on a thread without a loop. When the loop's managers go first, nothing
// is reported.
void runUrlOpener(const char* program, const char* url, int waitMs,
                  std::function<void(bool opened)> done);

// Opens a web link with the desktop's default handler ("xdg-open"). Refused, with false, for
// anything but a web URL and in a process running as root (the service never opens links);
// true once the opener was started. Logs "Opened url: %s" or "Failed to open url: %s" to
// "openUrl" when the outcome is known.
bool openUrl(const char* url);

}  // namespace os
