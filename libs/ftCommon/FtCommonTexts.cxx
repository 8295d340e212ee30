/*
 * Holds the texts file transfer shows in audit lines and setting descriptions, in German, Spanish,
 * French, English and Portuguese, as one constant table of language, key and text that
 * registerTranslations hands to the loc text store. The function is the unit's only entry point;
 * FileMetadata.cxx calls it from a namespace-scope initialiser, so the table is registered before
 * that unit's messages can be built. The rename line carries two %s placeholders in every
 * language, the other audit lines one each and the two setting texts none, so each translation
 * takes the same arguments in the same order as the English one.
 */
#include <ftCommon/FtCommonTexts.h>

#include <loc/Texts.h>

namespace ftCommon {

namespace {

// Languages in this order; keys in table order within each.
constexpr loc::LangText kTexts[] = {
    {"de", "ftCommon_audit_created_dir", "Ordner %s erstellt"},
    {"de", "ftCommon_audit_deleted_path", "%s gelöscht"},
    {"de", "ftCommon_audit_downloaded_files", "%s empfangen"},
    {"de", "ftCommon_audit_downloaded_files_cancelled", "Empfang von %s abgebrochen"},
    {"de", "ftCommon_audit_downloaded_files_failed", "Empfang von %s fehlgeschlagen"},
    {"de", "ftCommon_audit_renamed_path", "%s in %s umbenannt"},
    {"de", "ftCommon_audit_uploaded_files", "%s gesendet"},
    {"de", "ftCommon_audit_uploaded_files_cancelled", "Senden von %s abgebrochen"},
    {"de", "ftCommon_audit_uploaded_files_failed", "Senden von %s fehlgeschlagen"},
    {"de", "ftCommon_client_param_sharefiles", "Dateiübertragung erlauben."},
    {"de", "ftCommon_param_sharefiles",
     "Verbundenen Benutzern die Übertragung von Dateien erlauben."},
    {"es", "ftCommon_audit_created_dir", "Carpeta %s creada"},
    {"es", "ftCommon_audit_deleted_path", "%s eliminado"},
    {"es", "ftCommon_audit_downloaded_files", "%s recibido"},
    {"es", "ftCommon_audit_downloaded_files_cancelled", "Se canceló la recepción de %s"},
    {"es", "ftCommon_audit_downloaded_files_failed", "No se pudo recibir %s"},
    {"es", "ftCommon_audit_renamed_path", "%s cambiado de nombre a %s"},
    {"es", "ftCommon_audit_uploaded_files", "%s enviado"},
    {"es", "ftCommon_audit_uploaded_files_cancelled", "Se canceló el envío de %s"},
    {"es", "ftCommon_audit_uploaded_files_failed", "No se pudo enviar %s"},
    {"es", "ftCommon_client_param_sharefiles", "Permitir la transferencia de archivos."},
    {"es", "ftCommon_param_sharefiles",
     "Permitir que los usuarios conectados transfieran archivos."},
    {"fr", "ftCommon_audit_created_dir", "Dossier %s créé"},
    {"fr", "ftCommon_audit_deleted_path", "%s supprimé"},
    {"fr", "ftCommon_audit_downloaded_files", "%s reçu"},
    {"fr", "ftCommon_audit_downloaded_files_cancelled", "Réception de %s annulée"},
    {"fr", "ftCommon_audit_downloaded_files_failed", "Échec de la réception de %s"},
    {"fr", "ftCommon_audit_renamed_path", "%s renommé en %s"},
    {"fr", "ftCommon_audit_uploaded_files", "%s envoyé"},
    {"fr", "ftCommon_audit_uploaded_files_cancelled", "Envoi de %s annulé"},
    {"fr", "ftCommon_audit_uploaded_files_failed", "Échec de l'envoi de %s"},
    {"fr", "ftCommon_client_param_sharefiles", "Autoriser le transfert de fichiers."},
    {"fr", "ftCommon_param_sharefiles",
     "Autoriser les utilisateurs connectés à transférer des fichiers."},
    {"en", "ftCommon_audit_created_dir", "Created folder %s"},
    {"en", "ftCommon_audit_deleted_path", "Deleted %s"},
    {"en", "ftCommon_audit_downloaded_files", "Received %s"},
    {"en", "ftCommon_audit_downloaded_files_cancelled", "Receiving %s was cancelled"},
    {"en", "ftCommon_audit_downloaded_files_failed", "Receiving %s failed"},
    {"en", "ftCommon_audit_renamed_path", "Renamed %s to %s"},
    {"en", "ftCommon_audit_uploaded_files", "Sent %s"},
    {"en", "ftCommon_audit_uploaded_files_cancelled", "Sending %s was cancelled"},
    {"en", "ftCommon_audit_uploaded_files_failed", "Sending %s failed"},
    {"en", "ftCommon_client_param_sharefiles", "Allow files to be transferred."},
    {"en", "ftCommon_param_sharefiles", "Allow connected users to transfer files."},
    {"pt", "ftCommon_audit_created_dir", "Pasta %s criada"},
    {"pt", "ftCommon_audit_deleted_path", "%s excluído"},
    {"pt", "ftCommon_audit_downloaded_files", "%s recebido"},
    {"pt", "ftCommon_audit_downloaded_files_cancelled", "O recebimento de %s foi cancelado"},
    {"pt", "ftCommon_audit_downloaded_files_failed", "Falha ao receber %s"},
    {"pt", "ftCommon_audit_renamed_path", "%s renomeado para %s"},
    {"pt", "ftCommon_audit_uploaded_files", "%s enviado"},
    {"pt", "ftCommon_audit_uploaded_files_cancelled", "O envio de %s foi cancelado"},
    {"pt", "ftCommon_audit_uploaded_files_failed", "Falha ao enviar %s"},
    {"pt", "ftCommon_client_param_sharefiles", "Permitir a transferência de arquivos."},
    {"pt", "ftCommon_param_sharefiles", "Permitir que usuários conectados transfiram arquivos."},
};

}  // namespace

// Meant to be called at static initialisation from any unit that needs these texts, possibly from
// several units, in whatever order the units are initialised.
int registerTranslations(int passThrough) {
  // However many units reach this line, the catalogue must end up in the store once; that is left
  // to addTextsOnce, so this function keeps no state of its own.
  loc::addTextsOnce(kTexts);
  // Returning the argument unchanged lets a caller initialise a namespace-scope int with this
  // call, as gTexts in FileMetadata.cxx does; being declared first in its namespace, it runs
  // before that unit's later statics are set up.
  return passThrough;
}

}  // namespace ftCommon
