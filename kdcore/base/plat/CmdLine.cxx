/*
 * Splits one command-line text into arguments and joins arguments back into one text. Spaces and
 * tabs outside quotes separate arguments, and a double quote toggles quoting. A run of backslashes
 * is literal unless a quote follows it. getProcessArgs keeps the parsed arguments and their char*
 * vector in function-local statics, under one mutex.
 */
#include <plat/CmdLine.h>

#include <mutex>
#include <string>

#include <plat/DString.h>

namespace plat {

void parseCmdLine(std::vector<String>& out, const char* cmdLine) {
  if (!cmdLine) return;
  std::string arg;
  bool inArg = false;
  bool quoted = false;
  const char* p = cmdLine;
  while (*p) {
    char c = *p;
    if (!quoted && (c == ' ' || c == '\t')) {
      if (inArg) out.emplace_back(arg.c_str());
      arg.clear();
      inArg = false;
      p++;
    } else if (c == '\\') {
      const char* run = p;
      while (*p == '\\')
        p++;
      size_t n = p - run;
      if (*p == '"') {
        arg.append(n / 2, '\\');
        if (n % 2) {
          arg += '"';
          p++;
        }
      } else {
        arg.append(n, '\\');
      }
      inArg = true;
    } else if (c == '"') {
      // Setting inArg here means "" on its own still yields one empty argument.
      quoted = !quoted;
      inArg = true;
      p++;
    } else {
      arg += c;
      inArg = true;
      p++;
    }
  }
  if (inArg) out.emplace_back(arg.c_str());
}

// The returned argv points into the static vectors, so it stays valid only until the next call
// rebuilds pointers.
void getProcessArgs(int* argc, char*** argv, const char* cmdLine) {
  static std::mutex lock;
  static std::vector<String> args;
  static std::vector<char*> pointers;
  std::lock_guard<std::mutex> guard(lock);
  parseProcessCmdLine(args, cmdLine);
  // Growing args moves the owners of the texts, never the texts themselves.
  pointers.clear();
  for (const String& a : args)
    pointers.push_back(const_cast<char*>(a.c_str()));
  pointers.push_back(nullptr);
  *argc = static_cast<int>(args.size());
  *argv = pointers.data();
}

String joinCmdLine(const char* const* first, const char* const* last) {
  // An empty range gives a default-constructed String.
  if (first == last) return String();
  DString line;
  // Roughly 20 characters per argument are reserved.
  line.reserve(static_cast<int>(last - first) * 20);
  for (const char* const* a = first; a != last; ++a)
    line.appendQuotedArg(*a);
  return line.takeString();
}

}  // namespace plat
