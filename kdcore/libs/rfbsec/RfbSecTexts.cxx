/*
 * Holds the security library's user-facing texts as language, key and text rows for de, es, fr, en
 * and pt, each language with the same ten keys. registerTranslations hands the table to
 * loc::addTextsOnce. Callers such as translated() in SProtoV4Down call it before each lookup with
 * loc::tr, so a key resolves however early its first use comes.
 */
#include <rfbsec/RfbSecTexts.h>

#include <loc/Texts.h>

#include <iterator>

namespace rfbsec {

namespace {

// By language (de, es, fr, en, pt), then by key.
constexpr loc::LangText kTexts[] = {
    {"de", "rfb_cprotov4down_ard_incompatible_version",
     "Diese Protokollversion ist mit der Apple-Remote-Desktop-Anmeldung nicht vereinbar"},
    {"de", "rfb_cprotov4down_nomatchingsectypes", "Keine passenden Sicherheitstypen"},
    {"de", "rfb_cprotov5_no_ciphers", "Keine Verschlüsselungsverfahren verfügbar"},
    {"de", "rfb_security_128_AES", "128-Bit-AES-Verschlüsselung"},
    {"de", "rfb_security_256_AES", "256-Bit-AES-Verschlüsselung"},
    {"de", "rfb_security_no_encryption", "keine Verschlüsselung"},
    {"de", "rfb_sprotov4down_no_3_3_sec_type",
     "Kein konfigurierter Sicherheitstyp wird für RFB-Protokoll 3.3 unterstützt"},
    {"de", "rfb_sprotov4down_no_sec_types",
     "Auf diesem Gerät sind keine Sicherheitstypen konfiguriert.  Bitte prüfen Sie die "
     "Konfiguration und versuchen Sie es erneut."},
    {"de", "rfb_sprotov4down_psk_peerversion",
     "Für diese Verbindungsart ist Protokollversion 5.0 oder höher erforderlich. Bitte prüfen Sie "
     "die Konfiguration des verbindenden Geräts und versuchen Sie es erneut."},
    {"de", "rfb_sprotov5_nomatchingciphersuites", "Keine passenden Cipher-Suites"},

    {"es", "rfb_cprotov4down_ard_incompatible_version",
     "Esta versión del protocolo no es compatible con la autenticación de Apple Remote Desktop"},
    {"es", "rfb_cprotov4down_nomatchingsectypes", "No hay tipos de seguridad coincidentes"},
    {"es", "rfb_cprotov5_no_ciphers", "No hay cifrados disponibles"},
    {"es", "rfb_security_128_AES", "cifrado AES de 128 bits"},
    {"es", "rfb_security_256_AES", "cifrado AES de 256 bits"},
    {"es", "rfb_security_no_encryption", "sin cifrado"},
    {"es", "rfb_sprotov4down_no_3_3_sec_type",
     "Ningún tipo de seguridad configurado es compatible con el protocolo RFB 3.3"},
    {"es", "rfb_sprotov4down_no_sec_types",
     "Este dispositivo no tiene tipos de seguridad configurados.  Compruebe la configuración e "
     "inténtelo de nuevo."},
    {"es", "rfb_sprotov4down_psk_peerversion",
     "Este tipo de conexión requiere la versión 5.0 del protocolo o superior. Compruebe la "
     "configuración del dispositivo que se conecta e inténtelo de nuevo."},
    {"es", "rfb_sprotov5_nomatchingciphersuites", "No hay conjuntos de cifrado coincidentes"},

    {"fr", "rfb_cprotov4down_ard_incompatible_version",
     "Cette version du protocole est incompatible avec l'authentification Apple Remote Desktop"},
    {"fr", "rfb_cprotov4down_nomatchingsectypes", "Aucun type de sécurité correspondant"},
    {"fr", "rfb_cprotov5_no_ciphers", "Aucun chiffrement disponible"},
    {"fr", "rfb_security_128_AES", "chiffrement AES 128 bits"},
    {"fr", "rfb_security_256_AES", "chiffrement AES 256 bits"},
    {"fr", "rfb_security_no_encryption", "aucun chiffrement"},
    {"fr", "rfb_sprotov4down_no_3_3_sec_type",
     "Aucun type de sécurité configuré n'est pris en charge pour le protocole RFB 3.3"},
    {"fr", "rfb_sprotov4down_no_sec_types",
     "Aucun type de sécurité n'est configuré sur cet appareil.  Vérifiez la configuration et "
     "réessayez."},
    {"fr", "rfb_sprotov4down_psk_peerversion",
     "Ce type de connexion exige la version 5.0 du protocole ou une version ultérieure. Vérifiez "
     "la configuration de l'appareil qui se connecte et réessayez."},
    {"fr", "rfb_sprotov5_nomatchingciphersuites", "Aucune suite de chiffrement correspondante"},

    {"en", "rfb_cprotov4down_ard_incompatible_version",
     "This protocol version is incompatible with Apple Remote Desktop authentication"},
    {"en", "rfb_cprotov4down_nomatchingsectypes", "No matching security types"},
    {"en", "rfb_cprotov5_no_ciphers", "No ciphers available"},
    {"en", "rfb_security_128_AES", "128-bit AES encryption"},
    {"en", "rfb_security_256_AES", "256-bit AES encryption"},
    {"en", "rfb_security_no_encryption", "no encryption"},
    {"en", "rfb_sprotov4down_no_3_3_sec_type",
     "No configured security type is supported for RFB protocol 3.3"},
    {"en", "rfb_sprotov4down_no_sec_types",
     "This device has no security types configured.  Please check the configuration and try "
     "again."},
    {"en", "rfb_sprotov4down_psk_peerversion",
     "Protocol version 5.0 or higher is required for this connection type. Please check the "
     "connecting device's configuration and try again."},
    {"en", "rfb_sprotov5_nomatchingciphersuites", "No matching cipher suites"},

    {"pt", "rfb_cprotov4down_ard_incompatible_version",
     "Esta versão do protocolo é incompatível com a autenticação do Apple Remote Desktop"},
    {"pt", "rfb_cprotov4down_nomatchingsectypes", "Nenhum tipo de segurança correspondente"},
    {"pt", "rfb_cprotov5_no_ciphers", "Nenhuma cifra disponível"},
    {"pt", "rfb_security_128_AES", "criptografia AES de 128 bits"},
    {"pt", "rfb_security_256_AES", "criptografia AES de 256 bits"},
    {"pt", "rfb_security_no_encryption", "sem criptografia"},
    {"pt", "rfb_sprotov4down_no_3_3_sec_type",
     "Nenhum tipo de segurança configurado é suportado para o protocolo RFB 3.3"},
    {"pt", "rfb_sprotov4down_no_sec_types",
     "Este dispositivo não tem tipos de segurança configurados.  Verifique a configuração e tente "
     "novamente."},
    {"pt", "rfb_sprotov4down_psk_peerversion",
     "A versão 5.0 do protocolo ou superior é necessária para este tipo de conexão. Verifique a "
     "configuração do dispositivo que se conecta e tente novamente."},
    {"pt", "rfb_sprotov5_nomatchingciphersuites", "Nenhum conjunto de cifras correspondente"},
};

}  // namespace

// Returns its argument untouched, so a static can be initialised with the call and register the
// table during static initialisation.
int registerTranslations(int passThrough) {
  // Callers like translated() call this on every lookup and depend on addTextsOnce adding the
  // table a single time.
  loc::addTextsOnce(kTexts);
  return passThrough;
}

}  // namespace rfbsec
