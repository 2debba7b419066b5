#pragma once

#include <string_view>

namespace velmorant {

// A second place for every line of GUILog.txt: a client without a desktop gives its
// lines to standard error as well, where a service manager's journal collects them.
// -1 (the default) mirrors nothing. The descriptor must stay open while it is set.
void MirrorLogLinesTo(int fd);

// Writes one finished line (with its newline) to the mirror, if one is set; called by
// the log writer under LogMutex, so mirrored lines keep the file's order.
void MirrorLogLine(std::string_view line);

}  // namespace velmorant
