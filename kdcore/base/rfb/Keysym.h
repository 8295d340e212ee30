// Keysyms as RFB key events carry them: conversion to and from Unicode, folding of equivalent
// keysyms, classification, and the display names of keyboard shortcuts.
//
// Latin-1 keysyms equal their character; 0x1000000 + c is the Unicode keysym of code point c;
// other values are the legacy sets of X11's keysymdef.h.
#pragma once

#include <plat/DString.h>

#include <cstdint>
#include <set>
#include <vector>

namespace rfb {

constexpr uint32_t keysymUnicodeBase = 0x1000000;

// Shortcut values: a keysym in bits 0-24 with modifier flags above it.
constexpr uint32_t shortcutKeyMask = 0x1ffffff;
constexpr uint32_t shortcutShift = 0x2000000;
constexpr uint32_t shortcutCtrl = 0x4000000;
constexpr uint32_t shortcutAlt = 0x8000000;

// Builds the lookup maps; safe to call from any thread, any number of times.
void initKeysymTables();
void ensureKeysymTables();

// The character the key produces, 0 for none.
uint32_t keysymToUcs(uint32_t keysym);
// The keysym of a character, 0 for none (control characters other than the function keys').
uint32_t ucsToKeysym(uint32_t ucs);
// Unicode keysyms become legacy ones where one exists, then aliases (keypad, right-hand
// modifiers) become their canonical keysym.
uint32_t normaliseKeysym(uint32_t keysym);
uint32_t legacyKeysym(uint32_t keysym);
// The canonical keysym of an alias, the alias of a canonical keysym, else 0.
uint32_t alternateKeysym(uint32_t keysym);

bool isModifierKeysym(uint32_t keysym);
bool isKeypadKeysym(uint32_t keysym);
bool isVolumeKeysym(uint32_t keysym);
bool isShiftPressed(const std::set<uint32_t>& pressed);
bool isCtrlPressed(const std::set<uint32_t>& pressed);
bool isAltPressed(const std::set<uint32_t>& pressed);

// "Ctrl+Shift+S", "Alt+F4", "Enter".
plat::DString keyName(uint32_t shortcut);
// The name of the keys that have one of their own ("BkSp", "PgUp", "F1"...), else null.
const char* keysymShortName(uint32_t keysym);

// One UTF-8 character, or "F1" to "F19"; 0 otherwise.
uint32_t keysymFromText(const char* text);
// The keysyms typing a text up to end (null: its NUL). A character without keysym, or a control
// character unless allowed, empties the result, or with skipUnmapped is dropped.
std::vector<uint32_t> keysymsFromText(const char* text, const char* end = nullptr,
                                      bool allowControl = false, bool skipUnmapped = false);

}  // namespace rfb
