#include <os/EnumString.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using com::EnumString;

std::vector<plat::String> three() {
  return {plat::String("one"), plat::String("two"), plat::String("three")};
}

// Takes up to n strings: the texts, with the result and the count fetched.
std::vector<std::string> next(com::IEnumString* e, uint32_t n, com::HRESULT* hr,
                              uint32_t* fetched) {
  std::vector<char*> out(n);
  *hr = e->Next(n, out.data(), fetched);
  std::vector<std::string> texts;
  for (uint32_t i = 0; i < *fetched; ++i) {
    texts.push_back(out[i]);
    com::taskMemFree(out[i]);
  }
  return texts;
}

TEST(EnumString, NextSkipResetAndClone) {
  auto* e = new EnumString(three());
  com::HRESULT hr;
  uint32_t fetched = 99;
  EXPECT_EQ(next(e, 1, &hr, &fetched), std::vector<std::string>{"one"});
  EXPECT_EQ(hr, com::S_OK);

  // The clone starts where the original stands; each moves on its own.
  com::IEnumString* clone = nullptr;
  ASSERT_EQ(e->Clone(&clone), com::S_OK);
  EXPECT_EQ(next(e, 3, &hr, &fetched), (std::vector<std::string>{"two", "three"}));
  EXPECT_EQ(hr, com::S_FALSE);
  EXPECT_EQ(fetched, 2u);
  EXPECT_TRUE(next(e, 1, &hr, &fetched).empty());
  EXPECT_EQ(hr, com::S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(clone->Reset(), com::S_OK);
  EXPECT_EQ(next(clone, 1, &hr, &fetched), std::vector<std::string>{"one"});

  // Skipping past the end stays there.
  EXPECT_EQ(e->Reset(), com::S_OK);
  EXPECT_EQ(e->Skip(2), com::S_OK);
  EXPECT_EQ(e->Skip(5), com::S_FALSE);
  EXPECT_TRUE(next(e, 1, &hr, &fetched).empty());

  EXPECT_EQ(clone->Release(), 0u);
  EXPECT_EQ(e->Release(), 0u);
}

TEST(EnumString, InterfacesAndCounts) {
  auto* e = new EnumString(three());
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(e->QueryInterface(com::IID_IEnumString, &out), com::S_OK);
  EXPECT_EQ(out, static_cast<com::IEnumString*>(e));
  EXPECT_EQ(e->refCount(), 2);
  com::IID other = com::IID_IUnknown;
  other.Data1 = 0x1234;
  EXPECT_EQ(e->QueryInterface(other, &out), com::E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(e->QueryInterface(com::IID_IUnknown, nullptr), com::E_NOINTERFACE);
  EXPECT_EQ(e->AddRef(), 3u);
  EXPECT_EQ(e->Release(), 2u);
  EXPECT_EQ(e->Release(), 1u);

  // Not deleted on the last release when told so: its owner deletes it.
  e->setDeleteOnRelease(false);
  EXPECT_EQ(e->Release(), 0u);
  EXPECT_EQ(e->refCount(), 0);
  e->deleteThis();
}

}  // namespace
