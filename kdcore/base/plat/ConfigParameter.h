// Configuration parameters: named, typed settings with a default and one value per priority.
//
// A parameter is normally a static object declared by the component that reads it; it links
// itself into a group (plat::Configuration, the global group unless another is named). Every
// source of settings stores its values at its own priority and the highest one is effective,
// so a stronger source hides a weaker one without destroying it. All of this belongs to the
// main thread; other threads read through a ThreadSafeParamGetter.

#pragma once

#include <plat/MBuf.h>
#include <plat/NonCopyable.h>
#include <plat/String.h>
#include <plat/Translate.h>

#include <climits>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace plat {

class Configuration;
class ConfigParameter;

// Priorities in use; any other integer is valid too, and higher wins.
inline constexpr int kPriorityDefault = 0;
inline constexpr int kPriorityCommon = 5;       // the machine-wide "common" store
inline constexpr int kPriorityPreference = 10;  // the command line, the application's store
inline constexpr int kPriorityUserPolicy = 30;
inline constexpr int kPriorityMachinePolicy = 40;

inline bool isPriorityPolicy(int priority) {
  return priority > 29;
}

// Attributes the framework interprets. A "noPolicy" parameter refuses every policy value; the
// value of a "secret" parameter is never shown (help, listings, logs, dumps).
inline constexpr const char* kNoPolicyAttribute = "noPolicy";
inline constexpr const char* kSecretAttribute = "secret";
// What listings show in place of a value that is not shown.
inline constexpr const char* kHiddenValue = "<binary>";

class ParameterChangedCallback {
 public:
  virtual ~ParameterChangedCallback() = default;
  // A value was stored or removed at priority; it may be hidden by a higher one, so the
  // listener reads the effective value itself.
  virtual void parameterChanged(ConfigParameter* parameter, int priority) = 0;
};

class ConfigParameter : public NonCopyable {
 public:
  // Registers a callback for the holder's lifetime.
  class CallbackHolder {
   public:
    CallbackHolder(ConfigParameter* parameter, ParameterChangedCallback* callback);
    ~CallbackHolder();
    CallbackHolder(const CallbackHolder&) = delete;
    CallbackHolder& operator=(const CallbackHolder&) = delete;

   private:
    ConfigParameter* parameter_;
    ParameterChangedCallback* callback_;
  };

  virtual ~ConfigParameter();

  // Parses text by type and stores it at priority; false when refused.
  virtual bool setFromString(const char* text, int priority) = 0;
  // Removes the value at priority (never the default).
  virtual void unset(int priority, bool notify) = 0;
  virtual bool setInt(int value, int priority);
  virtual String getValueString() const = 0;
  virtual int getInt() const;
  virtual int getPriority() const = 0;
  virtual bool hasValueAt(int priority) const = 0;
  // Null when no value is stored at exactly priority; "<binary>" for binary parameters.
  virtual String getValueStringAt(int priority) const = 0;
  virtual std::map<int, String> getValueStrings() const = 0;
  virtual const char* getTypeName() const = 0;
  // A copy with the same values, placed in group; the caller owns it.
  virtual ConfigParameter* clone(Configuration* group) const = 0;
  virtual String formatValue(int value) const;

  const char* getName() const { return name_; }
  // The description, or the translation of the key.
  const char* getDescription() const;
  const char* getDescriptionText() const { return description_; }
  const char* getDescriptionKey() const { return descriptionKey_; }
  Configuration* getGroup() const { return group_; }
  bool isAdvanced() const { return advanced_ || isBinary(); }
  bool isInternal() const { return name_[0] == '_'; }
  bool isBinary() const { return binary_; }
  bool isSecret() const { return hasAttribute(kSecretAttribute); }

  bool hasAttribute(const char* name) const;
  void addAttributes(const char* list);
  const std::set<String>& getAttributes() const { return attributes_; }

  // The text to show for the value at priority: the value, or "<binary>" for binary and
  // secret parameters; null when nothing is stored there.
  String getDisplayValueAt(int priority) const;

  void registerCallback(ParameterChangedCallback* callback, bool add);
  void notifyChanged(int priority);
  void notifyIfDefault();
  bool resetToDefault(bool notify);
  void copyValuesFrom(ConfigParameter* other);
  String getDefaultValueString() const;

  // Makes the parameter own heap copies of its texts (parameters created at run time).
  virtual void makeStringsOwned();
  bool ownsStrings() const { return ownsStrings_; }

 protected:
  ConfigParameter(const char* name, const char* description, const char* descriptionKey,
                  bool advanced, Configuration* group, bool binary);
  // ConfigParameterCopy: the texts, flags and attributes of other, placed in group.
  ConfigParameter(const ConfigParameter& other, Configuration* group);

  void logSet(int priority) const;
  void logUnset(int priority) const;

