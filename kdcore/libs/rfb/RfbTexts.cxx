/*
 * Holds the library's translated texts in one table of language, key and text entries, grouped by
 * language and then by key. The table has twenty entries: the same four keys in each of five
 * languages. They cover a failed version read, a keep-alive timeout and two parameter
 * descriptions. registerTranslations hands the table to the localisation catalogue and is meant to
 * be called from other units' static initialisers.
 */
#include <rfb/RfbTexts.h>

#include <loc/Texts.h>

namespace rfb {

namespace {

using Entry = loc::LangText;

// By language (de, es, fr, en, pt), then by key.
constexpr Entry kTexts[] = {
    {"de", "rfb_cconnection_reading_ver_failed",
     "Die Protokollversion konnte nicht gelesen werden: Ist das ein RFB-Server?"},
    {"de", "rfb_connection_no_keep_alive_response",
     "Zeitüberschreitung beim Warten auf die Antwort auf die \"Keep-alive\"-Nachricht"},
    {"de", "rfb_param_alter_shift_with_mods",
     "Ob der Zustand der Umschalttaste geändert werden soll, wenn Modifizierer wie Strg und Alt "
     "gedrückt sind"},
    {"de", "rfb_param_protocolversion",
     "Die höchste unterstützte Versionsnummer des RFB-Protokolls, oder leer für alle."},

    {"es", "rfb_cconnection_reading_ver_failed",
     "No se pudo leer la versión del protocolo: ¿es un servidor RFB?"},
    {"es", "rfb_connection_no_keep_alive_response",
     "Se agotó el tiempo de espera de la respuesta al mensaje \"keep alive\""},
    {"es", "rfb_param_alter_shift_with_mods",
     "Si se cambia el estado de la tecla Mayús cuando se pulsan modificadores como Ctrl y Alt"},
    {"es", "rfb_param_protocolversion",
     "La versión máxima del protocolo RFB admitida, o vacío para todas."},

    {"fr", "rfb_cconnection_reading_ver_failed",
     "Impossible de lire la version du protocole : est-ce un serveur RFB ?"},
    {"fr", "rfb_connection_no_keep_alive_response",
     "Délai dépassé en attendant la réponse au message \"keep alive\""},
    {"fr", "rfb_param_alter_shift_with_mods",
     "Indique s'il faut modifier l'état de la touche Maj lorsque des modificateurs tels que Ctrl "
     "et Alt sont enfoncés"},
    {"fr", "rfb_param_protocolversion",
     "La version maximale du protocole RFB prise en charge, ou vide pour toutes."},

    {"en", "rfb_cconnection_reading_ver_failed",
     "Reading the protocol version failed: not an RFB server?"},
    {"en", "rfb_connection_no_keep_alive_response",
     "Timed out waiting for response to \"keep alive\" message"},
    {"en", "rfb_param_alter_shift_with_mods",
     "Whether to alter the Shift key state when modifiers such as Ctrl and Alt are pressed"},
    {"en", "rfb_param_protocolversion",
     "The maximum version number of the RFB protocol to support, or empty for all."},

    {"pt", "rfb_cconnection_reading_ver_failed",
     "Falha ao ler a versão do protocolo: não é um servidor RFB?"},
    {"pt", "rfb_connection_no_keep_alive_response",
     "Tempo esgotado aguardando a resposta à mensagem \"keep alive\""},
    {"pt", "rfb_param_alter_shift_with_mods",
     "Se o estado da tecla Shift deve ser alterado quando modificadores como Ctrl e Alt estão "
     "pressionados"},
    {"pt", "rfb_param_protocolversion",
     "A versão máxima do protocolo RFB suportada, ou vazio para todas."},
};

}  // namespace

// Returns its argument unchanged, so a unit can call it in a namespace-scope initialiser, as
// SConnection.cxx does with gTexts, and have the texts registered before its parameters are used.
int registerTranslations(int passThrough) {
  // Adding the table is left to addTextsOnce; since several units may call registerTranslations,
  // repeat calls rely on that function adding the table only once.
  loc::addTextsOnce(kTexts);
  return passThrough;
}

}  // namespace rfb
