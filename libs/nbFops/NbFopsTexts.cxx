/*
 * Holds the file browser's translated progress texts, registers them with the localisation
 * catalogue during static initialisation, and defines the module's log sources.
 */
#include <nbFops/NbFopsTexts.h>

#include <loc/Texts.h>

namespace nbFops {

namespace {

constexpr loc::TextRow kTexts[] = {
    {"nbFops_progress_text_transferring", "Transferring files", "Dateien werden übertragen",
     "Transfiriendo archivos", "Transfert de fichiers en cours", "Transferindo arquivos"},
    {"nbFops_progress_jobs_succes", "File transfer succeeded", "Dateiübertragung erfolgreich",
     "Transferencia de archivos realizada correctamente", "Transfert de fichiers réussi",
     "Transferência de arquivos bem-sucedida"},
    {"nbFops_progress_jobs_fail", "File transfer failed", "Dateiübertragung fehlgeschlagen",
     "Error de transferencia de archivos", "Échec du transfert de fichiers",
     "Falha na transferência de arquivos"},
};

}  // namespace

// addTextsOnce keeps repeated calls from adding the rows twice; returning passThrough lets the
// call initialise a constant.
int registerTranslations(int passThrough) {
  loc::addTextsOnce(kTexts);
  return passThrough;
}

namespace {
// Initialising this constant runs the registration while the program loads.
[[maybe_unused]] const int gTexts = registerTranslations();
}  // namespace

namespace logs {
plat::LogSrc localDirScanner("LocalDirScanner");
plat::LogSrc sFopsExtension("SFopsExtension");
plat::LogSrc ftCallbacks("FtCallbacks");
plat::LogSrc ftOps("FtOps");
plat::LogSrc sUiModuleFops("SUiModuleFops");
}  // namespace logs

}  // namespace nbFops
