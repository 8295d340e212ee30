/*
 * Holds the server's own localised texts and adds them to the catalogue once per process, together
 * with the product, smisc and kdauth catalogues. The static initialiser gTexts triggers this when
 * the program loads. Each row gives a key followed by its English, German, Spanish, French and
 * Portuguese texts. The file also defines the "_resume" parameter and three log sources used
 * elsewhere in the server.
 */
#include <nbSvr/NbSvrTexts.h>

#include <product/ProductTexts.h>
#include <smisc/SmiscTexts.h>

#include <kdauth/Permissions.h>
#include <loc/Localize.h>

namespace nbSvr {

namespace {

// Each row is a key and five texts, in the order English, German, Spanish, French, Portuguese. %P
// and %S placeholders appear in every language of a row that has them, so a format call gets the
// same arguments whatever the language. Keys start with "nbSvr_".
constexpr loc::TextRow kTexts[] = {
    {"nbSvr_close", "Close", "Schließen", "Cerrar", "Fermer", "Fechar"},
    {"nbSvr_cloudconfig_unusable",
     "%P cannot start: its configuration file %S is missing or damaged. Please download the "
     "software again.",
     "%P kann nicht starten: Die Konfigurationsdatei %S fehlt oder ist beschädigt. Bitte laden Sie "
     "die Software erneut herunter.",
     "%P no puede iniciarse: el archivo de configuración %S falta o está dañado. Descargue el "
     "software de nuevo.",
     "%P ne peut pas démarrer : le fichier de configuration %S est manquant ou endommagé. Veuillez "
     "télécharger à nouveau le logiciel.",
     "%P não pode ser iniciado: o arquivo de configuração %S está ausente ou danificado. Baixe o "
     "software novamente."},
    {"nbSvr_confirm", "Confirm", "Bestätigen", "Confirmar", "Confirmer", "Confirmar"},
    {"nbSvr_confirm_connect",
     "Please confirm that you allow the technician to access your computer and have checked the "
     "following statements listed below. You can end the session at any time by clicking the "
     "Stop button, which will always be visible to you.",
     "Bitte bestätigen Sie, dass Sie dem Techniker den Zugriff auf Ihren Computer erlauben und "
     "die unten aufgeführten Aussagen geprüft haben. Sie können die Sitzung jederzeit mit der "
     "Schaltfläche „Beenden“ beenden, die Ihnen immer angezeigt wird.",
     "Confirme que permite al técnico acceder a su equipo y que ha comprobado las siguientes "
     "afirmaciones. Puede finalizar la sesión en cualquier momento con el botón Detener, que "
     "siempre estará visible.",
     "Veuillez confirmer que vous autorisez le technicien à accéder à votre ordinateur et que "
     "vous avez vérifié les affirmations ci-dessous. Vous pouvez mettre fin à la session à tout "
     "moment en cliquant sur le bouton Arrêter, qui restera toujours visible.",
     "Confirme que você permite que o técnico acesse seu computador e que verificou as "
     "afirmações abaixo. Você pode encerrar a sessão a qualquer momento clicando no botão "
     "Parar, que estará sempre visível."},
    {"nbSvr_confirm_elevate",
     "I am aware that the technician may gain administrative access and send/receive files from "
     "my computer",
     "Mir ist bewusst, dass der Techniker Administratorzugriff erhalten und Dateien an meinen "
     "Computer senden oder von ihm empfangen kann",
     "Soy consciente de que el técnico puede obtener acceso de administrador y enviar o recibir "
     "archivos de mi equipo",
     "Je sais que le technicien peut obtenir un accès administrateur et envoyer ou recevoir des "
     "fichiers de mon ordinateur",
     "Estou ciente de que o técnico pode obter acesso administrativo e enviar/receber arquivos "
     "do meu computador"},
    {"nbSvr_confirm_email_tag", "Email:", "E-Mail:", "Correo electrónico:", "E-mail :", "E-mail:"},
    {"nbSvr_confirm_fullcontrol",
     "I acknowledge that my keyboard and mouse will be used by the technician",
     "Ich bin einverstanden, dass der Techniker meine Tastatur und Maus verwendet",
     "Acepto que el técnico utilizará mi teclado y mi ratón",
     "J'accepte que le technicien utilise mon clavier et ma souris",
     "Reconheço que meu teclado e mouse serão usados pelo técnico"},
    {"nbSvr_confirm_heading", "Protecting yourself from scams and fraud",
     "Schützen Sie sich vor Betrug", "Protéjase de estafas y fraudes",
     "Protégez-vous contre les arnaques et la fraude", "Proteja-se contra golpes e fraudes"},
    {"nbSvr_confirm_name_tag", "Name:", "Name:", "Nombre:", "Nom :", "Nome:"},
    {"nbSvr_confirm_scam_warning_1_html",
     "Remote access can be used for <b>scamming</b> and <b>fraudulent activities</b>. ",
     "Fernzugriff kann für <b>Betrug</b> und <b>betrügerische Aktivitäten</b> missbraucht "
     "werden. ",
     "El acceso remoto puede utilizarse para <b>estafas</b> y <b>actividades fraudulentas</b>. ",
     "L'accès à distance peut servir à des <b>arnaques</b> et à des <b>activités "
     "frauduleuses</b>. ",
     "O acesso remoto pode ser usado para <b>golpes</b> e <b>atividades fraudulentas</b>. "},
    {"nbSvr_confirm_scam_warning_2",
     "Always be careful when asked to share access to your devices, especially if you were not "
     "expecting a connection request. ",
     "Seien Sie immer vorsichtig, wenn Sie gebeten werden, Zugriff auf Ihre Geräte zu gewähren, "
     "besonders wenn Sie keine Verbindungsanfrage erwartet haben. ",
     "Tenga siempre cuidado cuando le pidan compartir el acceso a sus dispositivos, sobre todo "
     "si no esperaba una solicitud de conexión. ",
     "Soyez toujours prudent lorsqu'on vous demande de partager l'accès à vos appareils, "
     "surtout si vous n'attendiez pas de demande de connexion. ",
     "Tenha sempre cuidado ao ser solicitado a compartilhar o acesso aos seus dispositivos, "
     "principalmente se você não esperava uma solicitação de conexão. "},
    {"nbSvr_confirm_scam_warning_3_html",
     "Ensure you <b>never share sensitive information</b> or grant access to someone if you are "
     "not completely certain they are who they claim to be. ",
     "Geben Sie <b>niemals vertrauliche Informationen preis</b> und gewähren Sie keinen Zugriff, "
     "wenn Sie nicht völlig sicher sind, dass die Person ist, wer sie vorgibt zu sein. ",
     "Asegúrese de <b>no compartir nunca información confidencial</b> ni conceder acceso a "
     "nadie si no está completamente seguro de que es quien dice ser. ",
     "Veillez à <b>ne jamais partager d'informations sensibles</b> ni accorder l'accès à "
     "quelqu'un si vous n'êtes pas absolument certain qu'il est bien celui qu'il prétend être. ",
     "Certifique-se de <b>nunca compartilhar informações confidenciais</b> nem conceder acesso "
     "a alguém se não tiver certeza absoluta de que é quem diz ser. "},
    {"nbSvr_confirm_scam_warning_4",
     "If you are unsure, contact the organization offering support to confirm the request is "
     "genuine.",
     "Wenn Sie unsicher sind, wenden Sie sich an die Organisation, die den Support anbietet, um "
     "die Echtheit der Anfrage zu bestätigen.",
     "Si no está seguro, póngase en contacto con la organización que ofrece el soporte para "
     "confirmar que la solicitud es auténtica.",
     "En cas de doute, contactez l'organisation qui propose l'assistance pour confirmer que la "
     "demande est authentique.",
     "Se não tiver certeza, entre em contato com a organização que oferece o suporte para "
     "confirmar que a solicitação é legítima."},
    {"nbSvr_confirm_sensitive", "I have closed any windows showing sensitive information",
     "Ich habe alle Fenster mit vertraulichen Informationen geschlossen",
     "He cerrado todas las ventanas que muestran información confidencial",
     "J'ai fermé toutes les fenêtres affichant des informations sensibles",
     "Fechei todas as janelas que mostram informações confidenciais"},
    {"nbSvr_confirm_team_tag", "Team:", "Team:", "Equipo:", "Équipe :", "Equipe:"},
    {"nbSvr_confirm_trust", "I trust the technician who is about to connect:",
     "Ich vertraue dem Techniker, der sich gleich verbindet:",
     "Confío en el técnico que está a punto de conectarse:",
     "Je fais confiance au technicien qui va se connecter :",
     "Confio no técnico que está prestes a se conectar:"},
    {"nbSvr_confirm_unknown", "Unknown", "Unbekannt", "Desconocido", "Inconnu", "Desconhecido"},
    {"nbSvr_conndlg_chat_activity", "Chat/Activity log", "Chat/Aktivitätsprotokoll",
     "Chat/Registro de actividad", "Chat/Journal d'activité", "Chat/Registro de atividades"},
    {"nbSvr_conndlg_confirm_close", "Are you sure you want to end the support session?",
     "Möchten Sie die Support-Sitzung wirklich beenden?",
     "¿Seguro que desea finalizar la sesión de soporte?",
     "Voulez-vous vraiment mettre fin à la session d'assistance ?",
     "Tem certeza de que deseja encerrar a sessão de suporte?"},
    {"nbSvr_conndlg_fops_active", "File transfer active", "Dateiübertragung aktiv",
     "Transferencia de archivos activa", "Transfert de fichiers en cours",
     "Transferência de arquivos ativa"},
    {"nbSvr_conndlg_running_as_administrator", "Technician has elevated access",
     "Der Techniker hat erweiterten Zugriff", "El técnico tiene acceso elevado",
     "Le technicien dispose d'un accès élevé", "O técnico tem acesso elevado"},
    {"nbSvr_conndlg_stop", "End Session", "Sitzung beenden", "Finalizar sesión",
     "Terminer la session", "Encerrar sessão"},
    {"nbSvr_conndlg_stop_record_tip", "Stop recording", "Aufzeichnung beenden",
     "Detener la grabación", "Arrêter l'enregistrement", "Parar gravação"},
    {"nbSvr_connect", "Connect", "Verbinden", "Conectar", "Se connecter", "Conectar"},
    {"nbSvr_elevate_bad_stub_data",
     "Account not valid for elevation.  This may be because a domain was not explicitly "
     "specified.",
     "Das Konto ist für die Rechteerhöhung nicht gültig.  Möglicherweise wurde keine Domäne "
     "ausdrücklich angegeben.",
     "La cuenta no es válida para la elevación.  Puede deberse a que no se especificó "
     "explícitamente un dominio.",
     "Compte non valide pour l'élévation.  Il se peut qu'aucun domaine n'ait été indiqué "
     "explicitement.",
     "Conta inválida para elevação.  Isso pode ocorrer porque um domínio não foi especificado "
     "explicitamente."},
    {"nbSvr_elevate_capture_fail_msg", "Waiting for end user to accept UAC prompt...",
     "Warten, bis der Benutzer die Berechtigungsabfrage bestätigt...",
     "Esperando a que el usuario acepte la solicitud de permisos...",
     "En attente de l'acceptation de la demande d'autorisation par l'utilisateur...",
     "Aguardando o usuário aceitar a solicitação de permissão..."},
    {"nbSvr_elevate_server_restarting", "Elevating...", "Rechte werden erhöht...", "Elevando...",
     "Élévation en cours...", "Elevando..."},
    {"nbSvr_enter_code", "Please enter the 9 digit session code your technician gives to you.",
     "Bitte geben Sie den 9-stelligen Sitzungscode ein, den Ihnen Ihr Techniker gibt.",
     "Introduzca el código de sesión de 9 dígitos que le da su técnico.",
     "Veuillez saisir le code de session à 9 chiffres que votre technicien vous donne.",
     "Digite o código de sessão de 9 dígitos fornecido pelo seu técnico."},
    {"nbSvr_nbserver_name_fmt", "Nimbrel by %S", "Nimbrel von %S", "Nimbrel de %S",
     "Nimbrel par %S", "Nimbrel por %S"},
    {"nbSvr_nbsvr_check_services", "Checking availability of online services...",
     "Verfügbarkeit der Online-Dienste wird geprüft...",
     "Comprobando la disponibilidad de los servicios en línea...",
     "Vérification de la disponibilité des services en ligne...",
     "Verificando a disponibilidade dos serviços online..."},
    {"nbSvr_nbsvr_client_obsolete", "This version is too old. Please download the software again.",
     "Diese Version ist zu alt. Bitte laden Sie die Software erneut herunter.",
     "Esta versión es demasiado antigua. Descargue el software de nuevo.",
     "Cette version est trop ancienne. Veuillez télécharger à nouveau le logiciel.",
     "Esta versão é muito antiga. Baixe o software novamente."},
    {"nbSvr_nbsvr_connected", "Session in progress...", "Sitzung läuft...", "Sesión en curso...",
     "Session en cours...", "Sessão em andamento..."},
    {"nbSvr_nbsvr_connected_recording", "Session in progress & being recorded...",
     "Sitzung läuft und wird aufgezeichnet...", "Sesión en curso y en grabación...",
     "Session en cours et enregistrée...", "Sessão em andamento e sendo gravada..."},
    {"nbSvr_nbsvr_connecting", "Connecting to technician...", "Verbindung zum Techniker...",
     "Conectando con el técnico...", "Connexion au technicien...", "Conectando ao técnico..."},
    {"nbSvr_nbsvr_ended", "Session has now ended.", "Die Sitzung ist beendet.",
     "La sesión ha finalizado.", "La session est terminée.", "A sessão foi encerrada."},
    {"nbSvr_nbsvr_ended_by_user", "Session stopped by end user.", "Sitzung vom Benutzer beendet.",
     "Sesión detenida por el usuario.", "Session arrêtée par l'utilisateur.",
     "Sessão interrompida pelo usuário."},
    {"nbSvr_nbsvr_failed_reconnecting", "Reconnecting...", "Verbindung wird wiederhergestellt...",
     "Reconectando...", "Reconnexion...", "Reconectando..."},
    {"nbSvr_nbsvr_failed_retrying", "Connection failed; retrying...",
     "Verbindung fehlgeschlagen; neuer Versuch...", "Error de conexión; reintentando...",
     "Échec de la connexion ; nouvelle tentative...", "Falha na conexão; tentando novamente..."},
    {"nbSvr_nbsvr_incorrect_code", "Incorrect session code entered.",
     "Falscher Sitzungscode eingegeben.", "Se ha introducido un código de sesión incorrecto.",
     "Code de session incorrect.", "Código de sessão incorreto."},
    {"nbSvr_nbsvr_internal", "Internal error.", "Interner Fehler.", "Error interno.",
     "Erreur interne.", "Erro interno."},
    {"nbSvr_nbsvr_join_failed", "Failed to join session.",
     "Der Sitzung konnte nicht beigetreten werden.", "No se pudo unir a la sesión.",
     "Impossible de rejoindre la session.", "Falha ao entrar na sessão."},
    {"nbSvr_nbsvr_rejected_by_user", "Connection rejected by end user.",
     "Verbindung vom Benutzer abgelehnt.", "Conexión rechazada por el usuario.",
     "Connexion refusée par l'utilisateur.", "Conexão rejeitada pelo usuário."},
    {"nbSvr_nbsvr_services_not_available",
     "Service unavailable. Please check your Internet connection and try again.",
     "Dienst nicht verfügbar. Bitte prüfen Sie Ihre Internetverbindung und versuchen Sie es "
     "erneut.",
     "Servicio no disponible. Compruebe su conexión a Internet e inténtelo de nuevo.",
     "Service indisponible. Vérifiez votre connexion Internet et réessayez.",
     "Serviço indisponível. Verifique sua conexão com a Internet e tente novamente."},
    {"nbSvr_nbsvr_wrongteam_code", "The session code does not match the software download.",
     "Der Sitzungscode passt nicht zur heruntergeladenen Software.",
     "El código de sesión no corresponde al software descargado.",
     "Le code de session ne correspond pas au logiciel téléchargé.",
     "O código de sessão não corresponde ao software baixado."},
    {"nbSvr_elevate_bad_stub_data",
     "Account not valid for elevation.  This may be because a domain was not explicitly "
     "specified.",
     "Konto für Rechteerhöhung nicht gültig.  Möglicherweise wurde keine Domäne ausdrücklich "
     "angegeben.",
     "Cuenta no válida para la elevación.  Puede deberse a que no se especificó un dominio de "
     "forma explícita.",
     "Compte non valide pour l'élévation.  Il se peut qu'aucun domaine n'ait été indiqué "
     "explicitement.",
     "Conta não válida para elevação.  Talvez um domínio não tenha sido especificado "
     "explicitamente."},
    {"nbSvr_elevate_capture_fail_msg", "Waiting for end user to accept UAC prompt...",
     "Warten, bis der Benutzer die Rechteabfrage bestätigt...",
     "Esperando a que el usuario acepte la solicitud de elevación...",
     "En attente de l'acceptation de la demande d'élévation par l'utilisateur...",
     "Aguardando o usuário aceitar a solicitação de elevação..."},
    {"nbSvr_elevate_server_restarting", "Elevating...", "Rechte werden erhöht...",
     "Elevando privilegios...", "Élévation en cours...", "Elevando privilégios..."},
    {"nbSvr_retry", "Retry", "Wiederholen", "Reintentar", "Réessayer", "Tentar novamente"},
    {"nbSvr_serverapp_display_unavailable",
     "%P needs an X display to share, and the display %S cannot be opened.",
     "%P benötigt eine X-Anzeige zum Freigeben, aber die Anzeige %S lässt sich nicht öffnen.",
     "%P necesita una pantalla X para compartir, pero no se puede abrir la pantalla %S.",
     "%P a besoin d'un affichage X à partager, mais l'affichage %S ne peut pas être ouvert.",
     "%P precisa de uma tela X para compartilhar, mas a tela %S não pode ser aberta."},
    {"nbSvr_serverapp_launch_refused",
     "%P cannot start its helper programs (%S). A setting or an argument given to it is "
     "probably far too long: remove it and start %P again.",
     "%P kann seine Hilfsprogramme nicht starten (%S). Wahrscheinlich ist eine Einstellung "
     "oder ein Argument viel zu lang: Entfernen Sie es und starten Sie %P erneut.",
     "%P no puede iniciar sus programas auxiliares (%S). Probablemente una configuración o un "
     "argumento es demasiado largo: elimínelo e inicie %P de nuevo.",
     "%P ne peut pas démarrer ses programmes auxiliaires (%S). Un paramètre ou un argument est "
     "probablement bien trop long : supprimez-le et redémarrez %P.",
     "%P não consegue iniciar seus programas auxiliares (%S). Provavelmente uma configuração ou "
     "um argumento é longo demais: remova-o e inicie %P novamente."},
    {"nbSvr_serverapp_no_display", "%P needs an X display to share, and DISPLAY is not set.",
     "%P benötigt eine X-Anzeige zum Freigeben, aber DISPLAY ist nicht gesetzt.",
     "%P necesita una pantalla X para compartir, pero DISPLAY no está definida.",
     "%P a besoin d'un affichage X à partager, mais DISPLAY n'est pas défini.",
     "%P precisa de uma tela X para compartilhar, mas DISPLAY não está definida."},
    {"nbSvr_singleinstance_elevated_running", "An elevated instance is already running.",
     "Eine Instanz mit erhöhten Rechten wird bereits ausgeführt.",
     "Ya se está ejecutando una instancia con privilegios elevados.",
     "Une instance avec des privilèges élevés est déjà en cours d'exécution.",
     "Uma instância com privilégios elevados já está em execução."},
    {"nbSvr_uistartdlg_about", "About", "Info", "Acerca de", "À propos", "Sobre"},
    // The code field's hint, also its name to a screen reader: short enough for the field.
    {"nbSvr_uistartdlg_session_code", "Session code", "Sitzungscode", "Código", "Code", "Código"},
    {"nbSvr_uistartdlg_company_note", "Powered by Kandrel", "Bereitgestellt von Kandrel",
     "Con la tecnología de Kandrel", "Propulsé par Kandrel", "Desenvolvido por Kandrel"},
};

}  // namespace

// Returns passThrough unchanged, so the call can stand as the value of a static initialiser, as
// gTexts uses it.
int registerTranslations(int passThrough) {
  static bool done = false;
  if (!done) {
    // done is set before any catalogue is added, so a call made while they are being added returns
    // without adding again.
    done = true;
    loc::addTexts(kTexts);
    // The file-transfer catalogue is not among these; definePermission registers it itself before
    // describing 't'.
    product::registerTranslations();
    smisc::registerTranslations();
    kdauth::registerTranslations();
  }
  return passThrough;
}

namespace {
// Runs registration during static initialisation, so the texts are in the catalogue before main.
// The value is never read.
[[maybe_unused]] const int gTexts = registerTranslations();
}  // namespace

namespace params {
// A boolean parameter named "_resume" with an empty description and default false.
plat::BoolParameter resume("_resume", "", false, true);
}  // namespace params

namespace logs {
// Log sources shared by other server files, under the names "nbserver", "SFeatureSingleInstance"
// and "SModuleStatePersist".
plat::LogSrc nbserver("nbserver");
plat::LogSrc singleInstance("SFeatureSingleInstance");
plat::LogSrc statePersist("SModuleStatePersist");
}  // namespace logs

}  // namespace nbSvr
