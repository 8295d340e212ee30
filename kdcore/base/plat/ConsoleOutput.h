// Console-aware output. On a terminal the text is formatted whole under one process-wide lock
// and written in one piece, so lines from several threads (and from stdout and stderr) do not
// interleave; anywhere else these are the plain stdio calls.

#pragma once

#include <cstdarg>
#include <cstdio>

namespace plat {

int consoleVfprintf(FILE* f, const char* fmt, va_list args) __attribute__((format(printf, 2, 0)));
int consoleFprintf(FILE* f, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int consolePutc(int c, FILE* f);
// 0 on a terminal, else the result of fputs.
int consolePuts(const char* text, FILE* f);
// The text and "\n" on stdout under the stream's lock; a failed write returns its negative
// result without the newline.
int consolePutsLine(const char* text);

}  // namespace plat
