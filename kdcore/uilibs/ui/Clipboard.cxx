/*
 * Builds the two clipboard exceptions' messages: a failed open names the operation and the owner's
 * process id; an over-long text names its length, the limit and its own type name.
 */
#include <ui/Clipboard.h>

#include <plat/String.h>

namespace ui {

OpenClipboardFail::OpenClipboardFail(const char* operation, int code,
                                     unsigned long ownerPid) noexcept {
  plat::strAppendFmtN(messageBuf(), kMessageSize, "%s [owner pid %lu]", operation, ownerPid);
  setCode(code);
}

ClipboardTooLong::ClipboardTooLong(int64_t length, int limit) noexcept
    : plat::Exception("Clipboard text of %lld bytes or more is longer than the limit of %d",
                      static_cast<long long>(length), limit),
      length(length),
      limit(limit) {
  setTypeName("ClipboardTooLong");
}

}  // namespace ui
