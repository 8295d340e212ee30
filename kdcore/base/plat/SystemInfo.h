// Facts about the machine and the process for the start-up and the log header: the processor
// architecture, a description of the operating system, the environment, the application-data
// folders and absolute paths.

#pragma once

#include <plat/String.h>

namespace plat {

// "x64", "arm64" or "x86"; "WOW64" for a 32-bit process on a 64-bit machine; any other machine
// by the kernel's own name for it ("riscv64"). Returns buf.
char* getOsArchitecture(char (&buf)[32]);
// The same answer for a kernel machine name (uname) and the width of the process in bits.
char* osArchitectureName(const char* machine, int processBits, char (&buf)[32]);

// The running system in one line, such as "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64".
String getOsDescription();

// The kernel as uname(2) names it, read once; empty fields when it cannot be read.
struct KernelInfo {
  String sysname{""};  // "Linux"
  String release{""};  // "6.1.0-18-amd64"
  String machine{""};  // "x86_64"
};
const KernelInfo& kernelInfo();
// The text of os-release (/etc/os-release, else /usr/lib/os-release), read once; null when
// there is none.
const String& osReleaseText();
// The value of key in an os-release text (KEY=value lines, the value optionally quoted as in
// the shell); null when the key is absent.
String osReleaseValue(const char* text, const char* key);
// The distribution's name in an os-release text: PRETTY_NAME, else NAME and VERSION, else NAME;
// empty when unknown.
String osNameOf(const char* osRelease);
// The machine's host name; empty when it cannot be read. Never throws.
String getHostName();

// Sets a variable of the process environment; an empty value removes it. 0 or the errno value.
int setEnv(const char* name, const char* value);
void unsetEnv(const char* name);

// The company name of the application identity (os::AppInfo keeps it here): the folder name
// getAppDataDir uses when given none. Null until set; set at start, before other threads exist.
const char* appCompany();
void setAppCompany(const char* company);

// The application-data folder of a scope: 0 the user's configuration folder
// ($XDG_CONFIG_HOME), 1 the user's data folder ($XDG_DATA_HOME), 2 the service's machine-wide
// folder (/var/lib). The folder is name (appCompany when null) inside it, with "-Service"
// appended for scope 2. With adjust, scope 2 in a process that is not an administrator becomes
// scope 1. With create the folder is made (private to its owner).
// Throws "AppDataDir failed to find suitable directory" when no base folder exists.
String getAppDataDir(int scope, const char* name, bool create, bool adjust);
// Creates the folder of getAppDataDir: root-owned and private for scope 2 in an administrator
// process, else private to the user; an existing folder is fine.
void ensureAppDataDir(int scope, const char* path);

// The process's current directory; throws SystemException "GetCurrentDirectory".
String getCurrentDir();
// path itself when absolute, else joined to the current directory; normalised either way.
String absolutePath(const char* path);

}  // namespace plat
