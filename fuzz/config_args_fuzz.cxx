// The command line and settings by name, for every type of parameter: any input either sets
// values or is refused, and afterwards every parameter still holds its default, its effective
// value is the one of its highest priority, and integers stay within their ranges.

#include <plat/Configuration.h>
#include <plat/Exception.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char* kinds[] = {"", "httpconnect", "socks", nullptr};

// One parameter of each type sits in "Fuzz", and "Deep" sits in a child configuration so that it
// is reached only through nesting; the alias "Both" targets "Count" and, after construction,
// "Deep".
struct Group {
  plat::Configuration global{"Fuzz"};
  plat::Configuration child{"Child"};
  plat::BoolParameter flag{"Flag", "b", false, false, &global};
  plat::IntParameter count{"Count", "i", 5, false, &global, -3, 1000};
  plat::EnumParameter kind{"Kind", "e", "", kinds, false, &global, "noPolicy"};
  plat::StringParameter text{"Text", "s", "x", false, &global};
  plat::S64Parameter big{"Big", "l", -1, false, &global};
  plat::BinaryParameter bytes{"Bytes", "y", plat::MBuf<unsigned char>(), false, &global, "secret"};
  plat::IntParameter deep{"Deep", "d", 0, false, &child, 0, 10};
  plat::ParameterAlias alias{"Both", &count, &global};

  Group() {
    global.addChild(&child);
    alias.addTarget("Deep");
  }
};

// For each parameter the iterator yields (with its second argument true), there must be a value at
// priority 0 or below, and the highest-priority value must be both the reported priority and the
// effective string.
void check(plat::Configuration& group) {
  for (plat::ParameterIterator it(&group, true); it.current(); it.next()) {
    plat::ConfigParameter* p = it.current();
    std::map<int, plat::String> values = p->getValueStrings();
    if (values.empty() || values.begin()->first > 0 || !p->hasValueAt(0)) std::abort();
    if (values.rbegin()->first != p->getPriority()) std::abort();
    if (values.rbegin()->second != p->getValueString()) std::abort();
    // Enum parameters are excluded from the range test because their texts are names rather than
    // numbers.
    if (auto* i = dynamic_cast<plat::IntParameter*>(p)) {
      for (const auto& [priority, text] : values) {
        int v = std::atoi(text.c_str());
        if (priority > 0 && !dynamic_cast<plat::EnumParameter*>(p) &&
            (v < i->getMin() || v > i->getMax()))
          std::abort();
      }
    }
    if (p->hasAttribute("noPolicy") && plat::isPriorityPolicy(p->getPriority())) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The group outlives each run, so values carry over until the reset at the end of the run.
  static Group* g = new Group;
  static FILE* sink = std::fopen("/dev/null", "w");

  std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  // The loop uses `<=` so that empty input, or a trailing newline, still yields a final empty
  // line; for example, "a\n" gives "a" and "".
  for (size_t start = 0; start <= input.size();) {
    size_t nl = input.find('\n', start);
    if (nl == std::string::npos) nl = input.size();
    lines.push_back(input.substr(start, nl - start));
    start = nl + 1;
  }

  // The pointers refer to the strings in `lines`, which must stay unchanged until `setFromArgs`
  // returns; the final `nullptr` ends the list.
  std::vector<char*> argv;
  for (std::string& line : lines)
    argv.push_back(line.data());
  argv.push_back(nullptr);
  try {
    g->global.setFromArgs(argv.data());
  } catch (const plat::Exception&) {
  }

  int priority = 0;
  for (const std::string& line : lines) {
    // The priority is derived from line lengths and stays within 0..49; for example, lengths 3
    // then 5 give 3, then (93+5)%50 = 48.
    priority = (priority * 31 + int(line.size())) % 50;
    size_t eq = line.find('=');
    std::string name = line.substr(0, eq);
    try {
      g->global.setParameter(name.c_str(),
                             eq == std::string::npos ? nullptr : line.c_str() + eq + 1, priority);
    } catch (const plat::Exception&) {
    }
    // A line whose length is a multiple of 7 also unsets the named parameter at this priority.
    if (line.size() % 7 == 0) {
      if (plat::ConfigParameter* p = g->global.get(name.c_str())) p->unset(priority, true);
    }
  }
  check(g->global);

  plat::Configuration copy(g->global);
  if (!copy.equals(g->global) || !g->global.equals(copy)) std::abort();
  // The printed output goes to /dev/null.
  g->global.printParameters(true, true, sink, 40, 8);

  for (plat::ParameterIterator it(&g->global, true); it.current(); it.next())
    it.current()->resetToDefault(false);
  return 0;
}
