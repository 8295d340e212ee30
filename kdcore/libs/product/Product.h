// The product start-up that every process mode runs before its main: the application's identity
// and folders, the defaults of the logging settings, and the product texts built from the core
// version. Main thread, before other threads exist.

#pragma once

namespace product {

// Identity (app name, or the program file's name when null; company "Kandrel"; path component
// "kiv"; display key, kept, not copied), the translation service following "Locale", and the
// company's application-data folder in LOCAL_APPDATA_COMPANY with its parent in LOCALAPPDATA.
// The machine-wide folder is used when the process is the service and an administrator. Makes
// no folder.
void setupApp(const char* programPath, const char* appName, const char* displayKey);

// Creates the folder LOCAL_APPDATA_COMPANY names: root's own for the service, else the user's;
// an existing folder is fine. Throws "mkDir(%s)".
void createCompanyDataDir();

// Defaults at priority 0: LogDir (logDir, or "$LOCAL_APPDATA_COMPANY"), LogFile (logFile, or
// "<app>.log") and Log (logSetting, or "*:stderr:10"); the "stderr", "file" and "debug"
// destinations exist afterwards, and standard error goes into the log file once one is open.
// openNow switches the file destination on at once. modeSuffix is that of a process other than
// the main one ("-ui"): it writes beside the log that a set LogFile names, under a name of its
// own (plat::LogDestFile::createFileDest).
void setupLogging(const char* logSetting, const char* logDir, const char* logFile, bool openNow,
                  const char* modeSuffix);

// The process runs as the service: the machine-wide folders are chosen.
void setServiceProcess(bool service);
bool isServiceProcess();

// Makes the program's own folder the only place loose catalogues ("strings.<locale>.po") are
// read from, and reads them at once for the locales in use.
void setTranslationDirs();

// Stores the core's major version (for the notices link) and, once per process, rebuilds the
// product texts now and at every change of "Locale".
void setCoreVersion(const char* major);

}  // namespace product
