// Module state saved to and loaded from a real file store by name; the default registry of a
// core without one, and a registry without a store, do nothing.

#include <smisc/ModuleStateRegistry.h>

#include <score/SModule.h>

#include <os/PersistentStoreFile.h>
#include <plat/tests/TempDir.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <gtest/gtest.h>

namespace smisc {
namespace {

struct Counter : rdr::Serializable {
  explicit Counter(uint32_t v) : value(v) {}
  void serializeIn(rdr::InStream& in) override { value = in.readU32(); }
  void serializeOut(rdr::OutStream& out) override { out.writeU32(value); }
  uint32_t value;
};

TEST(ModuleStateRegistry, SavesAndRestoresByName) {
  plat::test::TempDir dir;
  os::PersistentStoreFile store(dir.path().c_str());
  ModuleStateRegistry registry(&store);
  Counter a(7), b(9);
  registry.registerState(&a, "alpha");
  registry.registerState(&a, "other");  // the first name stays
  registry.registerState(&b, "beta");
  registry.saveAll();
  a.value = b.value = 0;

  registry.restoreState(&a);
  EXPECT_EQ(a.value, 7u);
  EXPECT_EQ(b.value, 0u);
  registry.restoreAll();
  EXPECT_EQ(b.value, 9u);

  // A name the store does not have leaves the object as it is.
  Counter c(5);
  registry.registerState(&c, "gamma");
  registry.restoreState(&c);
  EXPECT_EQ(c.value, 5u);

  std::vector<plat::String> names;
  registry.names(names);
  EXPECT_EQ(names.size(), 3u);

  // Without a store nothing is saved or loaded, but the names are still listed.
  registry.setStore(nullptr);
  a.value = 1;
  registry.saveState(&a);
  registry.restoreState(&a);
  names.clear();
  registry.names(names);
  EXPECT_EQ(names.size(), 3u);
  registry.setStore(&store);
  registry.restoreState(&a);
  EXPECT_EQ(a.value, 7u);

  registry.registerState(&a, nullptr);
  EXPECT_EQ(registry.size(), 2u);
}

TEST(ModuleStateRegistry, PerCoreWithDefault) {
  auto* core = reinterpret_cast<score::SModuleMgr*>(0x1000);
  ModuleStateRegistry& none = ModuleStateRegistry::forCore(core);
  Counter a(3);
  none.registerState(&a, "x");
  none.saveAll();
  none.restoreAll();
  EXPECT_EQ(a.value, 3u);
  EXPECT_EQ(none.size(), 0u);

  ModuleStateRegistry own;
  ModuleStateRegistry::setForCore(core, &own);
  EXPECT_EQ(&ModuleStateRegistry::forCore(core), &own);
  ModuleStateRegistry::setForCore(core, nullptr);
  EXPECT_EQ(&ModuleStateRegistry::forCore(core), &none);
}

}  // namespace
}  // namespace smisc
