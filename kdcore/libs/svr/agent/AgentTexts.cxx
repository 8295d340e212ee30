#include <svr/agent/AgentTexts.h>

#include <loc/Localize.h>
#include <loc/Texts.h>

namespace svr {

namespace {

struct Entry {
  const char* key;
  const char* de;
  const char* es;
  const char* fr;
  const char* en;
  const char* pt;
};

// In registration order; within a language the keys are added in this order.
constexpr Entry kTexts[] = {
    {"svr_param_alwaysshowcursor",
     "Immer einen Mauszeiger anzeigen, auch wenn Windows keinen bereitstellt",
     "Mostrar siempre un cursor del ratón, aunque Windows no proporcione ninguno",
     "Toujours afficher un curseur de souris, même si Windows n'en fournit pas",
     "Always show a mouse cursor, even when Windows doesn't provide one",
     "Sempre mostrar um cursor do mouse, mesmo quando o Windows não fornece um"},
    {"svr_param_hide_osk", "'Bildschirmtastatur' ausblenden", "Ocultar 'Teclado en pantalla'",
     "Masquer le 'Clavier visuel'", "Hide 'On-Screen Keyboard'", "Ocultar 'Teclado Virtual'"},
    {"svr_param_pollcursortime", "Wie oft die Mauszeigerbewegung abgefragt wird, in ms.",
     "Con qué frecuencia se consulta el movimiento del cursor, en ms.",
     "Fréquence d'interrogation des mouvements du curseur, en ms.",
     "How often to poll for cursor movement in ms.",
     "Com que frequência verificar o movimento do cursor, em ms."},
    {"svr_param_pollinterval", "Wie oft Bildschirmaktualisierungen abgefragt werden, in ms.",
     "Con qué frecuencia se consultan las actualizaciones de pantalla, en ms.",
     "Fréquence d'interrogation des mises à jour de l'écran, en ms.",
     "How often to poll for display updates in ms.",
     "Com que frequência verificar atualizações da tela, em ms."},
    {"svr_param_sdisplay_displaydevice",
     "Der Name des Monitors, der verbundenen Benutzern übertragen wird, oder leer für alle "
     "Monitore.",
     "El nombre del monitor que se transmite a los usuarios conectados, o vacío para todos los "
     "monitores.",
     "Le nom du moniteur transmis aux utilisateurs connectés, ou vide pour tous les moniteurs.",
     "The name of the monitor to remote to connected users, or empty to remote all monitors.",
     "O nome do monitor transmitido aos usuários conectados, ou vazio para todos os monitores."},
    {"svr_param_usecaptureblt",
     "Aktualisierungen halbtransparenter Fenster und QuickInfos immer erfassen, damit verbundene "
     "Benutzer ein exaktes Bild erhalten, möglicherweise auf Kosten der Leistung.",
     "Capturar siempre las actualizaciones de ventanas semitransparentes e información sobre "
     "herramientas, para ofrecer una imagen perfecta a costa quizá del rendimiento.",
     "Toujours capturer les mises à jour des fenêtres semi-transparentes et des info-bulles, pour "
     "une image parfaite au détriment éventuel des performances.",
     "Always capture screen updates to semi-transparent windows and tooltips, to give connected "
     "users perfect picture fidelity at the possible expense of performance.",
     "Sempre capturar atualizações de janelas semitransparentes e dicas de ferramenta, para "
     "oferecer uma imagem perfeita, possivelmente à custa do desempenho."},
    {"svr_param_win_sdisplay_capturemethod",
     "Bildschirmaktualisierungen mit der optimalen Methode (0) oder durch Abfragen (1) erfassen. "
     "Unter Windows 8+ verwendet die optimale Methode DirectX. Auf älteren Plattformen verwendet "
     "sie den Kiv Mirror Driver für Tellivar Ridozid im Dienstmodus oder Abfragen für Tellivar "
     "Ridozid im Benutzermodus.",
     "Capturar las actualizaciones de pantalla con el método óptimo (0) o por sondeo (1). En "
     "Windows 8+, el método óptimo usa DirectX. En plataformas anteriores, usa Kiv Mirror Driver "
     "para Tellivar Ridozid en modo de servicio, o sondeo para Tellivar Ridozid en modo de "
     "usuario.",
     "Capturer les mises à jour de l'écran avec la méthode optimale (0) ou par interrogation (1). "
     "Sous Windows 8+, la méthode optimale utilise DirectX. Sur les plateformes antérieures, elle "
     "utilise Kiv Mirror Driver pour Tellivar Ridozid en mode service, ou l'interrogation pour "
     "Tellivar Ridozid en mode utilisateur.",
     "Capture screen updates using the optimal method (0) or by polling (1). On Windows 8+, the "
     "optimal method uses DirectX. On earlier platforms, the optimal method uses Kiv Mirror "
     "Driver for Tellivar Ridozid in Service Mode, or polling for Tellivar Ridozid in User Mode.",
     "Capturar atualizações da tela pelo método ideal (0) ou por verificação periódica (1). No "
     "Windows 8+, o método ideal usa DirectX. Em plataformas anteriores, usa o Kiv Mirror Driver "
     "para o Tellivar Ridozid no modo de serviço, ou verificação periódica para o Tellivar "
     "Ridozid no modo de usuário."},
    {"svr_param_win_skeyboard_deadkeyaware",
     "Ob angenommen wird, dass das verbundene Gerät Tottastenfolgen bereits zu zusammengesetzten "
     "Zeichen verarbeitet hat",
     "Si se supone que el dispositivo conectado ya ha convertido las secuencias de teclas "
     "muertas en caracteres compuestos",
     "Indique s'il faut supposer que l'appareil connecté a déjà transformé les séquences de "
     "touches mortes en caractères composés",
     "Whether to assume that the connected device has already interpreted dead key sequences "
     "into composed characters",
     "Se deve supor que o dispositivo conectado já interpretou as sequências de teclas mortas "
     "como caracteres compostos"},
    {"svr_sdisplay_wake_display_reason", "Benutzer mit Tellivar Ridozid verbunden",
     "Usuario conectado a Tellivar Ridozid", "Utilisateur connecté à Tellivar Ridozid",
     "User connected to Tellivar Ridozid", "Usuário conectado ao Tellivar Ridozid"},
    {"svr_winsdisplay_session_switch",
     "Die Verbindung wurde getrennt, weil die Windows-Sitzung gewechselt wurde.",
     "Se le ha desconectado porque se ha cambiado la sesión de Windows.",
     "Vous avez été déconnecté car la session Windows a été changée.",
     "You have been disconnected because the Windows session is switched-out.",
     "Você foi desconectado porque a sessão do Windows foi trocada."},
};

}  // namespace

int registerAgentTranslations(int passThrough) {
  loc::addTextsOnce(kTexts, [] {
    loc::Localize* catalogue = loc::Localize::instance();
    struct Language {
      const char* name;
      const char* Entry::*text;
    };
    // Languages in this order; keys in table order within each.
    constexpr Language kLanguages[] = {{"de", &Entry::de},
                                       {"es", &Entry::es},
                                       {"fr", &Entry::fr},
                                       {"en", &Entry::en},
                                       {"pt", &Entry::pt}};
    for (const Language& language : kLanguages)
      for (const Entry& e : kTexts)
        catalogue->addTranslation(language.name, e.key, e.*language.text);
  });
  return passThrough;
}

}  // namespace svr
