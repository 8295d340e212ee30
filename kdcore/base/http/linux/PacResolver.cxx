/*
 * Runs a PAC evaluation in a separate worker process. The constructor writes the script, the URL
 * and the host as three lines into an in-memory file that becomes the worker's standard input, and
 * connects the worker's standard output to a non-blocking pipe that the current thread's event
 * manager watches. processEvent collects that output; when it ends, finish stops and reaps the
 * worker, readPacReply reads the first line, and the result goes to the callback. finish is shared
 * by the destructor and by the constructor's failure path. wpadUrls lists the candidate
 * auto-detection URLs for a host name.
 */
#include <http/PacResolver.h>

#include <os/ExePath.h>
#include <plat/File.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace http {

namespace {

plat::String& workerPathSlot() {
  static plat::String path;
  return path;
}

}  // namespace

plat::String PacResolver::workerPath() {
  // Unless setWorkerPath set a path, the worker is expected in the module's own directory.
  if (!workerPathSlot().isNull()) return workerPathSlot();
  return plat::joinPath(os::getModuleDir().c_str(), "nimbrel-pac");
}

void PacResolver::setWorkerPath(const char* path) {
  workerPathSlot() = plat::String(path);
}

PacResolver::PacResolver(Callback* callback, const char* script, const char* url, const char* host)
    : callback(callback) {
  // Fetched first so that a thread without an event manager fails before any descriptor or process
  // exists.
  plat::EventManager& manager = plat::EventManager::current();  // throws before a worker starts
  // The request goes on the worker's standard input, not its command line, which every user
  // can read (a PAC URL may carry a password).
  std::string request;
  for (const char* line : {script, url, host}) {
    // Each part must fit on one line, because the request is three newline-terminated lines.
    if (strchr(line, '\n')) throw plat::Exception("PAC request with a line break");
    request.append(line).append("\n");
  }
  // MFD_CLOEXEC keeps the file out of other children; the dup2 onto descriptor 0 gives the worker
  // a copy without that flag.
  plat::Handle input(memfd_create("pac-request", MFD_CLOEXEC));
  if (!input.valid()) throw plat::SystemException("memfd_create", errno);
  // The offset is rewound because the worker's standard input shares it and must start reading at
  // the first byte.
  if (write(input.fd(), request.data(), request.size()) != static_cast<ssize_t>(request.size()) ||
      lseek(input.fd(), 0, SEEK_SET) != 0)
    throw plat::SystemException("Writing the PAC request", errno);

  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) throw plat::SystemException("pipe", errno);
  // writeEnd closes when the constructor returns, so the parent holds no write end, and the read
  // end reports end of file once the worker exits.
  plat::Handle readEnd(pipeFds[0]), writeEnd(pipeFds[1]);

  const plat::String program = workerPath();
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input.fd(), 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.fd(), 1);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error code instead of setting errno.
  if (error != 0) throw plat::SystemExceptionFmt("Starting %s", error, program.c_str());
  worker = os::ProcessHandle(pid);

  output = std::move(readEnd);
  // Non-blocking so that processEvent can drain everything that is available and return on EAGAIN.
  fcntl(output.fd(), F_SETFL, O_NONBLOCK);
  try {
    manager.setHandler(output.fd(), this);
  } catch (plat::Exception&) {
    // Kills and reaps the worker that was already started before the exception leaves the
    // constructor.
    finish();
    throw;
  }
}

PacResolver::~PacResolver() {
  finish();
}

void PacResolver::finish() {
  // The handler is removed before the descriptor is closed; eventManager() may be null.
  if (output.valid() && eventManager()) eventManager()->setHandler(output.fd(), nullptr);
  output = plat::Handle();
  if (worker.valid()) {
    try {
      // Killed whether or not it has already exited; kill errors are ignored because the wait
      // below still reaps the process.
      worker.kill(SIGKILL);
    } catch (plat::Exception&) {
    }
    int code = 0;
    worker.wait(&code, -1, "nimbrel-pac");
  }
}

void PacResolver::processEvent(int) {
  char chunk[4096];
  while (true) {
    ssize_t n = read(output.fd(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    // A chunk that would push the total past kMaxOutput is dropped, and reading stops.
    if (n > 0 && received.size() + static_cast<size_t>(n) <= kMaxOutput) {
      received.append(chunk, static_cast<size_t>(n));
      continue;
    }
    break;  // end of output, a read error or too much of it
  }
  // The worker is stopped and reaped before any callback runs.
  finish();

  const PacReply reply = readPacReply(received);
  switch (reply.kind) {
    case PacReply::Found:
      callback->pacResolved(this, reply.text.c_str());
      return;
    case PacReply::NotFound:
      callback->pacScriptNotFound(this);
      return;
    case PacReply::Failed: {
      plat::Exception error("PAC evaluation failed: %s", reply.text.c_str());
      callback->pacFailed(this, error);
      return;
    }
  }
}

PacReply readPacReply(const std::string& output) {
  const size_t eol = output.find('\n');
  std::string line = output.substr(0, eol);
  // Control characters become spaces, so the text that is passed on stays one line.
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  // "found" and "none" count only on a complete, newline-terminated line; "error" counts even
  // without one. Empty output fails with "no answer from the worker".
  if (eol != std::string::npos && line.compare(0, 6, "found ") == 0)
    return {PacReply::Found, line.substr(6)};
  if (eol != std::string::npos && line == "none") return {PacReply::NotFound, {}};
  if (line.compare(0, 6, "error ") == 0) return {PacReply::Failed, line.substr(6)};
  return {PacReply::Failed, "no answer from the worker"};
}

// Example: "pc.corp.example.com." gives wpad.corp.example.com, wpad.example.com, then the bare
// "wpad" URL; a host without a dot, or one like "pc.example", gives only the bare URL.
std::vector<std::string> wpadUrls(const char* fqdn) {
  std::vector<std::string> urls;
  std::string domain = fqdn ? fqdn : "";
  while (!domain.empty() && domain.back() == '.')
    domain.pop_back();
  // The first label is the host's own name; the walk stops before a top-level domain, where a
  // "wpad" host would belong to strangers.
  size_t dot = domain.find('.');
  while (dot != std::string::npos) {
    domain.erase(0, dot + 1);
    if (domain.find('.') == std::string::npos) break;
    urls.push_back("http://wpad." + domain + "/wpad.dat");
    dot = domain.find('.');
  }
  urls.push_back("http://wpad/wpad.dat");
  return urls;
}

}  // namespace http
