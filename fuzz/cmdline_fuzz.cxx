// parseCmdLine: any text splits into arguments that joinCmdLine turns into a line which splits
// back into the same arguments.

#include <plat/CmdLine.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<plat::String> args;
  plat::parseCmdLine(args, text.c_str());

  std::vector<const char*> p;
  for (const plat::String& a : args)
    p.push_back(a.c_str());
  plat::String line = plat::joinCmdLine(p.data(), p.data() + p.size());
  if (line.isNull() != args.empty()) std::abort();

  std::vector<plat::String> again;
  plat::parseCmdLine(again, line.c_str());
  if (again != args) std::abort();
  return 0;
}