 private:
  friend class Configuration;
  friend class ParameterIterator;

  Configuration* group_;
  ConfigParameter* next_ = nullptr;
  const char* name_;
  const char* description_;
  const char* descriptionKey_;
  bool advanced_;
  bool ownsStrings_ = false;
  bool binary_;
  std::set<String> attributes_;
  std::vector<ParameterChangedCallback*> callbacks_;
};

template <typename T>
class TypedParameter : public ConfigParameter {
 public:
  // The common store of every type: refuses policy values of a "noPolicy" parameter, does
  // nothing for a value equal to the one stored at priority, else stores, logs and notifies.
  bool setTyped(const T& value, int priority);
  void unset(int priority, bool notify) override;
  int getPriority() const override { return values_.rbegin()->first; }
  bool hasValueAt(int priority) const override { return values_.contains(priority); }
  String getValueString() const override { return toText(values_.rbegin()->second, false); }
  String getValueStringAt(int priority) const override;
  std::map<int, String> getValueStrings() const override;

  // The effective value.
  const T& getTyped() const { return values_.rbegin()->second; }
  const std::map<int, T>& getValues() const { return values_; }

 protected:
  TypedParameter(const char* name, const char* description, const char* descriptionKey,
                 const T& dflt, bool advanced, Configuration* group, const char* attributes,
                 bool binary = false);
  TypedParameter(const TypedParameter& other, Configuration* group)
      : ConfigParameter(other, group), values_(other.values_) {}
  ~TypedParameter() override;

  // The text form of a value; atPriority is set for getValueStringAt.
  virtual String toText(const T& value, bool atPriority) const = 0;

 private:
  std::map<int, T> values_;
};

class BoolParameter : public TypedParameter<bool> {
 public:
  BoolParameter(const char* name, const char* description, bool dflt, bool advanced = false,
                Configuration* group = nullptr, const char* attributes = nullptr);
  BoolParameter(const char* name, LocKey key, bool dflt, bool advanced = false,
                Configuration* group = nullptr, const char* attributes = nullptr);

  bool setFromString(const char* text, int priority) override;
  bool setInt(int value, int priority) override { return setTyped(value != 0, priority); }
  int getInt() const override { return getTyped() ? 1 : 0; }
  const char* getTypeName() const override { return "bool"; }
  ConfigParameter* clone(Configuration* group) const override;

  bool getValue() const { return getTyped(); }

 private:
  BoolParameter(const BoolParameter& other, Configuration* group) : TypedParameter(other, group) {}
  String toText(const bool& value, bool) const override { return value ? "1" : "0"; }
};

class IntParameter : public TypedParameter<int> {
 public:
  IntParameter(const char* name, const char* description, int dflt, bool advanced = false,
               Configuration* group = nullptr, int min = INT_MIN, int max = INT_MAX,
               const char* attributes = nullptr);
  IntParameter(const char* name, LocKey key, int dflt, bool advanced = false,
               Configuration* group = nullptr, int min = INT_MIN, int max = INT_MAX,
               const char* attributes = nullptr);

  bool setFromString(const char* text, int priority) override;
  bool setInt(int value, int priority) override { return setValue(value, priority); }
  int getInt() const override { return getTyped(); }
  const char* getTypeName() const override { return "int"; }
  ConfigParameter* clone(Configuration* group) const override;

  // Stores value when it lies within min..max.
  bool setValue(int value, int priority);
  int getValue() const { return getTyped(); }
  int getMin() const { return min_; }
  int getMax() const { return max_; }

 protected:
  IntParameter(const char* name, const char* description, const char* descriptionKey, int dflt,
               bool advanced, Configuration* group, int min, int max, const char* attributes);
  // IntParameterCopy.
  IntParameter(const IntParameter& other, Configuration* group)
      : TypedParameter(other, group), min_(other.min_), max_(other.max_) {}

 private:
  String toText(const int& value, bool) const override { return formatValue(value); }

  int min_;
  int max_;
};

// An integer that is the index of one of a list of names.
class EnumParameter : public IntParameter {
 public:
  // choices: null-terminated; referenced, not copied (unless the strings are made owned).
  EnumParameter(const char* name, const char* description, const char* dfltChoice,
                const char** choices, bool advanced = false, Configuration* group = nullptr,
                const char* attributes = nullptr);
  EnumParameter(const char* name, LocKey key, const char* dfltChoice, const char** choices,
                bool advanced = false, Configuration* group = nullptr,
                const char* attributes = nullptr);
  ~EnumParameter() override;

  bool setFromString(const char* text, int priority) override;
  const char* getTypeName() const override { return "enum"; }
  ConfigParameter* clone(Configuration* group) const override;
  String formatValue(int value) const override;
  void makeStringsOwned() override;

