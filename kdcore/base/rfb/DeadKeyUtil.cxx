/*
 * Turns key events into composed characters: a dead key, or Multi_key followed by a spacing
 * accent, sets a pending accent that the next key composes with. Spacing-to-dead pairs and
 * compositions come from built-in tables, optionally replaced or extended from a JSON file named
 * by a parameter. pressed_ tracks consumed presses so their releases are swallowed too.
 */
#include <rfb/DeadKeyUtil.h>

#include <plat/BaseParameters.h>
#include <plat/Exception.h>
#include <plat/JsonReader.h>
#include <plat/LogSrc.h>
#include <plat/Number.h>
#include <plat/utf8.h>
#include <rdr/FileInStream.h>
#include <rfb/Keysym.h>

#include <cstring>

namespace rfb {

namespace {

plat::LogSrc vlog("DeadKeyUtil");

constexpr uint32_t deadGrave = 0xfe50, deadAcute = 0xfe51, deadCircumflex = 0xfe52,
                   deadTilde = 0xfe53, deadMacron = 0xfe54, deadBreve = 0xfe55,
                   deadAbovedot = 0xfe56, deadDiaeresis = 0xfe57, deadAbovering = 0xfe58,
                   deadDoubleacute = 0xfe59, deadCaron = 0xfe5a, deadCedilla = 0xfe5b,
                   deadOgonek = 0xfe5c, deadStroke = 0xfe63, deadGreekDialytikaTonos = 0x1000344;

// Several spacing keysyms may share a dead key; spacingForDead returns the first listed, so
// deadAcute maps back to 0x27.
const DeadKeyUtil::DeadPair builtinPairs[] = {
    {0x60, deadGrave},           {0x27, deadAcute},          {0xb4, deadAcute},
    {0x1000384, deadAcute},      {0x5e, deadCircumflex},     {0x7e, deadTilde},
    {0xaf, deadMacron},          {0x1a2, deadBreve},         {0x1ff, deadAbovedot},
    {0x22, deadDiaeresis},       {0xa8, deadDiaeresis},      {0xb0, deadAbovering},
    {0x1bd, deadDoubleacute},    {0x1b7, deadCaron},         {0xb8, deadCedilla},
    {0x1b2, deadOgonek},         {0x10002da, deadAbovering}, {0x7ae, deadGreekDialytikaTonos},
    {0x10002c6, deadCircumflex}, {0x10002dc, deadTilde},
};

// Per dead key, the base characters and what each composes into, both as UTF-8 texts of equal
// length in characters.
struct ComposeRow {
  uint32_t dead;
  const char* bases;
  const char* results;
};

// Bases and results align character by character; a space base gives the accent alone. compose
// returns the first match, so deadAcute with a space gives the first of its two results.
const ComposeRow composeRows[] = {
    {deadGrave, " AEIOUaeiouWYwy", "`ÀÈÌÒÙàèìòùẀỲẁỳ"},
    {deadAcute, "  AEIOUYaeiouyCLNRSZclnrszWwΑΕΗΙΟΥΩαεηιουω",
     "'´ÁÉÍÓÚÝáéíóúýĆĹŃŔŚŹćĺńŕśźẂẃΆΈΉΊΌΎΏάέήίόύώ"},
    {deadCircumflex, " AEIOUaeiouCGHJScghjsWYwy", "^ÂÊÎÔÛâêîôûĈĜĤĴŜĉĝĥĵŝŴŶŵŷ"},
    {deadTilde, " ANOanoIUiu", "~ÃÑÕãñõĨŨĩũ"},
    {deadMacron, "AEIOUaeiou", "ĀĒĪŌŪāēīōū"},
    {deadBreve, " AaGUgu", "˘ĂăĞŬğŭ"},
    {deadAbovedot, " ZzCGIcgEeBDFMPSTbdfmpst", "˙ŻżĊĠİċġĖėḂḊḞṀṖṠṪḃḋḟṁṗṡṫ"},
    {deadDiaeresis, "  AEIOUaeiouyWwYΙΥιυ", "\"¨ÄËÏÖÜäëïöüÿẄẅŸΪΫϊϋ"},
    {deadAbovering, " AaUu", "°ÅåŮů"},
    {deadDoubleacute, " OUou", "˝ŐŰőű"},
    {deadCaron, " CDELNRSTZcdelnrstz", "ˇČĎĚĽŇŘŠŤŽčďěľňřšťž"},
    {deadCedilla, " CcSTstGKLNRgklnr", "¸ÇçŞŢşţĢĶĻŅŖģķļņŗ"},
    {deadOgonek, " AaEeIUiu", "˛ĄąĘęĮŲįų"},
    {deadStroke, "LlDdHh", "ŁłĐđĦħ"},
    {deadGreekDialytikaTonos, " ιυ", "΅ΐΰ"},
};

// The built-in tables in the order they are searched: Latin-1, Latin-2, Latin-3 and Latin-4
// results, extended Latin as Unicode keysyms, Latin-9, Greek.
int tableOf(uint32_t composed) {
  // Numbers a composed keysym's table: 0 up to 0xff, 4 from keysymUnicodeBase, 1 to 3 and 5 by the
  // high byte, and 6 otherwise; for example, 0x1a3 goes to table 1.
  if (composed <= 0xff) return 0;
  if (composed >= keysymUnicodeBase) return 4;
  switch (composed >> 8) {
    case 1:
      return 1;
    case 2:
      return 2;
    case 3:
      return 3;
    case 0x13:
      return 5;
    default:
      return 6;
  }
}

std::vector<std::vector<DeadKeyUtil::Composition>> builtinTables() {
  // Seven tables, one for each value tableOf returns; their order fixes the search order in
  // compose.
  std::vector<std::vector<DeadKeyUtil::Composition>> tables(7);
  for (const ComposeRow& row : composeRows) {
    const char* b = row.bases;
    const char* r = row.results;
    while (*b && *r) {
      uint32_t base = ucsToKeysym(plat::utf8Decode(b, 4));
      uint32_t composed = ucsToKeysym(plat::utf8Decode(r, 4));
      tables[tableOf(composed)].push_back({composed, row.dead, base});
    }
  }
  return tables;
}

uint32_t hexKeysym(const plat::JsonPtr& value) {
  // File entries are hexadecimal keysym strings.
  return plat::parseUnsigned(value->asString()->c_str(), 16);
}

}  // namespace

bool isDeadKeysym(uint32_t k) {
  return (k >= 0xfe50 && k <= 0xfe63) || k == 0x1000344;
}

plat::JsonPtr readJsonValue(rdr::InStream& is, const char* contentType) {
  plat::JsonReader reader(&is);
  return reader.readDocument(contentType);
}

plat::SharedPtr<plat::JsonObject> readJsonObject(rdr::InStream& is, const char* contentType) {
  return plat::JsonValue::asObjectPtr(readJsonValue(is, contentType));
}

DeadKeyUtil::DeadKeyUtil() {
  active_.assign(std::begin(builtinPairs), std::end(builtinPairs));
  // Built once and shared by every instance.
  static const std::vector<std::vector<Composition>> builtin = builtinTables();
  for (const auto& table : builtin)
    addCompositions(table);
  // Without a layout, only the generic deadKeys member and the compositions are read.
  readDeadKeyInfo(nullptr);
}

void DeadKeyUtil::addCompositions(std::vector<Composition> table) {
  for (const Composition& c : table)
    index_[c.composed] = c;
  tables_.push_back(std::move(table));
}

uint32_t DeadKeyUtil::deadForSpacing(uint32_t spacing) const {
  for (const DeadPair& p : active_)
    if (p.spacing == spacing) return p.dead;
  return 0;
}

uint32_t DeadKeyUtil::spacingForDead(uint32_t dead) const {
  for (const DeadPair& p : active_)
    if (p.dead == dead) return p.spacing;
  return 0;
}

uint32_t DeadKeyUtil::compose(uint32_t dead, uint32_t base) const {
  for (const auto& table : tables_)
    for (const Composition& c : table)
      if (c.dead == dead && c.base == base) return c.composed;
  return 0;
}

bool DeadKeyUtil::decompose(uint32_t composed, uint32_t* dead, uint32_t* base) const {
  auto it = index_.find(composed);
  if (it == index_.end()) return false;
  *dead = it->second.dead;
  *base = it->second.base;
  return true;
}

bool DeadKeyUtil::processKey(uint32_t k, bool down, std::vector<uint32_t>& out) {
  // A release of a consumed key is swallowed; a press that was already recorded goes on to be
  // processed.
  if (pressed_.erase(k) && !down) return true;
  // Multi_key presses arm compose mode; its releases are swallowed.
  if (k == 0xff20) {  // Multi_key
    if (down) compose_ = true;
    return true;
  }
  if (compose_ && !isModifierKeysym(k) && down) {
    // The next non-modifier press picks the dead key for that spacing character, or 0 when none
    // exists, so that the following key passes through unchanged.
    pending_ = deadForSpacing(k);
    compose_ = false;
    pressed_.insert(k);
    return true;
  }
  if (isDeadKeysym(k)) {
    if (down) pending_ = k;
    return true;
  }
  // Returning false lets the key through: there is no pending accent, or it is a modifier or a
  // release.
  if (!pending_ || isModifierKeysym(k) || !down) return false;
  out.clear();
  // For example, a pending deadAcute followed by a base that has no composition sends 0x27 and
  // then the base.
  if (uint32_t composed = compose(pending_, k)) {
    out.push_back(composed);
  } else {
    // A dead key without a spacing form sends only the key: keysym 0 would reach the injector.
    if (uint32_t spacing = spacingForDead(pending_)) out.push_back(spacing);
    out.push_back(k);
  }
  pending_ = 0;
  // Recorded so the matching release is swallowed by the first check.
  pressed_.insert(k);
  return true;
}

void DeadKeyUtil::findDeadChars(const KeyboardLayout& layout, std::vector<uint32_t>& out) {
  readDeadKeyInfo(layout.layoutName());
  for (const DeadPair& p : active_) {
    uint32_t c = keysymToUcs(p.spacing);
    // A dead char is an accent the layout cannot type directly but has a dead key for.
    if (!c || layout.hasKeysym(p.spacing) || !layout.hasKeysym(p.dead)) continue;
    vlog.debug("Found dead char 0x%x, dead key 0x%x", c, p.dead);
    out.push_back(c);
  }
}

void DeadKeyUtil::readDeadKeyInfo(const char* layout) {
  // Resets to the built-in pairs first, so an empty path or a failed read leaves only those.
  active_.assign(std::begin(builtinPairs), std::end(builtinPairs));
  const plat::String path(plat::params::deadKeyFile.getValue());
  if (!path.c_str() || !*path.c_str()) return;
  try {
    vlog.info("Reading dead key info from %s", path.c_str());
    rdr::FileInStream file(path.c_str());
    plat::SharedPtr<plat::JsonObject> doc = readJsonObject(file);
    bool found = false;
    if (layout) {
      // A member for the layout wins over the generic deadKeys.
      plat::DString member("deadKeys-%s", layout);
      found = readDeadKeys(*doc, member.c_str());
    }
    if (!found) readDeadKeys(*doc, "deadKeys");
    readComps(*doc);
  } catch (plat::Exception& e) {
    vlog.info("Error reading dead key file: %s", e.str());
  }
}

bool DeadKeyUtil::readDeadKeys(const plat::JsonObject& doc, const char* member) {
  plat::JsonArray* list = doc.findArray(member);
  if (!list) {
    // A member that is present but not an array is an error; one that is absent is not.
    if (doc.getOptional(member)) throw plat::Exception("%s is not an array", member);
    return false;
  }
  vlog.debug("Got %d dead keys", list->size());
  std::vector<DeadPair> pairs;
  for (const plat::JsonPtr& entry : *list) {
    plat::JsonArray* pair = entry->asArray();
    DeadPair p{hexKeysym(pair->get(0)), hexKeysym(pair->get(1))};
    vlog.verbose("spacing 0x%x dead 0x%x", p.spacing, p.dead);
    pairs.push_back(p);
  }
  // Replaces the pairs only after every entry has been read, so a failing entry keeps the previous
  // ones.
  active_ = std::move(pairs);
  return true;
}

bool DeadKeyUtil::readComps(const plat::JsonObject& doc) {
  // Read once per instance, so layout changes do not append the same compositions again.
  if (compsRead_) return false;
  compsRead_ = true;
  plat::JsonArray* list = doc.findArray("comps");
  if (!list) {
    if (doc.getOptional("comps")) throw plat::Exception("comps is not an array");
    return false;
  }
  vlog.debug("Got %d comps", list->size());
  std::vector<Composition> comps;
  for (const plat::JsonPtr& entry : *list) {
    plat::JsonArray* triple = entry->asArray();
    Composition c{hexKeysym(triple->get(0)), hexKeysym(triple->get(1)), hexKeysym(triple->get(2))};
    vlog.verbose("comb 0x%x dead 0x%x base 0x%x", c.composed, c.dead, c.base);
    comps.push_back(c);
  }
  // Added after the built-in tables: compose finds a built-in match first, while decompose takes
  // the file's.
  addCompositions(std::move(comps));
  return true;
}

}  // namespace rfb
