// Parameter groups: parameters reached by name, aliases, the command line, help and listings.
//
// One group, "Global", exists per process and every declared parameter that names no group
// joins it; components with settings of their own add their groups to it as children. Groups
// are built during start-up and then used on the main thread only.

#pragma once

#include <plat/ConfigParameter.h>
#include <plat/DString.h>
#include <plat/String.h>

#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace plat {

class Configuration;

// A name that stands for settings of other parameters.
class ParameterAlias {
 public:
  // ParameterAliasFor: sets target (constructed before) and registers under aliasName.
  ParameterAlias(const char* aliasName, ConfigParameter* target, Configuration* group = nullptr);
  virtual ~ParameterAlias();
  ParameterAlias(const ParameterAlias&) = delete;
  ParameterAlias& operator=(const ParameterAlias&) = delete;

  // Writes the target values for one alias value into out; false refuses the value. The base
  // writes value under every target name.
  virtual bool expand(const char* aliasName, const char* value, std::map<String, String>& out);

  void addTarget(const char* name);
  const std::vector<String>& getTargets() const { return targets_; }

 protected:
  // For subclasses, which register themselves with Configuration::registerAlias.
  explicit ParameterAlias(const char* name1, const char* name2 = nullptr,
                          const char* name3 = nullptr);

 private:
  std::vector<String> targets_;
};

// Walks the parameters of a group, and with recurse of its children, breadth first; within a
// group newest first.
class ParameterIterator {
 public:
  ParameterIterator(const Configuration* group, bool recurse);
  void next();
  ConfigParameter* current() const { return current_; }
  const Configuration* group() const { return group_; }

 private:
  void settle();

  std::vector<const Configuration*> queue_;
  size_t queueHead_ = 0;
  ConfigParameter* current_ = nullptr;
  const Configuration* group_ = nullptr;
  bool recurse_;
};

// Listing order: higher effective priority first, then by name ignoring case.
bool compareParametersForListing(const ConfigParameter* a, const ConfigParameter* b);

class Configuration {
 public:
  // Called when the command line holds a help switch: mode 1 for "-help all", 2 for
  // "-help xml", else 0.
  using HelpCallback = void (*)(int mode, Configuration* group);

  // A store of named settings whose alias names expandAliases rewrites.
  class AliasStore {
   public:
    virtual ~AliasStore() = default;
    virtual bool lookup(const char* name, String& value) = 0;
    virtual void set(const char* name, const char* value) = 0;
    virtual void remove(const char* name) = 0;
  };

  Configuration(const char* name, const char* descriptionKey = nullptr);
  // ConfigurationCopy: other's aliases and a copy of every parameter of other's tree.
  Configuration(const Configuration& other);
  // The same copying into this group; parameters that other lacks stay as they are.
  Configuration& operator=(const Configuration& other);
  ~Configuration();

  // The process-wide group "Global", created on first use.
  static Configuration* global();

  const char* getName() const { return name_.c_str(); }
  const char* getDescriptionKey() const { return descriptionKey_; }
  // The newest parameter of the group's own list.
  ConfigParameter* firstParameter() const { return head_; }
  const std::vector<Configuration*>& getChildren() const { return children_; }

  // Releases the owned parameters and empties the parameter list.
  void clear();
  void addChild(Configuration* group, bool add = true);

  // The group's own list first, then the children depth first; null when absent.
  ConfigParameter* get(const char* name, bool recurse = true) const;
  // Throws "Parameter %s not found".
  ConfigParameter* getParameter(const char* name) const;
  BoolParameter* getBoolParameter(const char* name) const;
  IntParameter* getIntParameter(const char* name) const;
  EnumParameter* getEnumParameter(const char* name) const;
  StringParameter* getStringParameter(const char* name) const;
  S64Parameter* getS64Parameter(const char* name) const;
  BinaryParameter* getBinaryParameter(const char* name) const;
  bool getBool(const char* name, bool dflt) const;

  // Sets the alias or parameter of that name (an alias wins) from text; false when nothing
  // has that name or the text is refused.
  bool setParameter(const char* name, const char* value, int priority);
  bool setParameterN(const char* name, int nameLength, const char* value, int priority);

