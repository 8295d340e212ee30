// The fops library's catalogue, its parameters and its log sources.

#pragma once

#include <plat/ConfigParameter.h>
#include <plat/LogSrc.h>

namespace fops {

// Adds the catalogue once; returns its argument.
int registerTranslations(int passThrough = 0);

namespace params {
extern plat::StringParameter fopsDir;
extern plat::BoolParameter caseSensitive;
extern plat::IntParameter maxChunkSize;
extern plat::BoolParameter preserveTimestamps;
extern plat::BoolParameter useLegacyFileTransfer;
extern plat::BoolParameter disableAtLockScreen;
extern plat::BoolParameter shareFiles;
extern plat::StringParameter helperArgs;
}  // namespace params

namespace logs {
extern plat::LogSrc getDirEntry;
extern plat::LogSrc mountedDrives;
extern plat::LogSrc localDirActions;
extern plat::LogSrc fopsProto;
extern plat::LogSrc sFopsProto;
extern plat::LogSrc fileSender;
extern plat::LogSrc fileReceiver;
extern plat::LogSrc fileWriter;
extern plat::LogSrc localFileServer;
extern plat::LogSrc fopsHelper;
extern plat::LogSrc sModuleFops;
extern plat::LogSrc sFopsConnProcess;
}  // namespace logs

}  // namespace fops