  const char* const* getChoices() const { return choices_; }
  // The name of the effective choice.
  const char* getChoice() const { return choices_[getValue()]; }

 private:
  EnumParameter(const EnumParameter& other, Configuration* group);

  const char** choices_;
  bool ownsChoices_ = false;
};

class StringParameter : public TypedParameter<String> {
 public:
  // dflt must not be null.
  StringParameter(const char* name, const char* description, const char* dflt,
                  bool advanced = false, Configuration* group = nullptr,
                  const char* attributes = nullptr);
  StringParameter(const char* name, LocKey key, const char* dflt, bool advanced = false,
                  Configuration* group = nullptr, const char* attributes = nullptr);

  // Throws plat::BadUtf8 for text that is not valid UTF-8.
  bool setFromString(const char* text, int priority) override;
  const char* getTypeName() const override { return "string"; }
  ConfigParameter* clone(Configuration* group) const override;

  // Valid until the next change of the parameter.
  const char* getValue() const { return getTyped().c_str(); }

 private:
  StringParameter(const StringParameter& other, Configuration* group)
      : TypedParameter(other, group) {}
  String toText(const String& value, bool) const override { return value; }
};

// A signed 64-bit number, kept as the text "int64:" and 16 hexadecimal digits.
class S64Parameter : public TypedParameter<String> {
 public:
  S64Parameter(const char* name, const char* description, int64_t dflt, bool advanced = false,
               Configuration* group = nullptr, const char* attributes = nullptr);
  S64Parameter(const char* name, LocKey key, int64_t dflt, bool advanced = false,
               Configuration* group = nullptr, const char* attributes = nullptr);

  bool setFromString(const char* text, int priority) override;
  const char* getTypeName() const override { return "s64"; }
  ConfigParameter* clone(Configuration* group) const override;

  bool setValue(int64_t value, int priority);
  int64_t getValue() const;

 private:
  S64Parameter(const S64Parameter& other, Configuration* group) : TypedParameter(other, group) {}
  String toText(const String& value, bool) const override { return value; }
};

// Bytes, shown as lower-case hexadecimal; always advanced. A buffer's secure flag travels with
// it, and a secret parameter keeps every value it parses in a secure buffer.
class BinaryParameter : public TypedParameter<MBuf<unsigned char>> {
 public:
  BinaryParameter(const char* name, const char* description, const MBuf<unsigned char>& dflt,
                  bool advanced = false, Configuration* group = nullptr,
                  const char* attributes = nullptr);
  BinaryParameter(const char* name, LocKey key, const MBuf<unsigned char>& dflt,
                  bool advanced = false, Configuration* group = nullptr,
                  const char* attributes = nullptr);

  bool setFromString(const char* text, int priority) override;
  const char* getTypeName() const override { return "binary"; }
  ConfigParameter* clone(Configuration* group) const override;

  bool setValue(const MBuf<unsigned char>& bytes, int priority) {
    return setTyped(bytes, priority);
  }
  // A copy of the effective bytes with their secure flag.
  void getValue(MBuf<unsigned char>& out) const;
  int getLength() const { return getTyped().size; }

 private:
  BinaryParameter(const BinaryParameter& other, Configuration* group)
      : TypedParameter(other, group) {}
  String toText(const MBuf<unsigned char>& value, bool atPriority) const override;
};

// Lets threads other than the main thread read a parameter: a copy of the effective value,
// refreshed on every change. Created and destroyed on the main thread.
template <typename T>
class ThreadSafeParamGetter : public ParameterChangedCallback {
 public:
  explicit ThreadSafeParamGetter(TypedParameter<T>* parameter)
      : parameter_(parameter), holder_(parameter, this) {
    parameterChanged(parameter, 0);
  }

  void parameterChanged(ConfigParameter*, int) override {
    std::lock_guard<std::mutex> g(mutex_);
    cached_ = parameter_->getTyped();
  }

  T get() const {
    std::lock_guard<std::mutex> g(mutex_);
    return cached_;
  }

 private:
  TypedParameter<T>* parameter_;
  mutable std::mutex mutex_;
  T cached_{};
  ConfigParameter::CallbackHolder holder_;
};

extern template class ThreadSafeParamGetter<int>;
extern template class ThreadSafeParamGetter<bool>;

// The words of a boolean: null, "", "1", "on", "true", "yes" and "0", "off", "false", "no",
// ignoring case. False when text is none of them.
bool parseBool(const char* text, bool* out);
// Index of the first choice equal to name ignoring case; dflt when name is null or absent.
int findChoiceIndex(const char* name, const char* const* choices, int dflt);
// The number of choices less one.
int lastChoiceIndex(const char* const* choices);
// "int64:" and the 16 lower-case hexadecimal digits of value, most significant first.
String formatInt64Value(int64_t value);

}  // namespace plat
