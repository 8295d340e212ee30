// The vocabulary of the file browser's link between the server (SModuleFops) and the
// user-interface process (SUiModuleFops), which reads and writes the files with the desktop
// user's rights. The messages ride the core's "Ui" channel; the lists they carry have their
// forms in nbFops/DirEntries.h. Every writer starts the message on the channel and ends it with
// a flush; every reader takes the whole body or throws.
//
// "Download" is the technician fetching files from this computer, "Upload" sending files to it.

#pragma once

#include <nbFops/DirEntries.h>

#include <plat/String.h>

#include <cstdint>
#include <vector>

namespace io {
class MsgIpc;
}
namespace rdr {
class InStream;
}

namespace nbFops::linkmsg {

// Server to user interface.
inline constexpr char kFopsUi[] = "FopsUi";
inline constexpr char kListRoots[] = "FopsListRoots";
inline constexpr char kListDirs[] = "FopsListDirs";
inline constexpr char kListFiles[] = "FopsListFiles";
inline constexpr char kDownload[] = "FopsDownload";
inline constexpr char kFetchDir[] = "FopsFetchDir";
inline constexpr char kUploadStarted[] = "FopsUploadStarted";
inline constexpr char kUploadCompleted[] = "FopsUploadCompleted";
inline constexpr char kUploadError[] = "FopsUploadError";
inline constexpr char kDownloadStarted[] = "FopsDownloadStarted";
inline constexpr char kDownloadCompleted[] = "FopsDownloadCompleted";
inline constexpr char kDownloadError[] = "FopsDownloadError";

// User interface to server.
inline constexpr char kEndpoint[] = "FopsEndpoint";
inline constexpr char kRootsResult[] = "FopsRootsResult";
inline constexpr char kDirsResult[] = "FopsDirsResult";
inline constexpr char kFilesResult[] = "FopsFilesResult";
inline constexpr char kPeerUploadStarted[] = "FopsPeerUploadStarted";
inline constexpr char kPeerUploadCompleted[] = "FopsPeerUploadCompleted";
inline constexpr char kPeerUploadError[] = "FopsPeerUploadError";
inline constexpr char kPeerDownloadStarted[] = "FopsPeerDownloadStarted";
inline constexpr char kPeerDownloadCompleted[] = "FopsPeerDownloadCompleted";
inline constexpr char kPeerDownloadError[] = "FopsPeerDownloadError";

// "FopsListRoots".
void writeNoFields(io::MsgIpc& ipc, const char* name);

// "FopsUi": the server process's id (a new one needs a new file-data link) and whether file
// operations are offered.
struct FopsUi {
  plat::String serverId;
  bool available = false;
};
void writeFopsUi(io::MsgIpc& ipc, const char* serverId, bool available);
FopsUi readFopsUi(rdr::InStream& is);

// "FopsListDirs", "FopsFetchDir": a path (a string up to kMaxStringLength).
void writePathMsg(io::MsgIpc& ipc, const char* name, const char* path);
plat::String readPathMsg(rdr::InStream& is);

// "FopsListFiles": a path and whether only files (no folders) are listed.
struct ListFiles {
  plat::String path;
  bool filesOnly = false;
};
void writeListFiles(io::MsgIpc& ipc, const char* path, bool filesOnly);
ListFiles readListFiles(rdr::InStream& is);

// "FopsDownload": the request's id and its paths, in the form of Paths (read with one).
void writeDownload(io::MsgIpc& ipc, uint32_t downloadId, const std::vector<plat::String>& paths);

// "FopsUploadCompleted", "FopsDownloadCompleted", "FopsPeerDownloadCompleted": one id.
void writeIdMsg(io::MsgIpc& ipc, const char* name, uint32_t id);
uint32_t readIdMsg(rdr::InStream& is);

// "FopsUploadStarted", "FopsDownloadStarted", "FopsPeerUploadStarted" (share id, value),
// "FopsPeerDownloadStarted" (download id, share id): two U32.
struct TwoIds {
  uint32_t first = 0;
  uint32_t second = 0;
};
void writeTwoIds(io::MsgIpc& ipc, const char* name, uint32_t first, uint32_t second);
TwoIds readTwoIds(rdr::InStream& is);

// "FopsUploadError", "FopsDownloadError", "FopsPeerUploadError", "FopsPeerDownloadError": an id
// and the error's text (a short string).
struct IdError {
  uint32_t id = 0;
  plat::String text;
};
void writeIdError(io::MsgIpc& ipc, const char* name, uint32_t id, const char* text);
IdError readIdError(rdr::InStream& is);

// "FopsEndpoint": the pipe the user interface listens on for the file-data link, and the 8-byte
// nonce the server writes first on it.
struct Endpoint {
  plat::String pipeName;
  uint8_t nonce[8] = {};
};
void writeEndpoint(io::MsgIpc& ipc, const char* pipeName, uint64_t nonce);
Endpoint readEndpoint(rdr::InStream& is);

// "FopsRootsResult", "FopsDirsResult", "FopsFilesResult": a DirEntries (read with one).
void writeListResult(io::MsgIpc& ipc, const char* name, const DirEntries& entries);

// "FopsPeerUploadCompleted": a PathMap (read with one).
void writePeerUploadCompleted(io::MsgIpc& ipc, const PathMap& map);

}  // namespace nbFops::linkmsg
