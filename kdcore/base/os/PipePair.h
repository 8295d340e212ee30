// Names of the system's objects, and pairs of connected channel ends inside one process.
//
// Objects (channels and the like) are named "<company>.<user>.<app>.<name>[.<id>[.<seq>]]", so
// that copies of the program run by different users or as different applications never meet.
// A pipe pair is how a thread gets a message channel to another thread: two connected ends,
// each then owned and used by one thread.

#pragma once

#include <io/Io.h>
#include <plat/DString.h>
#include <plat/String.h>

#include <cstdint>

namespace os {

// id -1 is the process id; id appears when it is not 0 or seq is positive, seq (only after id)
// when it is 0 or more. user and app null: the process's user and application.
plat::DString makeObjectName(const char* name, const char* user = nullptr,
                             const char* app = nullptr, int64_t id = 0, int seq = -1);

// Splits a name at its dots into company, user, app and name. False when the company is not
// ours; otherwise user receives the user part (null when missing) and the result says whether
// the app and the name (when given) match.
bool parseObjectName(const char* objectName, const char* name, const char* app, plat::String& user);

// Two connected ends: first the client end, second the server end. Ends still held when the
// pair goes are shut down (no flush, no handler call), the second first.
struct PipePair {
  PipePair() = default;
  PipePair(PipePair&& other) noexcept : first(other.first), second(other.second) {
    other.first = other.second = nullptr;
  }
  PipePair& operator=(PipePair&&) = delete;
  ~PipePair();

  io::Io* first = nullptr;
  io::Io* second = nullptr;
};

// Throws plat::SystemException "CreatePipe" when no pair can be made, "Timed out" or
// "pipePair: bad nonce" when the check of the new pair fails.
PipePair pipePair();

}  // namespace os
