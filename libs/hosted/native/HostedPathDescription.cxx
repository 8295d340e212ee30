/*
 * Turns a cloud connection's path, the far end and the relay (either possibly null), into text. It
 * uses either a translation catalogue, registered on demand, or a fixed English string for logs.
 * describe picks one of four texts by which of to and via are set, so callers need not register
 * the catalogue first.
 */
#include <hosted/native/HostedPathDescription.h>

#include <loc/Format.h>
#include <loc/Localize.h>
#include <loc/Texts.h>

#include <plat/DString.h>

namespace hosted {

namespace {

// Each row is a lookup key followed by the same text in five languages. The positional %1$S, %2$S
// arguments let a translation put the names in its own order. The _displayname rows take a leading
// name argument and are not used by describe.
constexpr loc::TextRow kTexts[] = {
    {"hosted_iodirect", "Cloud connection to %S", "Cloud-Verbindung zu %S",
     "Conexión en la nube con %S", "Connexion cloud vers %S", "Conexão na nuvem com %S"},
    {"hosted_iodirect_displayname", "%1$S (from %2$S)", "%1$S (von %2$S)", "%1$S (desde %2$S)",
     "%1$S (depuis %2$S)", "%1$S (de %2$S)"},
    {"hosted_iounknown", "Cloud connection", "Cloud-Verbindung", "Conexión en la nube",
     "Connexion cloud", "Conexão na nuvem"},
    {"hosted_ioviarelay", "Cloud connection relayed via %S",
     "Cloud-Verbindung, weitergeleitet über %S", "Conexión en la nube retransmitida a través de %S",
     "Connexion cloud relayée via %S", "Conexão na nuvem retransmitida via %S"},
    {"hosted_ioviarelay_displayname", "%1$S (relayed via %2$S)", "%1$S (weitergeleitet über %2$S)",
     "%1$S (retransmitida a través de %2$S)", "%1$S (relayée via %2$S)",
     "%1$S (retransmitida via %2$S)"},
    {"hosted_ioviarelayto", "Cloud connection relayed via %1$S to %2$S",
     "Cloud-Verbindung, weitergeleitet über %1$S zu %2$S",
     "Conexión en la nube retransmitida a través de %1$S con %2$S",
     "Connexion cloud relayée via %1$S vers %2$S",
     "Conexão na nuvem retransmitida via %1$S para %2$S"},
    {"hosted_ioviarelayto_displayname", "%1$S (relayed via %2$S to %3$S)",
     "%1$S (weitergeleitet über %2$S zu %3$S)", "%1$S (retransmitida a través de %2$S con %3$S)",
     "%1$S (relayée via %2$S vers %3$S)", "%1$S (retransmitida via %2$S para %3$S)"},
};

}  // namespace

void registerHostedTranslations() {
  // describe calls this on every localised description rather than relying on a registration made
  // at start-up.
  loc::addTextsOnce(kTexts);
}

plat::String HostedPathDescription::describe(bool localised) const {
  // A null string means unknown; an empty but non-null string still counts as known.
  bool hasTo = !to.isNull(), hasVia = !via.isNull();
  if (localised) {
    registerHostedTranslations();
    // With both known, via is the first argument: relay R and end T give "Cloud connection relayed
    // via R to T".
    if (hasTo && hasVia)
      return loc::formatText(loc::trRaw("hosted_ioviarelayto"), via.c_str(), to.c_str());
    if (hasTo) return loc::formatText(loc::trRaw("hosted_iodirect"), to.c_str());
    if (hasVia) return loc::formatText(loc::trRaw("hosted_ioviarelay"), via.c_str());
    return loc::formatText(loc::trRaw("hosted_iounknown"));
  }
  // Log form: to = "T" and via = "R" give "Hosted (via R to T)"; neither set gives just "Hosted".
  plat::DString text("Hosted");
  if (hasTo && hasVia)
    text.appendFmt(" (via %s to %s)", via.c_str(), to.c_str());
  else if (hasTo)
    text.appendFmt(" (to %s)", to.c_str());
  else if (hasVia)
    text.appendFmt(" (via %s)", via.c_str());
  return text.takeString();
}

}  // namespace hosted
