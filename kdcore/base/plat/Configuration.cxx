/*
 * Keeps a group of named parameters as an intrusive singly linked list threaded through each
 * parameter's next_, plus child groups, aliases and the parameters it creates and owns. Lookups
 * compare names ignoring case and search the group's own list before its children. Setting by name
 * first expands an alias of this group, then tries the own list, then each child in turn. The
 * command line, help text, logs and store imports all reach parameters through that path. Listing,
 * comparing, copying and merging walk a group and its descendants with ParameterIterator.
 */
#include <plat/Configuration.h>

#include <plat/Assertion.h>
#include <plat/ConsoleOutput.h>
#include <plat/Exception.h>
#include <plat/LogSrc.h>
#include <plat/utf8.h>

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace plat {

namespace {

// A function-local static, so the log source is constructed on the first call rather than at a
// fixed point of static initialisation.
LogSrc& configLog() {
  static LogSrc log("Configuration");
  return log;
}

// Compares the first nameLength bytes ignoring case and then requires the own name to end there.
// For example, "LogDir=x" with length 6 matches "logdir" but not "LogDirs".
bool nameIs(const ConfigParameter* p, const char* name, int nameLength) {
  const char* own = p->getName();
  return strncasecmp(own, name, nameLength) == 0 && own[nameLength] == '\0';
}

// Case-insensitive ordering, used to sort listings.
bool nameLess(const ConfigParameter* a, const ConfigParameter* b) {
  return strcasecmp(a->getName(), b->getName()) < 0;
}

// The length of a name that may hold a NUL before nameLength bytes.
int clampLength(const char* name, int nameLength) {
  // A negative nameLength means name is NUL-terminated and is measured whole.
  return nameLength < 0 ? strLen(name) : strLenN(name, nameLength);
}

}  // namespace

// --- ParameterAlias ----------------------------------------------------------------------------

ParameterAlias::ParameterAlias(const char* aliasName, ConfigParameter* target,
                               Configuration* group) {
  // The alias keeps the target's name, not the parameter, and registers itself in group, or in the
  // global group when group is null.
  targets_.emplace_back(target->getName());
  (group ? group : Configuration::global())->registerAlias(aliasName, this);
}

// Null names are skipped. This form registers itself nowhere; a group learns of it only through
// registerAlias.
ParameterAlias::ParameterAlias(const char* name1, const char* name2, const char* name3) {
  for (const char* n : {name1, name2, name3}) {
    if (n) targets_.emplace_back(n);
  }
}

ParameterAlias::~ParameterAlias() = default;

// The alias name is ignored and every target gets the same value, so it always succeeds. With no
// targets the expansion stays empty, which setParameterImpl counts as success.
bool ParameterAlias::expand(const char*, const char* value, std::map<String, String>& out) {
  for (const String& target : targets_)
    out[target] = String(value);
  return true;
}

void ParameterAlias::addTarget(const char* name) {
  targets_.emplace_back(name);
}

// --- ParameterIterator -------------------------------------------------------------------------

ParameterIterator::ParameterIterator(const Configuration* group, bool recurse) : recurse_(recurse) {
  // The walk is breadth-first over groups. queue_ grows as groups are entered and is read by
  // index, so appending during the walk is allowed.
  queue_.push_back(group);
  settle();
}

void ParameterIterator::next() {
  // Once current_ is null it stays null here, and settle moves on to the next queued group, if
  // any.
  if (current_) current_ = current_->next_;
  settle();
}

// Skips groups whose lists are empty. Each group's own parameters come out head first, which is
// the reverse of their link order.
void ParameterIterator::settle() {
  while (!current_ && queueHead_ < queue_.size()) {
    group_ = queue_[queueHead_++];
    current_ = group_->firstParameter();
    if (recurse_) {
      for (Configuration* child : group_->getChildren())
        queue_.push_back(child);
    }
  }
}

// Higher effective priority comes first and names break ties. For example, a parameter at 40
// precedes one at 10 whatever their names.
bool compareParametersForListing(const ConfigParameter* a, const ConfigParameter* b) {
  int pa = a->getPriority(), pb = b->getPriority();
  if (pa != pb) return pa > pb;
  return nameLess(a, b);
}

// --- Configuration: the group ------------------------------------------------------------------

Configuration::Configuration(const char* name, const char* descriptionKey)
    : name_(name), descriptionKey_(descriptionKey) {}

// Nothing exists in the new group yet, so every parameter of other and of its descendants is
// cloned flat into this group. children_ is not copied.
Configuration::Configuration(const Configuration& other)
    : name_(other.name_), descriptionKey_(other.descriptionKey_) {
  copyFrom(other);
}

// Same-named parameters take other's values, missing ones are cloned in, and parameters only this
// group has are kept.
Configuration& Configuration::operator=(const Configuration& other) {
  if (this != &other) copyFrom(other);
  return *this;
}

Configuration::~Configuration() {
  clear();
}

void Configuration::copyFrom(const Configuration& other) {
  copyAliases(other);
  merge(other, true, true);
}

// A function-local static, created on first use.
Configuration* Configuration::global() {
  static Configuration group("Global", "plat_configuration_global_params");
  return &group;
}

// Only this group's own list is checked, ignoring case. Pushing at the head makes the newest
// parameter the first one found and listed.
void Configuration::link(ConfigParameter* parameter) {
  // Which of two parameters of one name a setting reached would depend on the order of
  // declaration (static initialisation, for the program's own): the second is refused.
  const char* name = parameter->getName();
  if (findOwn(name, strLen(name)))
    throw Exception("Parameter %s declared twice in %s", name, name_.c_str() ? name_.c_str() : "");
  parameter->next_ = head_;
  head_ = parameter;
}

void Configuration::unlink(ConfigParameter* parameter) {
  // Walking the links through a pointer to pointer removes the head the same way as any other
  // node. group_ is cleared even when the parameter was not in the list.
  for (ConfigParameter** p = &head_; *p; p = &(*p)->next_) {
    if (*p == parameter) {
      *p = parameter->next_;
      break;
    }
  }
  parameter->next_ = nullptr;
  parameter->group_ = nullptr;
}

// Every parameter's next_ and group_ is cleared before owned_ is emptied, so no parameter keeps
// pointing at this group or its list.
void Configuration::clear() {
  // Declared parameters leave the group; owned ones die with it.
  for (ConfigParameter* p = head_; p;) {
    ConfigParameter* next = p->next_;
    p->next_ = nullptr;
    p->group_ = nullptr;
    p = next;
  }
  head_ = nullptr;
  owned_.clear();
}

// Adding ignores a group that is already present; removing erases every occurrence.
void Configuration::addChild(Configuration* group, bool add) {
  if (!add) {
    std::erase(children_, group);
  } else if (std::find(children_.begin(), children_.end(), group) == children_.end()) {
    children_.push_back(group);
  }
}

ConfigParameter* Configuration::findOwn(const char* name, int nameLength) const {
  for (ConfigParameter* p = head_; p; p = p->next_) {
    if (nameIs(p, name, nameLength)) return p;
  }
  return nullptr;
}

// Depth-first, and the first match wins. This is not the breadth-first order of ParameterIterator.
ConfigParameter* Configuration::findRecursive(const char* name, int nameLength) const {
  if (ConfigParameter* p = findOwn(name, nameLength)) return p;
  for (Configuration* child : children_) {
    if (ConfigParameter* p = child->findRecursive(name, nameLength)) return p;
  }
  return nullptr;
}

// A null name finds nothing rather than throwing.
ConfigParameter* Configuration::get(const char* name, bool recurse) const {
  if (!name) return nullptr;
  int len = strLen(name);
  return recurse ? findRecursive(name, len) : findOwn(name, len);
}

ConfigParameter* Configuration::getParameter(const char* name) const {
  ConfigParameter* p = get(name, true);
  if (!p) throw Exception("Parameter %s not found", name);
  return p;
}

namespace {

// dynamic_cast accepts derived types, so an EnumParameter passes as an IntParameter. A parameter
// of any other type raises AssertionFail.
template <typename T>
T* checkedCast(ConfigParameter* parameter) {
  T* p = dynamic_cast<T*>(parameter);
  if (!p) throw AssertionFail("p", __FILE__, __LINE__);
  return p;
}

}  // namespace

BoolParameter* Configuration::getBoolParameter(const char* name) const {
  return checkedCast<BoolParameter>(getParameter(name));
}
IntParameter* Configuration::getIntParameter(const char* name) const {
  return checkedCast<IntParameter>(getParameter(name));
}
EnumParameter* Configuration::getEnumParameter(const char* name) const {
  return checkedCast<EnumParameter>(getParameter(name));
}
StringParameter* Configuration::getStringParameter(const char* name) const {
  return checkedCast<StringParameter>(getParameter(name));
}
S64Parameter* Configuration::getS64Parameter(const char* name) const {
  return checkedCast<S64Parameter>(getParameter(name));
}
BinaryParameter* Configuration::getBinaryParameter(const char* name) const {
  return checkedCast<BinaryParameter>(getParameter(name));
}

// A missing parameter makes getParameter throw an Exception, and that is turned into dflt here.
bool Configuration::getBool(const char* name, bool dflt) const {
  try {
    return getBoolParameter(name)->getValue();
  } catch (const Exception&) {
    return dflt;
  }
}

// --- setting by name ---------------------------------------------------------------------------

bool Configuration::setParameter(const char* name, const char* value, int priority) {
  if (!name) return false;
  return setParameterImpl(name, strLen(name), value, priority);
}

bool Configuration::setParameterN(const char* name, int nameLength, const char* value,
                                  int priority) {
  if (!name) return false;
  return setParameterImpl(name, clampLength(name, nameLength), value, priority);
}

// Only this group's aliases are consulted here; a child's aliases are reached when the search
// recurses into it.
bool Configuration::setParameterImpl(const char* name, int nameLength, const char* value,
                                     int priority) {
  if (!aliases_.empty()) {
    auto alias = aliases_.find(String(name, nameLength));
    if (alias != aliases_.end()) {
      std::map<String, String> expansion;
      // Each target is set through setParameter on this group, so a target may itself be an alias.
      // The result is true when any one target accepts. For example, alias A with targets X and Y,
      // set to "1" at 10, sets both X and Y at 10.
      if (!alias->second->expand(alias->first.c_str(), value, expansion)) return false;
      if (expansion.empty()) return true;
      bool any = false;
      for (const auto& [target, targetValue] : expansion) {
        if (setParameter(target.c_str(), targetValue.c_str(), priority)) any = true;
      }
      return any;
    }
  }
  // When an own parameter refuses the value, false is returned without trying the children.
  if (ConfigParameter* p = findOwn(name, nameLength)) return p->setFromString(value, priority);
  for (Configuration* child : children_) {
    if (child->setParameterImpl(name, nameLength, value, priority)) return true;
  }
  return false;
}

// --- the command line --------------------------------------------------------------------------

bool Configuration::setFromArg(const char* arg, int priority) {
  // Accepts "name=value", "-name=value", "--name=value", and "-name" or "--name" with a null
  // value. A bare word with no dash and no '=' is refused. For example, "level=3" gives the name
  // "level", length 5, and the value "3".
  if (!arg) return false;
  const char* name = arg;
  bool dashed = arg[0] == '-';
  if (dashed) name = arg + (arg[1] == '-' ? 2 : 1);
  if (const char* eq = std::strchr(name, '='))
    return setParameterImpl(name, int(eq - name), eq + 1, priority);
  return dashed && setParameterImpl(name, strLen(name), nullptr, priority);
}

// Stops at the first entry that neither form accepts and leaves cursor on it. The second form,
// "-name value", takes two entries and is tried only after the single-entry form fails.
void Configuration::walkArgs(char**& cursor) {
  while (const char* arg = *cursor) {
    if (setFromArg(arg, kPriorityPreference)) {
      ++cursor;
    } else if (arg[0] == '-' && cursor[1] &&
               setParameter(arg + 1, cursor[1], kPriorityPreference)) {
      cursor += 2;
    } else {
      return;
    }
  }
}

// Unlike walkArgs, the cursor is not moved past the consumed entry; it is advanced by one only for
// the two-entry form. A caller's own step of one then lands after everything used.
bool Configuration::consumeArg(char*** cursor) {
  char** at = *cursor;
  const char* arg = *at;
  if (!arg) return false;
  if (setFromArg(arg, kPriorityPreference)) return true;
  if (arg[0] == '-' && at[1] && setParameter(arg + 1, at[1], kPriorityPreference)) {
    ++*cursor;
    return true;
  }
  return false;
}

namespace {

// Reads the entry after the help word: "all" gives 1, "xml" gives 2, and anything else or the end
// of argv gives 0.
int helpMode(char** at) {
  const char* next = at[1];
  if (!next) return 0;
  if (strcasecmp(next, "all") == 0) return 1;
  if (strcasecmp(next, "xml") == 0) return 2;
  return 0;
}

}  // namespace

// Every entry must be a parameter. At the first one that is not, a help word runs the callback
// first. If the callback returns, the entry is still reported as a bad argument of type
// BadCmdLineArg.
void Configuration::setFromArgs(char** argv, HelpCallback callback) {
  char** cursor = argv;
  walkArgs(cursor);
  if (!*cursor) return;
  if (callback && isHelpArg(*cursor)) callback(helpMode(cursor), this);

  DString message;
  message.appendReplaced(translate("plat_bad_argument", true), "%S", *cursor);
  if (callback) message.appendFmt("  %s", translate("plat_run_with_help"));
  Exception e(message.c_str());
  e.setTypeName("BadCmdLineArg");
  throw e;
}

// Returns true even when unrecognised entries remain, so the caller checks **cursor. It returns
// false only after the help callback has run.
bool Configuration::parseArgs(char*** cursor, HelpCallback callback) {
  walkArgs(*cursor);
  char** at = *cursor;
  if (*at && callback && isHelpArg(*at)) {
    callback(helpMode(at), this);
    return false;
  }
  return true;
}

// The match ignores case, so "-HELP" counts.
bool Configuration::isHelpArg(const char* arg) {
  if (!arg) return false;
  for (const char* h : {"-help", "--help", "-h", "/?"}) {
    if (strcasecmp(arg, h) == 0) return true;
  }
  return false;
}

const char* Configuration::usageText() {
  return translate("plat_configuration_param_usage");
}

// --- help and listings -------------------------------------------------------------------------

void Configuration::printHelp(bool all, bool showValues, FILE* out) {
  DString usage(usageText());
  usage.wordWrap(79, 0);
  consoleFprintf(out, "%s\n\n", usage.c_str());
  printParameters(all, showValues, out, 79, 14);
  if (all) {
    consoleFprintf(out, "\n%s\n", translate("plat_configuration_log_names_title"));
    LogSrc::listNames(79, out);
    consoleFprintf(out, "\n%s\n", translate("plat_configuration_log_dests_title"));
    LogDest::listNames(out);
  }
}

// Names starting with '_' are always hidden, and advanced ones, binary included, are shown only
// when all is set. Children print after this group, each under its own heading.
void Configuration::printParameters(bool all, bool showValues, FILE* out, int columns,
                                    int nameWidth) {
  if (descriptionKey_)
    consoleFprintf(out, "%s:\n", translate(descriptionKey_));
  else
    consoleFprintf(out, "%s Parameters:\n", name_.c_str());

  std::vector<ConfigParameter*> list;
  for (ConfigParameter* p = head_; p; p = p->next_) {
    if (p->isInternal() || (!all && p->isAdvanced())) continue;
    list.push_back(p);
  }
  std::sort(list.begin(), list.end(), nameLess);

  // The two spaces before the name plus " - " after it make 5, so continuation lines start under
  // the description. With nameWidth 14 the indent is 19.
  const int indent = nameWidth + 5;
  for (ConfigParameter* p : list) {
    String valueText("");
    if (showValues) {
      valueText = strFormat("(%s=%s)", translate("plat_configuration_help_default"),
                            p->getValueString().c_str());
    }
    DString entry("  %-*s - %s", nameWidth, p->getName(), p->getDescription());
    entry.wordWrap(columns, indent);
    if (!p->isBinary() && !p->isSecret()) {
      // The value goes on the last wrapped line when it fits. For example, at 79 columns a
      // 70-character last line plus a 12-character value and a space needs 83, so the value starts
      // a new indented line.
      const char* last = std::strrchr(entry.c_str(), '\n');
      int lastLength = strLen(last ? last + 1 : entry.c_str());
      if (columns < utf8Length(valueText.c_str()) + lastLength + 1) {
        entry.append("\n");
        entry.appendChar(' ', indent);
      } else {
        entry.append(" ");
      }
      entry.append(valueText.c_str());
      entry.wordWrap(columns, indent);
    }
    consoleFprintf(out, "%s\n", entry.c_str());
  }

  for (Configuration* child : children_)
    child->printParameters(all, showValues, out, columns, nameWidth);
}

// Covers this group and its descendants, ordered by descending priority and then by name. Values
// that are still default are logged at debug level, others at info. getDisplayValueAt keeps binary
// and secret values out of the log.
void Configuration::logValues() {
  std::vector<ConfigParameter*> list;
  for (ParameterIterator it(this, true); it.current(); it.next()) {
    if (!it.current()->isInternal()) list.push_back(it.current());
  }
  std::sort(list.begin(), list.end(), compareParametersForListing);

  LogSrc& log = configLog();
  for (ConfigParameter* p : list) {
    int priority = p->getPriority();
    int level = priority <= 0 ? LogSrc::kDebug : LogSrc::kInfo;
    if (!log.admits(level)) continue;
    String source;
    if (priority >= 30)
      source = p->hasValueAt(kPriorityPreference) ? "Policy overriding preference" : "Policy";
    else if (priority == kPriorityPreference)
      source = "Preference";
    else if (priority == kPriorityDefault)
      source = "Default";
    else
      source = strFormat("Priority %d", priority);
    log.log(level, "%s=%s (%s)", p->getName(), p->getDisplayValueAt(priority).c_str(),
            source.c_str());
  }
}

// Secret parameters are skipped. A name found in two groups keeps the value of the one visited
// later, and entries already in out with the same name are overwritten.
void Configuration::getValuesAtPriority(int priority, std::map<String, String>& out) const {
  for (ParameterIterator it(this, true); it.current(); it.next()) {
    ConfigParameter* p = it.current();
    if (p->isSecret() || !p->hasValueAt(priority)) continue;
    out[String(p->getName())] = p->getValueStrings()[priority];
  }
}

// --- comparing and copying groups --------------------------------------------------------------

String Configuration::changedParameterNames(const Configuration& reference) const {
  // Names come out comma-separated in iteration order. Parameters the reference lacks are ignored,
  // and the result is "" when nothing differs.
  DString names;
  for (ParameterIterator it(this, true); it.current(); it.next()) {
    ConfigParameter* p = it.current();
    ConfigParameter* ref = reference.get(p->getName(), true);
    if (!ref || ref->getValueString() == p->getValueString()) continue;
    if (!names.empty()) names.append(",");
    names.append(p->getName());
  }
  return names.empty() ? String("") : names.takeString();
}

// Each differing value is set at the source's effective priority through setParameter, so aliases
// and children apply. A value the target refuses is dropped silently.
void Configuration::applyChanged(const Configuration& source, const Configuration& reference) {
  for (ParameterIterator it(&source, true); it.current(); it.next()) {
    ConfigParameter* p = it.current();
    ConfigParameter* ref = reference.get(p->getName(), true);
    if (!ref) continue;
    String value = p->getValueString();
    if (ref->getValueString() == value) continue;
    setParameter(p->getName(), value.c_str(), p->getPriority());
  }
}

// The check runs in one direction only. For example, this group with {a} equals a reference
// holding {a, b} when a's text matches.
bool Configuration::equals(const Configuration& reference) const {
  for (ParameterIterator it(this, true); it.current(); it.next()) {
    ConfigParameter* p = it.current();
    ConfigParameter* ref = reference.get(p->getName(), true);
    if (!ref || ref->getValueString() != p->getValueString()) return false;
  }
  return true;
}

// Same-named parameters copy other's values. Clones of missing ones are owned by this group
// itself, never placed in a child.
void Configuration::merge(const Configuration& other, bool cloneMissing, bool recurse) {
  // Collected first: clones join this group's list, which the walk may be visiting (a group
  // merged with one of its children).
  std::vector<ConfigParameter*> sources;
  for (ParameterIterator it(&other, recurse); it.current(); it.next())
    sources.push_back(it.current());
  for (ConfigParameter* p : sources) {
    ConfigParameter* mine = get(p->getName(), recurse);
    if (mine)
      mine->copyValuesFrom(p);
    else if (cloneMissing)
      adoptParameter(p->clone(this));
  }
}

// emplace keeps an alias this group already has under the same name. The alias objects are shared
// by pointer between the groups.
void Configuration::copyAliases(const Configuration& other) {
  for (const auto& [name, alias] : other.aliases_)
    aliases_.emplace(name, alias);
}

// Replaces any alias already registered under the same name.
void Configuration::registerAlias(const char* name, ParameterAlias* alias) {
  aliases_[String(name)] = alias;
}

// Target values fill only names the store lacks, so an explicit setting beats the alias. The alias
// entry is removed even when expansion fails. For example, with {A=1, X=2} and A aliasing X and Y,
// the store becomes {X=2, Y=1}.
void Configuration::expandAliases(AliasStore& store) {
  for (const auto& [name, alias] : aliases_) {
    String value;
    if (!store.lookup(name.c_str(), value)) continue;
    std::map<String, String> expansion;
    if (alias->expand(name.c_str(), value.c_str(), expansion)) {
      for (const auto& [target, targetValue] : expansion) {
        String existing;
        if (!store.lookup(target.c_str(), existing)) store.set(target.c_str(), targetValue.c_str());
      }
    }
    store.remove(name.c_str());
  }
  for (Configuration* child : children_)
    child->expandAliases(store);
}

// --- parameters owned by the group -------------------------------------------------------------

void Configuration::adoptParameter(ConfigParameter* parameter) {
  // The group takes ownership; clear, and so the destructor, releases these.
  owned_.emplace_back(parameter);
}

namespace {

template <typename T>
T* adopt(Configuration* group, T* parameter) {
  // Returns the same pointer so each add function can hand back its exact type.
  group->adoptParameter(parameter);
  return parameter;
}

}  // namespace

// Each add function passes this as the group and then adopts the result, so the new parameter is
// listed in this group and dies with it.
BoolParameter* Configuration::addBoolParameter(const char* name, LocKey key, bool dflt,
                                               bool advanced, const char* attributes) {
  return adopt(this, new BoolParameter(name, key, dflt, advanced, this, attributes));
}

IntParameter* Configuration::addIntParameter(const char* name, LocKey key, int dflt, bool advanced,
                                             int min, int max, const char* attributes) {
  return adopt(this, new IntParameter(name, key, dflt, advanced, this, min, max, attributes));
}

EnumParameter* Configuration::addEnumParameter(const char* name, LocKey key, const char* dfltChoice,
                                               const char** choices, bool advanced,
                                               const char* attributes) {
  return adopt(this, new EnumParameter(name, key, dfltChoice, choices, advanced, this, attributes));
}

StringParameter* Configuration::addStringParameter(const char* name, LocKey key, const char* dflt,
                                                   bool advanced, const char* attributes) {
  return adopt(this, new StringParameter(name, key, dflt, advanced, this, attributes));
}

S64Parameter* Configuration::addS64Parameter(const char* name, LocKey key, int64_t dflt,
                                             bool advanced, const char* attributes) {
  return adopt(this, new S64Parameter(name, key, dflt, advanced, this, attributes));
}

BinaryParameter* Configuration::addBinaryParameter(const char* name, LocKey key,
                                                   const MBuf<unsigned char>& dflt, bool advanced,
                                                   const char* attributes) {
  return adopt(this, new BinaryParameter(name, key, dflt, advanced, this, attributes));
}

// --- the default help callback -----------------------------------------------------------------

DString& programInfoText() {
  // One text for the whole program, created on the first call and empty until a caller fills it.
  static DString text;
  return text;
}

}  // namespace plat
