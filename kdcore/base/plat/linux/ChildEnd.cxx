/*
 * Interprets a child process's wait status: isCrash decides whether the end counts as a crash, and
 * describeEnd turns the status into a short text. noteChildCrash combines a name, a pid and that
 * text into one line, appended to a file named by an environment variable.
 */
#include <plat/ChildEnd.h>

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace plat {

bool isCrash(int waitStatus) {
  if (!WIFSIGNALED(waitStatus)) return false;
  // A core dump always counts as a crash; without one, only the signals listed below do, those
  // whose default action is a core dump, while SIGKILL or SIGTERM do not.
  if (WCOREDUMP(waitStatus)) return true;
  switch (WTERMSIG(waitStatus)) {
    case SIGQUIT:
    case SIGILL:
    case SIGTRAP:
    case SIGABRT:
    case SIGBUS:
    case SIGFPE:
    case SIGSEGV:
    case SIGSYS:
    case SIGXCPU:
    case SIGXFSZ:
      return true;
    default:
      return false;
  }
}

std::string describeEnd(int waitStatus) {
  // exit(3) gives "exit code 3"; a status that is neither an exit nor a signal, such as a stop,
  // gives the raw number.
  if (WIFEXITED(waitStatus)) return "exit code " + std::to_string(WEXITSTATUS(waitStatus));
  if (!WIFSIGNALED(waitStatus)) return "wait status " + std::to_string(waitStatus);
  const int sig = WTERMSIG(waitStatus);
  // For signal 11 with a core dump the text reads "signal 11 (Segmentation fault), core dumped";
  // an unknown signal gives "unknown".
  const char* name = sigdescr_np(sig);
  std::string text = "signal " + std::to_string(sig) + " (" + (name ? name : "unknown") + ")";
  if (WCOREDUMP(waitStatus)) text += ", core dumped";
  return text;
}

void noteChildCrash(const char* name, pid_t pid, int waitStatus) {
  const char* path = getenv(kChildCrashLogVar);
  // An unset or empty variable turns the notes off.
  if (!path || !*path) return;
  const std::string line = std::string(name && *name ? name : "<unknown>") + " (pid " +
                           std::to_string(pid) + ") crashed: " + describeEnd(waitStatus) + "\n";
  // O_APPEND puts each line at the end of the file, O_NOFOLLOW refuses a symbolic link as the last
  // part of the path, and a new file gets mode 0600.
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  // A note is for a test to read; a program goes on whether it could be written or not.
  [[maybe_unused]] ssize_t written = write(fd, line.data(), line.size());
  close(fd);
}

}  // namespace plat
