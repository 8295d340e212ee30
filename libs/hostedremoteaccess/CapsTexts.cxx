/*
 * Registers the library's text catalogue with the localisation layer: one row for the cloud relay
 * parameter's description, holding its key followed by English, German, Spanish, French and
 * Portuguese texts. The row is handed over once, however often registration is called.
 */
#include <hostedremoteaccess/CapsResponse.h>

#include <loc/Localize.h>
#include <loc/Texts.h>

namespace hostedremoteaccess {

namespace {

// Each row starts with the key that loc::tr looks up, then one text per language. The tests read
// the English and German texts back by that key.
constexpr loc::TextRow kTexts[] = {
    {"hostedremoteaccess_param_allowcloudrelay",
     "Allow cloud connections to relay data via Kandrel services, when peer-to-peer connectivity "
     "is not possible (cloud connections are end-to-end encrypted, and the keys never leave your "
     "device, so Kandrel is never able to read relayed data).",
     "Cloud-Verbindungen dürfen Daten über Kandrel-Dienste weiterleiten, wenn keine direkte "
     "Verbindung möglich ist (Cloud-Verbindungen sind Ende-zu-Ende-verschlüsselt und die "
     "Schlüssel verlassen nie Ihr Gerät, daher kann Kandrel weitergeleitete Daten niemals lesen).",
     "Permitir que las conexiones en la nube retransmitan datos a través de los servicios de "
     "Kandrel cuando no sea posible una conexión directa (las conexiones en la nube están cifradas "
     "de extremo a extremo y las claves nunca salen de su dispositivo, por lo que Kandrel nunca "
     "puede leer los datos retransmitidos).",
     "Autoriser les connexions cloud à relayer les données via les services Kandrel lorsqu'une "
     "connexion directe n'est pas possible (les connexions cloud sont chiffrées de bout en bout "
     "et les clés ne quittent jamais votre appareil : Kandrel ne peut donc jamais lire les données "
     "relayées).",
     "Permitir que as conexões na nuvem retransmitam dados pelos serviços da Kandrel quando não "
     "for possível uma conexão direta (as conexões na nuvem são criptografadas de ponta a ponta e "
     "as chaves nunca saem do seu dispositivo, portanto a Kandrel nunca consegue ler os dados "
     "retransmitidos)."},
};

}  // namespace

void registerTranslations() {
  // addTextsOnce makes every call after the first do nothing, so any user of these texts may call
  // registerTranslations before reading them.
  loc::addTextsOnce(kTexts);
}

}  // namespace hostedremoteaccess
