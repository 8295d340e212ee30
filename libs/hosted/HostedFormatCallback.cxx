/*
 * Redacts secret-named fields in JSON and BED bodies before they are logged, and turns bodies into
 * log text. redactSecrets tries JSON when the content type is null or contains "json", and BED
 * when it is null or not JSON. A body that fails to parse in every form it was tried as comes back
 * as it was. BED "any/application-data" values are decoded and redacted recursively, down to
 * kMaxDataNesting. JsonFormatCallback hands non-JSON types to the shared BedFormatCallback
 * instance.
 */
#include <hosted/HostedFormatCallback.h>

#include <hosted/Bed.h>

#include <plat/Json.h>
#include <plat/JsonReader.h>

#include <strings.h>

#include <cstring>

namespace hosted {

namespace {

const char* const kRedacted = "<redacted>";
const char* const kApplicationData = "any/application-data";

// Case-insensitive substring match, so "clientPsk" or "DB_PASSWORD_2" both count as secret; a null
// name never does.
bool isSecretName(const char* name) {
  if (!name) return false;
  for (const char* word : {"secret", "password", "token", "psk"})
    if (strcasestr(name, word)) return true;
  return false;
}

plat::MBuf<unsigned char> redactAt(const char* contentType, const plat::MBuf<unsigned char>& bytes,
                                   int dataNesting);

// Walks maps and sequences in place; any other kind of value holds no names and is left alone.
void redactBed(BedValue& value, int dataNesting) {
  if (auto* map = dynamic_cast<BedMap*>(&value)) {
    for (BedMap::Entry& e : map->entries) {
      // Null entries are skipped before the name test, so a null secret-named BED value stays
      // null.
      if (!e.value) continue;
      // A secret-named key loses its whole value, even when that value is a map or sequence.
      if (isSecretName(e.key.c_str())) {
        e.value = BedPtr(new BedString(kRedacted));
      } else if (e.key == kApplicationData && dynamic_cast<BedOpaque*>(e.value.get())) {
        // Nested BED, which the text form shows decoded down to the same depth; deeper data
        // is not read, so none of it is shown.
        if (dataNesting >= kMaxDataNesting) {
          // At the depth limit the nested data is replaced wholesale rather than copied through
          // undecoded.
          e.value = BedPtr(new BedString(kRedacted));
          continue;
        }
        // The inner bytes are parsed as BED one level deeper, redacted, and re-encoded into a new
        // opaque value.
        const plat::MBuf<unsigned char> inner =
            redactAt(kBedMediaType, e.value->asOpaque().bytes, dataNesting + 1);
        e.value = BedPtr(new BedOpaque(inner.buf, inner.size));
      } else {
        redactBed(*e.value, dataNesting);
      }
    }
  } else if (auto* seq = dynamic_cast<BedSeq*>(&value)) {
    for (BedPtr& element : seq->elements)
      if (element) redactBed(*element, dataNesting);
  }
}

// Unlike redactBed, the name is tested before the null check, so a null secret-named JSON member
// becomes "<redacted>".
void redactJson(plat::JsonValue& value) {
  if (auto* object = dynamic_cast<plat::JsonObject*>(&value)) {
    for (plat::JsonObject::Member& m : *object) {
      if (isSecretName(m.name.c_str()))
        m.value = plat::JsonPtr(new plat::JsonString(kRedacted));
      else if (m.value)
        redactJson(*m.value);
    }
  } else if (auto* array = dynamic_cast<plat::JsonArray*>(&value)) {
    for (plat::JsonPtr& element : *array)
      if (element) redactJson(*element);
  }
}

bool isJson(const char* contentType) {
  // Null counts as JSON. The match is a case-sensitive substring, so both "application/json" and
  // "application/x+json" qualify.
  return !contentType || strstr(contentType, "json");
}

plat::MBuf<unsigned char> redactAt(const char* contentType, const plat::MBuf<unsigned char>& bytes,
                                   int dataNesting) {
  if (isJson(contentType)) {
    try {
      plat::JsonTextReader reader(reinterpret_cast<const char*>(bytes.buf), bytes.size, false);
      // Any parse, redaction or text failure throws plat::Exception and falls through to the BED
      // attempt or the unchanged result.
      plat::JsonPtr document = reader.readDocument(contentType);
      redactJson(*document);
      const plat::String text = document->toText();
      plat::MBuf<unsigned char> out;
      out.assign(text.length(), reinterpret_cast<const unsigned char*>(text.c_str()));
      return out;
    } catch (const plat::Exception&) {
    }
  }
  // A null type reaches here only after its JSON attempt failed; a JSON type never tries BED.
  if (!contentType || !isJson(contentType)) {
    try {
      BedReader reader(bytes.buf, bytes.size);
      BedPtr document = reader.read(contentType, true);
      redactBed(*document, dataNesting);
      plat::MBuf<unsigned char> out;
      bedEncode(*document, out);
      return out;
    } catch (const plat::Exception&) {
    }
  }
  // Neither form parsed, so the original bytes are returned; the formatters show no raw bytes for
  // such bodies.
  return bytes;
}

}  // namespace

plat::MBuf<unsigned char> redactSecrets(const char* contentType,
                                        const plat::MBuf<unsigned char>& bytes) {
  return redactAt(contentType, bytes, 0);
}

const BedFormatCallback BedFormatCallback::instance;
const JsonFormatCallback JsonFormatCallback::instance;

plat::String BedFormatCallback::format(const char* contentType,
                                       const plat::MBuf<unsigned char>& bytes) const {
  return bedToText(bytes.buf, bytes.size, contentType);
}

plat::String JsonFormatCallback::format(const char* contentType,
                                        const plat::MBuf<unsigned char>& bytes) const {
  if (!isJson(contentType)) return BedFormatCallback::instance.format(contentType, bytes);
  return plat::jsonFormatForLog(bytes, contentType, false);
}

}  // namespace hosted