  // One command-line argument: "Name=value", "-Name=value", "--Name=value" or "-Name".
  bool setFromArg(const char* arg, int priority);
  // One argument, or a "-Name value" pair (the cursor then moves on to the value), at
  // priority 10. The caller moves past the argument at the cursor.
  bool consumeArg(char*** cursor);
  // Every argument at priority 10. A help switch goes to the callback; the first argument
  // that is neither throws "BadCmdLineArg".
  void setFromArgs(char** argv, HelpCallback callback = nullptr);
  // The same walk without the exception: false after a help switch was handed to the
  // callback, else true with the cursor on the first argument that is not a setting.
  bool parseArgs(char*** cursor, HelpCallback callback = nullptr);
  static bool isHelpArg(const char* arg);
  static const char* usageText();

  // The usage text and the parameter listing on standard output.
  void printHelp(bool all, bool showValues, FILE* out = stdout);
  void printParameters(bool all, bool showValues, FILE* out, int columns, int nameWidth);
  // Logs every parameter's effective value and where it came from.
  void logValues();
  // name -> value of every parameter of the tree with a value at exactly priority; secret
  // parameters are left out.
  void getValuesAtPriority(int priority, std::map<String, String>& out) const;
  String changedParameterNames(const Configuration& reference) const;
  void applyChanged(const Configuration& source, const Configuration& reference);
  bool equals(const Configuration& reference) const;
  void merge(const Configuration& other, bool cloneMissing, bool recurse);

  void copyAliases(const Configuration& other);
  void registerAlias(const char* name, ParameterAlias* alias);
  void expandAliases(AliasStore& store);

  // The group owns parameter from now on.
  void adoptParameter(ConfigParameter* parameter);
  BoolParameter* addBoolParameter(const char* name, LocKey key, bool dflt, bool advanced = false,
                                  const char* attributes = nullptr);
  IntParameter* addIntParameter(const char* name, LocKey key, int dflt, bool advanced = false,
                                int min = INT_MIN, int max = INT_MAX,
                                const char* attributes = nullptr);
  EnumParameter* addEnumParameter(const char* name, LocKey key, const char* dfltChoice,
                                  const char** choices, bool advanced = false,
                                  const char* attributes = nullptr);
  StringParameter* addStringParameter(const char* name, LocKey key, const char* dflt,
                                      bool advanced = false, const char* attributes = nullptr);
  S64Parameter* addS64Parameter(const char* name, LocKey key, int64_t dflt, bool advanced = false,
                                const char* attributes = nullptr);
  BinaryParameter* addBinaryParameter(const char* name, LocKey key, const MBuf<unsigned char>& dflt,
                                      bool advanced = false, const char* attributes = nullptr);

  // The help callback of the process modes without a start-up of their own: prints the
  // program's information text and the listing (or, for mode 2, the XML document) and ends
  // the process with exit status 1. Defined with the parameter documents (plat/XmlConfig.h,
  // in nb_plat_text).
  [[noreturn]] static void defaultHelpCallback(int mode, Configuration* group);

 private:
  friend class ConfigParameter;

  void link(ConfigParameter* parameter);
  void unlink(ConfigParameter* parameter);
  ConfigParameter* findOwn(const char* name, int nameLength) const;
  ConfigParameter* findRecursive(const char* name, int nameLength) const;
  bool setParameterImpl(const char* name, int nameLength, const char* value, int priority);
  // The argument walk shared by setFromArgs and parseArgs: the cursor stops on the first
  // argument that is not a setting.
  void walkArgs(char**& cursor);
  void copyFrom(const Configuration& other);

  String name_;
  const char* descriptionKey_;
  ConfigParameter* head_ = nullptr;
  std::vector<Configuration*> children_;
  std::vector<std::unique_ptr<ConfigParameter>> owned_;
  std::map<String, ParameterAlias*, StrCaseLess> aliases_;
};

// The program's information text (product, version, notices), printed before the help
// listing; the product start-up fills it.
DString& programInfoText();

}  // namespace plat
