// Finds the proxy for one URL with a proxy auto-config (PAC) script, in a worker process: the
// script is downloaded code, so it is fetched, compiled and run outside this process (which
// may run as root), and a worker that hangs is simply killed. The worker is the program
// "nimbrel-pac" beside this program; it reads the request from its standard input and prints
// one line, which the resolver reports on the loop of the thread that made it. Owner thread
// only.

#pragma once

#include <os/ProcessHandle.h>
#include <plat/EventManager.h>
#include <plat/Exception.h>
#include <plat/Handle.h>
#include <plat/String.h>

#include <string>
#include <vector>

namespace http {

class PacResolver : private plat::EventHandler {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    // The script's answer, such as "PROXY p:8080; DIRECT". The resolver may be destroyed
    // inside every report.
    virtual void pacResolved(PacResolver* resolver, const char* answer) = 0;
    // Auto-detection found no script.
    virtual void pacScriptNotFound(PacResolver* resolver) = 0;
    virtual void pacFailed(PacResolver* resolver, plat::Exception& error) = 0;
  };

  // Starts the worker for script (a PAC URL, or "auto" for WPAD detection) on url and its host;
  // throws plat::Exception when it cannot start or a text holds a line break.
  PacResolver(Callback* callback, const char* script, const char* url, const char* host);
  // Kills a worker that has not answered.
  ~PacResolver() override;

  // The worker's path: "nimbrel-pac" beside the program unless a test set another.
  static plat::String workerPath();
  static void setWorkerPath(const char* path);

 private:
  static constexpr size_t kMaxOutput = 65536;

  void processEvent(int handle) override;
  void finish();

  Callback* const callback;
  os::ProcessHandle worker;
  plat::Handle output;
  std::string received;
};

// What the worker printed: "found <answer>" or "none", ending in a line feed, or "error
// <message>"; anything else (a worker that crashed, or was made to print something else) is a
// failure with the text "no answer from the worker". Control characters of the text read as spaces.
struct PacReply {
  enum Kind { Found, NotFound, Failed };
  Kind kind;
  std::string text;
};
PacReply readPacReply(const std::string& output);

// The WPAD script URLs to try for a host's fully qualified name, most specific first:
// "http://wpad.<domain>/wpad.dat" for each parent domain of at least two labels, then
// "http://wpad/wpad.dat" (the resolver's search list).
std::vector<std::string> wpadUrls(const char* fqdn);

}  // namespace http
