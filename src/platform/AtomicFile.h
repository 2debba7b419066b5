#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace velmorant {

// Replaces `path` with `content` so that a crash, a kill or a full disk at any moment
// leaves either the old file or the new one, never a truncated one: the content goes
// to a temporary file in the same directory, is flushed to disk, and is renamed over
// the old file; the directory is flushed too. Returns false (old file untouched) when
// any step fails. `mode` applies to a newly created file; with ExistingMode::Replace
// it applies to every write, whatever mode the old file had (for files that hold secrets).
enum class ExistingMode { Keep, Replace };
bool WriteFileAtomically(const std::string& path, std::string_view content, mode_t mode = 0644,
                         ExistingMode existing = ExistingMode::Keep);

// Removes the temporary files that replacements of `path` left behind when the process
// was killed mid-write ("<path>.tmp.XXXXXX"), if they are older than `minAgeSeconds`
// (so that a predecessor still saving keeps its own). Returns how many were removed.
int RemoveStaleTemporaries(const std::string& path, int minAgeSeconds);

}  // namespace velmorant
