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

// Restricts where libraries are loaded from before anything is loaded. Nothing to do here:
// libraries are only ever opened by soname or from the system's library folders.
void setDefaultDllDirectories();

// The process does not run as root (the service).
bool isNotLocalSystem();

// The "-openUrlHelper <url>" mode, checked first by the program's entry point: opens the URL
// with the desktop's opener and ends the process with 0 when that worked, else 1 (also
// without a URL, for anything but a web URL, and as root). Returns at once for any other
// command line.
void runOpenUrlHelper(int argc, char** argv);

}  // namespace os
