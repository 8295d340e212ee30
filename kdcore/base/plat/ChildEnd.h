// How a child process ended, as its parent sees it in a wait status, and the note a program
// leaves when one of its children crashed.
//
// A crash two launches down (the agent of a server that a test started) is reaped by the
// program in between, never by the test. Every program reaps its children through
// os::ProcessHandle, which notes each crash in the file that the environment variable
// NB_CHILD_CRASH_LOG names: the test helpers set it, and a test fails on any line there.

#pragma once

#include <sys/types.h>

#include <string>

namespace plat {

// The variable naming the file of crash notes; unset (as outside the tests) nothing is noted.
constexpr const char* kChildCrashLogVar = "NB_CHILD_CRASH_LOG";

// Whether the wait status is a crash: an end by a signal whose default action dumps a core
// (SIGSEGV, SIGABRT, SIGBUS, SIGILL, SIGFPE...), or an end that left a core.
bool isCrash(int waitStatus);

// The end in words: "exit code 3", "signal 11 (Segmentation fault), core dumped".
std::string describeEnd(int waitStatus);

// Appends "<name> (pid <pid>) crashed: <describeEnd>" to the crash-note file when the variable
// names one. One write per note, so notes of several processes never interleave.
void noteChildCrash(const char* name, pid_t pid, int waitStatus);

}  // namespace plat
