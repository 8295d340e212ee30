/*
 * Defines the TLS library's two configuration parameters and puts their help texts in the
 * localization catalogue. TlsProfile finds its description through a LocKey, so the rows must be
 * registered, which happens during this file's static initialization. TlsLogging has an empty
 * description and takes no catalogue text.
 */
#include <ssl/SslParameters.h>

#include <loc/Localize.h>
#include <loc/Texts.h>

#include <climits>

namespace ssl {

namespace {

// Each row is a key followed by the same help text in English, German, Spanish, French and
// Portuguese. A parameter's LocKey must equal a row's key for its description to be found.
constexpr loc::TextRow kTexts[] = {
    {"ssl_param_tlsprofile",
     "The security strength to enforce when making TLS connections. For 'Normal', TLS 1.2 is "
     "mandated, no broken fallback ciphers are allowed, and key strength is checked for security "
     "(no SHA-1 or small keys). Selecting 'High' limits cipher choices to AES-256 with no legacy "
     "ciphers.",
     "Die Sicherheitsstufe für TLS-Verbindungen. Bei 'Normal' ist TLS 1.2 Pflicht, unsichere "
     "Ausweich-Verschlüsselungen sind nicht erlaubt, und die Schlüsselstärke wird geprüft (kein "
     "SHA-1, keine kurzen Schlüssel). 'High' beschränkt die Auswahl auf AES-256 ohne veraltete "
     "Verschlüsselungen.",
     "El nivel de seguridad exigido en las conexiones TLS. Con 'Normal' se exige TLS 1.2, no se "
     "permiten cifrados de reserva inseguros y se comprueba la robustez de las claves (sin SHA-1 "
     "ni claves cortas). 'High' limita los cifrados a AES-256 sin cifrados heredados.",
     "Le niveau de sécurité imposé aux connexions TLS. Avec 'Normal', TLS 1.2 est obligatoire, "
     "aucun chiffrement de repli vulnérable n'est admis et la robustesse des clés est vérifiée "
     "(ni SHA-1 ni clés courtes). 'High' limite le choix à AES-256 sans chiffrements anciens.",
     "O nível de segurança exigido nas conexões TLS. Com 'Normal', o TLS 1.2 é obrigatório, não "
     "são permitidas cifras de recurso inseguras e a força das chaves é verificada (sem SHA-1 nem "
     "chaves curtas). 'High' limita as cifras a AES-256, sem cifras antigas."},
    {"ssl_param_ocspnonce",
     "Do not use nonces with OCSP requests (None), or request nonces but do not mandate a "
     "nonce's presence (Request), or request and mandate a nonce (Require, most secure).",
     "Keine Nonces in OCSP-Anfragen verwenden (None), Nonces anfordern, aber nicht verlangen "
     "(Request), oder Nonces anfordern und verlangen (Require, am sichersten).",
     "No usar nonces en las solicitudes OCSP (None), solicitarlos sin exigirlos (Request), o "
     "solicitarlos y exigirlos (Require, lo más seguro).",
     "Ne pas utiliser de nonces dans les requêtes OCSP (None), en demander sans les exiger "
     "(Request), ou en demander et les exiger (Require, le plus sûr).",
     "Não usar nonces nas solicitações OCSP (None), solicitá-los sem exigi-los (Request), ou "
     "solicitá-los e exigi-los (Require, o mais seguro)."},
};

const char* kProfiles[] = {"Normal", "High", nullptr};

// Runs registerTranslations while this file's statics are initialized, so the texts are in the
// catalogue before main. The bool exists only to make that call.
[[maybe_unused]] const bool gTexts = (registerTranslations(), true);

}  // namespace

// Defaults to "Normal". The description is fetched from the catalogue by key and is not stored
// inline.
plat::EnumParameter TlsProfile("TlsProfile", plat::LocKey{"ssl_param_tlsprofile"}, "Normal",
                               kProfiles);
// Default 0, bounded to the range 0 to INT_MAX.
plat::IntParameter TlsLogging("_TlsLogging", "", 0, true, nullptr, 0, INT_MAX);

void registerTranslations() {
  // addTextsOnce adds the rows only on the first call, so calling this again from elsewhere adds
  // nothing twice.
  loc::addTextsOnce(kTexts);
}

}  // namespace ssl
