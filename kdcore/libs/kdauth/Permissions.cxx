/*
 * Parses and prints permission strings over a per-letter value array, and keeps the process-wide
 * letter table that the parser uses to expand group letters. Each entry point that reads the table
 * first calls ensureBuiltins, which registers the built-in letters s, k, p, c and q and their
 * groups. A Permissions object holds the values plus the text they were parsed from. When the
 * values change without matching text, the text is cleared, and toString then rebuilds a canonical
 * one on demand.
 */
#include <kdauth/Permissions.h>

#include <loc/Localize.h>

#include <algorithm>
#include <map>
#include <string>

namespace kdauth {

namespace {

struct Table {
  std::vector<PermissionDefn> defns;
  std::map<char, std::string> groups;  // group letter -> member letters, in registration order
};

Table& table() {
  static Table t;
  return t;
}

// Only a to z count: 'z' is minCode + 25 and passes, '{' is minCode + 26 and fails.
bool isCode(char c) {
  return c >= Permissions::minCode && c < Permissions::minCode + Permissions::nCodes;
}

void addDefinition(char code, const char* description, const char* groups, const char* params) {
  Table& t = table();
  if (!isCode(code) || t.groups.count(code) != 0)
    throw plat::Exception("Permission letter '%c' is not a free letter", code);
  for (const PermissionDefn& d : t.defns)
    if (d.code == code) throw plat::Exception("Permission letter '%c' is already registered", code);

  PermissionDefn defn{code, plat::String(description), {}};
  std::string names = params ? params : "";
  // Splits params at commas, so "AcceptCutText,SendCutText" gives two names; null or empty params
  // give none.
  for (size_t start = 0; !names.empty();) {
    size_t comma = names.find(',', start);
    defn.params.emplace_back(names.c_str() + start,
                             int((comma == std::string::npos ? names.size() : comma) - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }

  // q ("bypass the prompt") stays last.
  auto q = std::find_if(t.defns.begin(), t.defns.end(),
                        [](const PermissionDefn& d) { return d.code == 'q'; });
  // With no q registered, find_if yields end and the new letter is appended.
  t.defns.insert(q, std::move(defn));
  // The letter joins each group named in groups, after that group's earlier members.
  for (const char* g = groups ? groups : ""; *g; ++g)
    t.groups[*g].push_back(code);
}

void ensureBuiltins() {
  static bool done = false;
  if (done) return;
  done = true;
  registerTranslations();
  // Resulting groups: f holds s, k, p, c and q; d holds s, k, p and c; v holds s; i holds k, p and
  // c.
  addDefinition('s', loc::tr("kdauth_permissions_view_desc"), "fdv", nullptr);
  addDefinition('k', loc::tr("kdauth_permissions_keyevents_desc"), "fdi", "AcceptKeyEvents");
  addDefinition('p', loc::tr("kdauth_permissions_ptrevents_desc"), "fdi", "AcceptPointerEvents");
  addDefinition('c', loc::tr("kdauth_permissions_cuttext_desc"), "fdi",
                "AcceptCutText,SendCutText");
  addDefinition('q', loc::tr("kdauth_permissions_noquery_desc"), "f", nullptr);
}

}  // namespace

Permissions::ParseException::ParseException(const char* str) noexcept
    : plat::Exception("Invalid permissions string: %s", str) {
  setTypeName("PermissionsParse");
}

Permissions::Permissions() = default;

Permissions::Permissions(const char* str) {
  setFromString(str);
}

void Permissions::clear() {
  values_.fill(NotGranted);
  text_ = plat::String();
  explicit_ = false;
}

void Permissions::setFromString(const char* str) {
  ensureBuiltins();
  clear();
  if (!str) return;
  // The mode only moves forward: Grant, Deny after '-', Mark after '!'. '+' may appear once and
  // only in Grant, and '0' is skipped.
  enum Mode { Grant, Deny, Mark } mode = Grant;
  bool plusSeen = false;
  for (const char* p = str; *p; ++p) {
    char c = *p;
    bool ok = true;
    if (c == '-') {
      ok = mode == Grant;
      mode = Deny;
    } else if (c == '!') {
      ok = mode != Mark;
      mode = Mark;
    } else if (c == '+') {
      ok = mode == Grant && !plusSeen;
      plusSeen = true;
    } else if (c == '0') {
    } else if (isCode(c)) {
      // Example "d-k!c": d grants s, k, p and c, -k denies k and !c marks c, which leaves s and p
      // granted.
      std::uint8_t v = mode == Grant ? Granted : mode == Deny ? NotGranted : Marked;
      auto group = table().groups.find(c);
      // A group letter sets all of its members and not itself.
      if (group != table().groups.end()) {
        for (char m : group->second)
          values_[m - minCode] = v;
      } else {
        values_[c - minCode] = v;
      }
    } else {
      ok = false;
    }
    if (!ok) {
      // Never leave the letters before the bad character granted.
      clear();
      throw ParseException(str);
    }
  }
  // The original text is kept, so toString returns "d-k!c" and not the canonical form.
  text_ = str;
  explicit_ = true;
}

// Granted letters come first in alphabetical order, then '!' and the marked ones, so the "d-k!c"
// set gives "ps!c".
plat::String Permissions::canonicalForm(const std::array<std::uint8_t, nCodes>& values) {
  std::string s;
  for (int i = 0; i < nCodes; ++i)
    if (values[i] == Granted) s += char(minCode + i);
  bool marked = false;
  for (int i = 0; i < nCodes; ++i) {
    if (values[i] != Marked) continue;
    if (!marked) s += '!';
    marked = true;
    s += char(minCode + i);
  }
  return plat::String(s.c_str());
}

const char* Permissions::toString() const {
  if (text_.isNull()) text_ = canonicalForm(values_);
  return text_.c_str();
}

void Permissions::canonicalise() {
  text_ = canonicalForm(values_);
  explicit_ = true;
}

void Permissions::restrict(const Permissions& other) {
  bool changed = false;
  for (int i = 0; i < nCodes; ++i) {
    std::uint8_t v = values_[i];
    // A mark in other always wins; a letter that other does not grant loses Granted, but a Marked
    // letter here stays Marked.
    if (other.values_[i] == Marked)
      v = Marked;
    else if (other.values_[i] == NotGranted && v == Granted)
      v = NotGranted;
    changed |= v != values_[i];
    values_[i] = v;
  }
  if (!changed) return;
  // If the result equals other exactly, other's text is reused; otherwise the text is cleared so
  // toString rebuilds it.
  if (values_ == other.values_ && !other.text_.isNull()) {
    text_ = other.text_;
    explicit_ = true;
  } else {
    text_ = plat::String();
    explicit_ = false;
  }
}

int Permissions::value(char code) const {
  // Characters outside a to z read as NotGranted.
  return isCode(code) ? values_[code - minCode] : 0;
}

bool Permissions::anyGranted() const {
  return std::find(values_.begin(), values_.end(), Granted) != values_.end();
}

bool Permissions::allowsInput() const {
  return granted('k') || granted('p');
}

bool Permissions::sameText(const Permissions& a, const Permissions& b) {
  // Compares texts, not values: "d" and "cksp" grant the same letters but differ here.
  return plat::String(a.toString()) == b.toString();
}

const std::vector<PermissionDefn>& Permissions::codeTable() {
  ensureBuiltins();
  return table().defns;
}

const PermissionDefn* Permissions::findDefinition(char code) {
  ensureBuiltins();
  for (const PermissionDefn& d : table().defns)
    if (d.code == code) return &d;
  return nullptr;
}

void Permissions::registerPermission(char code, const char* description, const char* groups,
                                     const char* params) {
  ensureBuiltins();
  addDefinition(code, description, groups, params);
}

void Permissions::unregisterPermission(char code) {
  ensureBuiltins();
  Table& t = table();
  std::erase_if(t.defns, [code](const PermissionDefn& d) { return d.code == code; });
  // Group keys remain; only the letter is removed from their member lists.
  for (auto& [group, members] : t.groups)
    std::erase(members, code);
}

plat::String Permissions::groupMembers(char code) {
  ensureBuiltins();
  auto group = table().groups.find(code);
  return plat::String(group == table().groups.end() ? "" : group->second.c_str());
}

}  // namespace kdauth
