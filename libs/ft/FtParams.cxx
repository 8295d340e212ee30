/*
 * Declares the file transfer settings as registered parameters, and derives from one of them the
 * buffer size that each FileStream gets.
 */
#include <ft/FtParams.h>

#include <ft/FtTexts.h>
#include <ft/Pdu.h>

#include <algorithm>
#include <climits>

namespace ft::params {

namespace {
// Registers the translations while the file's statics are initialised; the value is kept only to
// make that call happen.
[[maybe_unused]] const int gTexts = registerTranslations();
}  // namespace

plat::BoolParameter ftCompress("FtCompress", "Compress file transfer for uncompressed file types.",
                               true, true);
plat::BoolParameter prioritiseFileTransfer("PrioritiseFileTransfer",
                                           "Prioritise file transfer over other network traffic",
                                           false, true);
// The default -1 is also the lowest allowed value.
plat::IntParameter fileTransferLWM(
    "FileTransferLWM",
    "Number of outstanding bytes before renewing a download, or -1 to disable renewal "
    "suppression.",
    -1, true, nullptr, -1, INT_MAX);
// 0 is accepted here; read it through bufferSize, which raises it.
plat::IntParameter fileTransferBufferSize("FileTransferBufferSize",
                                          "The size of the internal file transfer buffer", 262144,
                                          true, nullptr, 0, INT_MAX);

plat::IntParameter ftConcurrency("ftConcurrency",
                                 "The number of concurrent downloads within a single share.", 8,
                                 false, nullptr, 1, INT_MAX);
plat::StringParameter fetchDir("FetchDir", plat::LocKey{"ft_param_fetchdir"}, "");

// Any setting below kMaxPduSize, 0 included, gives kMaxPduSize; the default 262144 passes through
// unchanged when it is the larger.
int bufferSize() {
  // A zero buffer would grant a zero window and stall every download for good; one message's
  // worth of data keeps it moving.
  return std::max(fileTransferBufferSize.getValue(), kMaxPduSize);
}

}  // namespace ft::params
