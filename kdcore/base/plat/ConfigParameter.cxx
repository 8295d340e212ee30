/*
 * Holds configuration values, each kept per priority, with a default always present at
 * kPriorityDefault. ConfigParameter links itself into a Configuration group (the global one when
 * none is given). It also holds the name, description, attributes and change callbacks.
 * TypedParameter<T> keeps a priority-to-value map and logs and notifies only when a stored value
 * actually changes. Each subclass parses text into its type: booleans from words, ints within a
 * range, enums as choice indexes, UTF-8 strings, 64-bit numbers as prefixed hex text, and binary
 * data as hex. Clones join another group and duplicate the strings only when the source owns them.
 */
#include <plat/ConfigParameter.h>

#include <plat/Assertion.h>
#include <plat/BinToHex.h>
#include <plat/Configuration.h>
#include <plat/LogSrc.h>
#include <plat/Number.h>
#include <plat/utf8.h>

#include <strings.h>

#include <algorithm>
#include <cstring>

namespace plat {

namespace {

// A function-local source: parameters may be set during static initialisation, before a
// file-level source of this file would exist.
LogSrc& paramLog() {
  static LogSrc log("ConfigParameter");
  return log;
}

// setTyped picks an overload by T, so storing an unchanged value neither logs nor notifies.
bool sameValue(bool a, bool b) {
  return a == b;
}
bool sameValue(int a, int b) {
  return a == b;
}
bool sameValue(const String& a, const String& b) {
  return a == b;
}
bool sameValue(const MBuf<unsigned char>& a, const MBuf<unsigned char>& b) {
  // Sizes are compared first. memcmp is skipped for empty buffers, so it never receives a buffer
  // of size zero.
  return a.size == b.size && (a.size == 0 || std::memcmp(a.buf, b.buf, a.size) == 0);
}

// A non-owning source shares its texts with the copy. An owning source gets fresh duplicates that
// the copy will free.
const char* dupIf(bool own, const char* s) {
  return own ? strDup(s) : s;
}

}  // namespace

// --- ConfigParameter ----------------------------------------------------------------------------

ConfigParameter::CallbackHolder::CallbackHolder(ConfigParameter* parameter,
                                                ParameterChangedCallback* callback)
    : parameter_(parameter), callback_(callback) {
  // The callback is registered for exactly as long as the holder lives. The parameter must outlive
  // the holder, because the destructor calls back into it.
  parameter_->registerCallback(callback_, true);
}

ConfigParameter::CallbackHolder::~CallbackHolder() {
  parameter_->registerCallback(callback_, false);
}

ConfigParameter::ConfigParameter(const char* name, const char* desc, const char* locDesc,
                                 bool advanced, Configuration* group, bool binary)
    : group_(group ? group : Configuration::global()),
      name_(name),
      description_(desc),
      descriptionKey_(locDesc),
      advanced_(advanced),
      binary_(binary) {
  // One of the two must be present; getDescription falls back from the literal text to the
  // translated key.
  PLAT_ASSERT(desc || locDesc);
  group_->link(this);
}

ConfigParameter::ConfigParameter(const ConfigParameter& other, Configuration* group)
    : group_(group ? group : Configuration::global()),
      name_(dupIf(other.ownsStrings_, other.name_)),
      description_(dupIf(other.ownsStrings_, other.description_)),
      descriptionKey_(dupIf(other.ownsStrings_, other.descriptionKey_)),
      advanced_(other.advanced_),
      ownsStrings_(other.ownsStrings_),
      binary_(other.binary_),
      attributes_(other.attributes_) {
  // If linking throws, no destructor runs for this half-built object. The duplicated strings are
  // therefore freed here before rethrowing.
  try {
    group_->link(this);
  } catch (...) {
    if (ownsStrings_) {
      delete[] name_;
      delete[] description_;
      delete[] descriptionKey_;
    }
    throw;
  }
}

ConfigParameter::~ConfigParameter() {
  // Unlinking keeps a group that outlives its parameter (a test's, a component's) from
  // pointing at a dead one.
  if (group_) group_->unlink(this);
  // Only owned strings are freed; borrowed texts stay with their owner.
  if (ownsStrings_) {
    delete[] name_;
    delete[] description_;
    delete[] descriptionKey_;
  }
}

// Base behaviour: no integer view. Every setInt is refused, and getInt reports 0.
bool ConfigParameter::setInt(int, int) {
  return false;
}

int ConfigParameter::getInt() const {
  return 0;
}

String ConfigParameter::formatValue(int value) const {
  return strFormat("%d", value);
}

const char* ConfigParameter::getDescription() const {
  return description_ ? description_ : translate(descriptionKey_);
}

// A null name never matches.
bool ConfigParameter::hasAttribute(const char* name) const {
  return name && attributes_.contains(String(name));
}

// The list is split on commas into the attribute set.
void ConfigParameter::addAttributes(const char* list) {
  splitToSet(list, attributes_, ',');
}

String ConfigParameter::getDisplayValueAt(int priority) const {
  if (!hasValueAt(priority)) return String();
  // Binary and secret parameters show kHiddenValue instead of their text. A priority with no value
  // shows an empty String.
  if (isBinary() || isSecret()) return kHiddenValue;
  return getValueStringAt(priority);
}

void ConfigParameter::registerCallback(ParameterChangedCallback* callback, bool add) {
  // Adding does not check for duplicates, so a callback registered twice is told twice. Removal
  // erases every occurrence.
  if (add)
    callbacks_.push_back(callback);
  else
    std::erase(callbacks_, callback);
}

void ConfigParameter::notifyChanged(int priority) {
  // A copy: a listener may register or unregister while being told.
  std::vector<ParameterChangedCallback*> callbacks = callbacks_;
  // Each listener receives this parameter and the priority whose value changed.
  for (ParameterChangedCallback* cb : callbacks)
    cb->parameterChanged(this, priority);
}

void ConfigParameter::notifyIfDefault() {
  // A notification goes out only while getPriority reports the default priority.
  if (getPriority() == kPriorityDefault) notifyChanged(kPriorityDefault);
}

bool ConfigParameter::resetToDefault(bool notify) {
  // Returns false when getPriority already reports the default. Otherwise every stored priority is
  // unset without notice, and a single notification at the default priority follows. unset skips
  // the default entry itself.
  if (getPriority() == kPriorityDefault) return false;
  for (const auto& [priority, text] : getValueStrings())
    unset(priority, false);
  if (notify) notifyChanged(kPriorityDefault);
  return true;
}

void ConfigParameter::copyValuesFrom(ConfigParameter* other) {
  if (other == this) return;
  // The texts come from getValueStrings, which uses full text even for binary values, so hidden
  // placeholders are never copied.
  std::map<int, String> mine = getValueStrings();
  std::map<int, String> theirs = other->getValueStrings();
  for (const auto& [priority, text] : mine) {
    // Priorities this parameter has but other lacks are removed, with a notification each. Then
    // each of other's values is set from its text. Through setTyped, only values that differ cause
    // a notification.
    if (!theirs.contains(priority)) unset(priority, true);
  }
  for (const auto& [priority, text] : theirs)
    setFromString(text.c_str(), priority);
}

String ConfigParameter::getDefaultValueString() const {
  std::map<int, String> sv = getValueStrings();
  auto i = sv.find(kPriorityDefault);
  // The default entry is always present: the TypedParameter constructor inserts it, and unset
  // refuses to remove it.
  PLAT_ASSERT(i != sv.end());
  return i->second;
}

void ConfigParameter::makeStringsOwned() {
  // This can be called more than once. Once it has run, the destructor frees the duplicates.
  if (ownsStrings_) return;
  name_ = strDup(name_);
  description_ = strDup(description_);
  descriptionKey_ = strDup(descriptionKey_);
  ownsStrings_ = true;
}

void ConfigParameter::logSet(int priority) const {
  LogSrc& log = paramLog();
  // Priorities below 1 log at verbose level, the rest at debug level. Checking admits first avoids
  // building the display text when nothing would be logged.
  int level = priority < 1 ? LogSrc::kVerbose : LogSrc::kDebug;
  if (!log.admits(level)) return;
  log.log(level, "set %s(%s) to %s, priority %d", name_, getTypeName(),
          getDisplayValueAt(priority).c_str(), priority);
}

void ConfigParameter::logUnset(int priority) const {
  LogSrc& log = paramLog();
  if (!log.admits(LogSrc::kDebug)) return;
  // This runs after the removal, so now is the priority left in effect.
  int now = getPriority();
  log.debug("unset %s(%s) priority %d, now %s, priority %d", name_, getTypeName(), priority,
            getDisplayValueAt(now).c_str(), now);
}

// --- TypedParameter -----------------------------------------------------------------------------

template <typename T>
TypedParameter<T>::TypedParameter(const char* name, const char* description,
                                  const char* descriptionKey, const T& dflt, bool advanced,
                                  Configuration* group, const char* attributes, bool binary)
    : ConfigParameter(name, description, descriptionKey, advanced, group, binary) {
  // This default entry can never be removed by unset.
  values_.emplace(kPriorityDefault, dflt);
  addAttributes(attributes);
}

template <typename T>
TypedParameter<T>::~TypedParameter() = default;

template <typename T>
bool TypedParameter<T>::setTyped(const T& value, int priority) {
  // A policy priority is refused, returning false, when the parameter carries kNoPolicyAttribute.
  if (isPriorityPolicy(priority) && hasAttribute(kNoPolicyAttribute)) return false;
  auto it = values_.find(priority);
  if (it != values_.end()) {
    // An identical value counts as success with no log and no notification.
    if (sameValue(it->second, value)) return true;
    it->second = value;
  } else {
    values_.emplace(priority, value);
  }
  logSet(priority);
  notifyChanged(priority);
  return true;
}

template <typename T>
void TypedParameter<T>::unset(int priority, bool notify) {
  // The default cannot be unset. An absent priority is a silent no-op, with no log and no
  // notification.
  if (priority == kPriorityDefault) return;
  auto it = values_.find(priority);
  if (it == values_.end()) return;
  values_.erase(it);
  logUnset(priority);
  if (notify) notifyChanged(priority);
}

template <typename T>
String TypedParameter<T>::getValueStringAt(int priority) const {
  auto it = values_.find(priority);
  // atPriority true lets toText hide the value; BinaryParameter returns kHiddenValue there.
  return it == values_.end() ? String() : toText(it->second, true);
}

template <typename T>
std::map<int, String> TypedParameter<T>::getValueStrings() const {
  std::map<int, String> out;
  for (const auto& [priority, value] : values_)
    out.emplace(priority, toText(value, false));
  return out;
}

// These four instantiations cover every subclass here. S64Parameter stores its number as a String.
template class TypedParameter<bool>;
template class TypedParameter<int>;
template class TypedParameter<String>;
template class TypedParameter<MBuf<unsigned char>>;

// --- BoolParameter ------------------------------------------------------------------------------

BoolParameter::BoolParameter(const char* name, const char* description, bool dflt, bool advanced,
                             Configuration* group, const char* attributes)
    : TypedParameter(name, description, nullptr, dflt, advanced, group, attributes) {}

BoolParameter::BoolParameter(const char* name, LocKey key, bool dflt, bool advanced,
                             Configuration* group, const char* attributes)
    : TypedParameter(name, nullptr, key.key, dflt, advanced, group, attributes) {}

bool BoolParameter::setFromString(const char* text, int priority) {
  bool value;
  // Text that is not a known word is logged as an error and leaves the value unchanged.
  if (!parseBool(text, &value)) {
    paramLog().error("Bool parameter %s: invalid value '%s'", getName(), text);
    return false;
  }
  return setTyped(value, priority);
}

ConfigParameter* BoolParameter::clone(Configuration* group) const {
  return new BoolParameter(*this, group);
}

// --- IntParameter -------------------------------------------------------------------------------

IntParameter::IntParameter(const char* name, const char* description, const char* descriptionKey,
                           int dflt, bool advanced, Configuration* group, int min, int max,
                           const char* attributes)
    : TypedParameter(name, description, descriptionKey, dflt, advanced, group, attributes),
      min_(min),
      max_(max) {}

IntParameter::IntParameter(const char* name, const char* description, int dflt, bool advanced,
                           Configuration* group, int min, int max, const char* attributes)
    : IntParameter(name, description, nullptr, dflt, advanced, group, min, max, attributes) {}

IntParameter::IntParameter(const char* name, LocKey key, int dflt, bool advanced,
                           Configuration* group, int min, int max, const char* attributes)
    : IntParameter(name, nullptr, key.key, dflt, advanced, group, min, max, attributes) {}

bool IntParameter::setFromString(const char* text, int priority) {
  if (!text) return false;
  int value;
  const char* cursor = text;
  // The whole text must be consumed; trailing characters such as "12x" are rejected.
  if (!tryParseInt(&value, &cursor, 0) || *cursor) return false;
  return setValue(value, priority);
}

bool IntParameter::setValue(int value, int priority) {
  // Both bounds are inclusive. A value out of range returns false and leaves the stored value
  // unchanged.
  if (value < min_ || value > max_) return false;
  return setTyped(value, priority);
}

ConfigParameter* IntParameter::clone(Configuration* group) const {
  return new IntParameter(*this, group);
}

// --- EnumParameter ------------------------------------------------------------------------------

EnumParameter::EnumParameter(const char* name, const char* description, const char* dfltChoice,
                             const char** choices, bool advanced, Configuration* group,
                             const char* attributes)
    : IntParameter(name, description, nullptr, findChoiceIndex(dfltChoice, choices, 0), advanced,
                   group, 0, lastChoiceIndex(choices), attributes),
      choices_(choices) {}

// The default name is looked up among the choices, falling back to index 0 when it is not listed.
// The valid range runs from 0 to the last index.
EnumParameter::EnumParameter(const char* name, LocKey key, const char* dfltChoice,
                             const char** choices, bool advanced, Configuration* group,
                             const char* attributes)
    : IntParameter(name, nullptr, key.key, findChoiceIndex(dfltChoice, choices, 0), advanced, group,
                   0, lastChoiceIndex(choices), attributes),
      choices_(choices) {}

namespace {

const char** copyChoices(const char* const* choices) {
  // The copy gets the same null terminator, and each choice text is duplicated.
  int n = lastChoiceIndex(choices) + 1;
  const char** copy = new const char*[n + 1];
  for (int i = 0; i < n; ++i)
    copy[i] = strDup(choices[i]);
  copy[n] = nullptr;
  return copy;
}

}  // namespace

EnumParameter::EnumParameter(const EnumParameter& other, Configuration* group)
    : IntParameter(other, group),
      choices_(other.ownsChoices_ ? copyChoices(other.choices_) : other.choices_),
      ownsChoices_(other.ownsChoices_) {}

EnumParameter::~EnumParameter() {
  if (!ownsChoices_) return;
  // The texts are freed before the array that points to them.
  for (const char** c = choices_; *c; ++c)
    delete[] * c;
  delete[] choices_;
}

bool EnumParameter::setFromString(const char* text, int priority) {
  // Matching is case-insensitive. An unknown name maps to -1 and fails without calling setInt.
  int index = findChoiceIndex(text, choices_, -1);
  return index >= 0 && setInt(index, priority);
}

String EnumParameter::formatValue(int value) const {
  // A value outside the choice list is shown as a plain number.
  if (value < 0 || value > lastChoiceIndex(choices_)) return IntParameter::formatValue(value);
  return choices_[value];
}

void EnumParameter::makeStringsOwned() {
  IntParameter::makeStringsOwned();
  if (ownsChoices_) return;
  choices_ = copyChoices(choices_);
  ownsChoices_ = true;
}

ConfigParameter* EnumParameter::clone(Configuration* group) const {
  return new EnumParameter(*this, group);
}

// --- StringParameter ----------------------------------------------------------------------------

namespace {

const char* checkedDefault(const char* v, const char* name) {
  // A null default is a fatal assertion that names the parameter.
  PLAT_ASSERT_MSG(v, "Default value <null> for %s not allowed", name);
  return v;
}

}  // namespace

StringParameter::StringParameter(const char* name, const char* description, const char* dflt,
                                 bool advanced, Configuration* group, const char* attributes)
    : TypedParameter(name, description, nullptr, String(checkedDefault(dflt, name)), advanced,
                     group, attributes) {}

StringParameter::StringParameter(const char* name, LocKey key, const char* dflt, bool advanced,
                                 Configuration* group, const char* attributes)
    : TypedParameter(name, nullptr, key.key, String(checkedDefault(dflt, name)), advanced, group,
                     attributes) {}

bool StringParameter::setFromString(const char* text, int priority) {
  if (!text) return false;
  // Invalid UTF-8 throws BadUtf8 rather than returning false; a null text just returns false.
  if (!isValidUtf8(text)) throw BadUtf8("Bad UTF-8 string for %s", getName());
  return setTyped(String(text), priority);
}

ConfigParameter* StringParameter::clone(Configuration* group) const {
  return new StringParameter(*this, group);
}

// --- S64Parameter -------------------------------------------------------------------------------

namespace {

constexpr char kInt64Prefix[] = "int64:";
constexpr int kInt64PrefixLength = 6;
// Six prefix characters plus 16 hex digits make 22 characters.
constexpr int kInt64TextLength = kInt64PrefixLength + 16;

}  // namespace

// The number is stored as text, "int64:" followed by 16 lower-case hex digits, most significant
// first.
S64Parameter::S64Parameter(const char* name, const char* description, int64_t dflt, bool advanced,
                           Configuration* group, const char* attributes)
    : TypedParameter(name, description, nullptr, formatInt64Value(dflt), advanced, group,
                     attributes) {}

S64Parameter::S64Parameter(const char* name, LocKey key, int64_t dflt, bool advanced,
                           Configuration* group, const char* attributes)
    : TypedParameter(name, nullptr, key.key, formatInt64Value(dflt), advanced, group, attributes) {}

bool S64Parameter::setFromString(const char* text, int priority) {
  if (!text) return false;
  int len = strLen(text);
  if (len == kInt64TextLength && std::strncmp(text, kInt64Prefix, kInt64PrefixLength) == 0) {
    unsigned char bytes[8];
    // The 16 digits must decode; the text is then stored exactly as given.
    if (!hexDecodeFixed(text + kInt64PrefixLength, 8, bytes)) return false;
    return setTyped(String(text), priority);
  }
  // Any other even-length hexadecimal text of eight bytes: a little-endian number.
  MBuf<unsigned char> bytes;
  if (!hexDecode(text, bytes) || bytes.size != 8) return false;
  uint64_t value = 0;
  // Little-endian: bytes[0] is least significant. Example: "0100000000000000" gives 1.
  for (int i = 7; i >= 0; --i)
    value = (value << 8) | bytes.buf[i];
  return setValue(static_cast<int64_t>(value), priority);
}

bool S64Parameter::setValue(int64_t value, int priority) {
  // Every number is reformatted into the prefixed form before it is stored.
  return setTyped(formatInt64Value(value), priority);
}

int64_t S64Parameter::getValue() const {
  unsigned char bytes[8];
  const char* text = getTyped().c_str();
  // Stored text of the wrong length or with bad digits yields 0.
  if (!text || strLen(text) != kInt64TextLength ||
      !hexDecodeFixed(text + kInt64PrefixLength, 8, bytes))
    return 0;
  uint64_t value = 0;
  // Big-endian, matching formatInt64Value. Example: "int64:0000000000000102" gives 258.
  for (unsigned char b : bytes)
    value = (value << 8) | b;
  return static_cast<int64_t>(value);
}

ConfigParameter* S64Parameter::clone(Configuration* group) const {
  return new S64Parameter(*this, group);
}

// --- BinaryParameter ----------------------------------------------------------------------------

BinaryParameter::BinaryParameter(const char* name, const char* description,
                                 const MBuf<unsigned char>& dflt, bool advanced,
                                 Configuration* group, const char* attributes)
    : TypedParameter(name, description, nullptr, dflt, advanced, group, attributes, true) {}

BinaryParameter::BinaryParameter(const char* name, LocKey key, const MBuf<unsigned char>& dflt,
                                 bool advanced, Configuration* group, const char* attributes)
    : TypedParameter(name, nullptr, key.key, dflt, advanced, group, attributes, true) {}

bool BinaryParameter::setFromString(const char* text, int priority) {
  if (!text) return false;
  MBuf<unsigned char> bytes;
  if (!hexDecode(text, bytes)) return false;
  // The bytes are marked secure before storing when the parameter is secret.
  bytes.secure = isSecret();
  return setTyped(bytes, priority);
}

void BinaryParameter::getValue(MBuf<unsigned char>& out) const {
  const MBuf<unsigned char>& value = getTyped();
  out.assign(value);  // wipes out's old bytes if they were secure
  // The secure flag follows the stored value, so a secret stays secure in out.
  out.secure = value.secure;
}

String BinaryParameter::toText(const MBuf<unsigned char>& value, bool atPriority) const {
  // The display view at a priority is always hidden; getValueStrings gets the hex text.
  if (atPriority) return kHiddenValue;
  return hexEncode(value);
}

ConfigParameter* BinaryParameter::clone(Configuration* group) const {
  return new BinaryParameter(*this, group);
}

// --- helpers ------------------------------------------------------------------------------------

template class ThreadSafeParamGetter<int>;
template class ThreadSafeParamGetter<bool>;

bool parseBool(const char* text, bool* out) {
  // A null or empty text means true, so a bare flag switches the parameter on.
  if (!text || !*text) {
    *out = true;
    return true;
  }
  static constexpr const char* kTrue[] = {"1", "on", "true", "yes"};
  static constexpr const char* kFalse[] = {"0", "off", "false", "no"};
  for (const char* word : kTrue) {
    // Words match case-insensitively, so "YES" and "Off" are accepted.
    if (strcasecmp(text, word) == 0) {
      *out = true;
      return true;
    }
  }
  for (const char* word : kFalse) {
    if (strcasecmp(text, word) == 0) {
      *out = false;
      return true;
    }
  }
  return false;
}

int findChoiceIndex(const char* name, const char* const* choices, int dflt) {
  // A null name gives dflt. The choices array is null-terminated, and the first case-insensitive
  // match wins.
  if (!name) return dflt;
  for (int i = 0; choices[i]; ++i) {
    if (strcasecmp(choices[i], name) == 0) return i;
  }
  return dflt;
}

int lastChoiceIndex(const char* const* choices) {
  int n = 0;
  while (choices[n])
    ++n;
  // An empty list gives -1.
  return n - 1;
}

String formatInt64Value(int64_t value) {
  // Negative values appear in two's complement. Example: -1 gives "int64:ffffffffffffffff".
  return strFormat("%s%016llx", kInt64Prefix,
                   static_cast<unsigned long long>(static_cast<uint64_t>(value)));
}

}  // namespace plat
