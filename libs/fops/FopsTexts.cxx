/*
 * Defines the library's translated texts, configuration parameters and named log sources. Each
 * catalogue row gives a key followed by its text in five languages. The catalogue registers itself
 * during static initialization through gTexts. registerTranslations returns its argument
 * unchanged, so a call to it can serve as an initializer.
 */
#include <fops/FopsTexts.h>

#include <loc/Texts.h>

namespace fops {

namespace {

constexpr loc::TextRow kTexts[] = {
    {"fops_param_fopsdir", "Directory to make available via file transfer",
     "Verzeichnis, das über die Dateiübertragung verfügbar gemacht wird",
     "Directorio disponible mediante la transferencia de archivos",
     "Dossier rendu accessible par le transfert de fichiers",
     "Diretório disponibilizado pela transferência de arquivos"},
    {"fops_legacy_file_transfer_param", "Use legacy file transfer",
     "Ältere Dateiübertragung verwenden", "Usar la transferencia de archivos heredada",
     "Utiliser l'ancien transfert de fichiers", "Usar a transferência de arquivos legada"},
    {"fops_disable_ft_at_lock_screen_param",
     "Prevent connected users from transferring files while this computer's desktop is locked.",
     "Verbundene Benutzer daran hindern, Dateien zu übertragen, während der Desktop dieses "
     "Computers gesperrt ist.",
     "Impedir que los usuarios conectados transfieran archivos mientras el escritorio de este "
     "equipo esté bloqueado.",
     "Empêcher les utilisateurs connectés de transférer des fichiers tant que le bureau de cet "
     "ordinateur est verrouillé.",
     "Impedir que usuários conectados transfiram arquivos enquanto a área de trabalho deste "
     "computador estiver bloqueada."},
    {"ftCommon_param_sharefiles", "Allow connected users to transfer files.",
     "Verbundenen Benutzern die Übertragung von Dateien erlauben.",
     "Permitir que los usuarios conectados transfieran archivos.",
     "Autoriser les utilisateurs connectés à transférer des fichiers.",
     "Permitir que usuários conectados transfiram arquivos."},
};

}  // namespace

int registerTranslations(int passThrough) {
  // The catalogue is added only once, however many times this runs.
  loc::addTextsOnce(kTexts);
  return passThrough;
}

namespace {
// This variable exists only for its initializer's side effect, which registers the catalogue when
// the library loads.
[[maybe_unused]] const int gTexts = registerTranslations();
}  // namespace

namespace params {
// By default the root "/" is served, unless the parameter is set.
plat::StringParameter fopsDir("FopsDir", plat::LocKey{"fops_param_fopsdir"}, "/", true);
// Linux file systems tell case apart, so the served folder's prefix does too unless told not to.
plat::BoolParameter caseSensitive("_FopsCaseSensitive", "", true);
// stepDataChunk accepts only chunks shorter than this value. The default lets through chunks of up
// to 4194303 bytes, well above the senders' 1 MiB chunks.
plat::IntParameter maxChunkSize("_FopsMaxChunkSize", "", 4194304, false, nullptr, 0, 2147483647);
// The underscore-named parameters carry an empty description, unlike the ones with catalogue keys.
plat::BoolParameter preserveTimestamps("_FopsPreserveTimestamps", "", false);
plat::BoolParameter useLegacyFileTransfer("UseLegacyFileTransfer",
                                          plat::LocKey{"fops_legacy_file_transfer_param"}, false);
plat::BoolParameter disableAtLockScreen("DisableFileTransferAtLockScreen",
                                        plat::LocKey{"fops_disable_ft_at_lock_screen_param"},
                                        false);
// File transfer is allowed unless this is turned off.
plat::BoolParameter shareFiles("ShareFiles", plat::LocKey{"ftCommon_param_sharefiles"}, true);
plat::StringParameter helperArgs("_FopsHelperArgs", "", "");
}  // namespace params

namespace logs {
// Each source's string is the name shown in its log lines. Other files bind references to these
// objects, as FopsHelper.cxx does with fopsHelper.
plat::LogSrc getDirEntry("getDirEntry");
plat::LogSrc mountedDrives("MountedDrives");
plat::LogSrc localDirActions("LocalDirActions");
plat::LogSrc fopsProto("FopsProto");
plat::LogSrc sFopsProto("SFopsProto");
plat::LogSrc fileSender("FileSender");
plat::LogSrc fileReceiver("FileReceiver");
plat::LogSrc fileWriter("LocalFileWriter");
plat::LogSrc localFileServer("LocalFileServer");
plat::LogSrc fopsHelper("FopsHelper");
plat::LogSrc sModuleFops("SModuleFops");
plat::LogSrc sFopsConnProcess("SFopsConnProcess");
}  // namespace logs

}  // namespace fops
