// Saved module state as a restarted process reads it back through the module registry, on any
// bytes: the first byte picks the object (a digest, an HMAC, a GCM context, a sealed record
// writer), the rest is its stored blob. A refused blob is an exception; an accepted one gives an
// object that works on, and whose saved state reads back to the same bytes.

#include "testing/MemStore.h"

#include <smisc/ModuleStateRegistry.h>

#include <crypto/AesGcmOutStream.h>
#include <crypto/Gcm.h>
#include <crypto/Hmac.h>
#include <crypto/Sha.h>

#include <plat/Exception.h>
#include <rdr/OutStream.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

const uint8_t kBytes[256] = {1, 2, 3};

struct Subject {
  virtual ~Subject() = default;
  virtual rdr::Serializable& state() = 0;
  virtual void use() = 0;
};

struct ShaSubject : Subject {
  explicit ShaSubject(int bits) : sha(bits) {}
  rdr::Serializable& state() override { return sha; }
  void use() override {
    sha.update(kBytes, 100);
    uint8_t digest[64];
    sha.finish(digest, sizeof digest);
  }
  crypto::Sha sha;
};

struct HmacSubject : Subject {
  rdr::Serializable& state() override { return hmac; }
  void use() override {
    hmac.update(kBytes, 200);
    uint8_t digest[64];
    hmac.finish(digest, sizeof digest);
  }
  crypto::Hmac hmac{256, rdr::Span{16, kBytes}};
};

struct GcmSubject : Subject {
  rdr::Serializable& state() override { return gcm; }
  void use() override {
    uint8_t out[64], tag[crypto::Gcm::kTagLen];
    // The operation the state was saved in goes on, then a new one starts.
    try {
      gcm.update(kBytes, sizeof out, out);
      gcm.finish(tag, sizeof tag);
    } catch (const plat::Exception&) {
    }
    gcm.cryptAndTag(true, kBytes, rdr::Span{4, kBytes}, kBytes, sizeof out, out, tag, sizeof tag);
  }
  crypto::Gcm gcm;
};

struct SealedSubject : Subject {
  rdr::Serializable& state() override { return stream; }
  void use() override {
    const int before = stream.length();
    for (int i = 0; i < 40; ++i)
      stream.writeBytes(kBytes, sizeof kBytes);
    stream.flush();
    // The count wraps as stream positions do.
    if (stream.length() != rdr::posAdd(before, 40 * sizeof kBytes)) abort();
  }
  rdr::MemOutStream sink;
  crypto::AesGcmOutStream stream{&sink, 1000};
};

std::unique_ptr<Subject> make(int kind) {
  switch (kind) {
    case 0:
      return std::make_unique<ShaSubject>(256);
    case 1:
      return std::make_unique<ShaSubject>(384);
    case 2:
      return std::make_unique<HmacSubject>();
    case 3:
      return std::make_unique<GcmSubject>();
    default:
      return std::make_unique<SealedSubject>();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  const int kind = data[0] % 5;
  std::unique_ptr<Subject> restored = make(kind), again = make(kind);
  fuzz::MemStore store;
  store.save("state", data + 1, static_cast<int>(size - 1));
  smisc::ModuleStateRegistry registry(&store);
  registry.registerState(&restored->state(), "state");
  try {
    registry.restoreAll();
  } catch (const plat::Exception&) {
    return 0;
  }
  registry.saveAll();
  const std::string saved = store.blobs["state"];
  {
    // The saved state reads back as it was saved.
    smisc::ModuleStateRegistry other(&store);
    other.registerState(&again->state(), "state");
    other.restoreAll();
    other.saveAll();
    if (store.blobs["state"] != saved) abort();
  }
  try {
    restored->use();
  } catch (const plat::Exception&) {
  }
  return 0;
}
