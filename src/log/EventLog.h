#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmorant {

enum LogLevel : int { LOG_INFO = 0, LOG_WARN = 1, LOG_ERROR = 2, LOG_TRACE = 3 };

enum LogChannel : int {
  CH_GLOBAL = 0,
  CH_PROCESSOR = 0x100,  // + slot index 0..7
  CH_LOCAL = 0x200,
  CH_UPLOAD = 0x300,
  CH_DOWNLOAD = 0x400,
  CH_ADDUSER = 0x500,
};

// GUILog.txt is rotated before a line would take it past this size: the full file
// becomes GUILog.txt.1 (replacing the one before) and a new one is begun, so a client
// that runs for months keeps at most twice this much log.
constexpr std::size_t kLogRotationBytes = 4u << 20;
// Tests lower the size; 0 restores the default.
void SetLogRotationBytes(std::size_t bytes);

// Appends one line to GUILog.txt and one entry to the log ring; level 3 is dropped.
void WriteLog(int level, int channel, std::u16string message);
// The same for a UTF-8 message.
void WriteLog(int level, int channel, std::string_view utf8Message);

}  // namespace velmorant
