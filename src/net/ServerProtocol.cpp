#include "net/ServerProtocol.h"

#include <string_view>

#include "log/EventLog.h"
#include "net/HttpExchange.h"
#include "net/RequestTarget.h"
#include "net/ServerReply.h"
#include "platform/TextCodec.h"
#include "state/ClientState.h"

// Each request is one GET to the project server's interface with its own handle, read
// whole (up to the reply limit) and parsed into a result: the server's code when a
// well-formed reply arrived, otherwise a negative code of the client's own. Neither
// the request target nor the password is ever written to the log.

namespace velmorant {

namespace {

// The reply is a zero-terminated text for the server's side, so a zero byte ends it.
std::string_view ReplyText(const std::string& body) {
  std::string_view text(body);
  const std::size_t zero = text.find('\0');
  return zero == std::string_view::npos ? text : text.substr(0, zero);
}

std::string ServerHost() {
  return Utf16ToUtf8(Client().Server.Get());
}

void LogTrace(int channel, std::string_view text) {
  WriteLog(LOG_TRACE, channel, text);
}

void LogUnexpected(int channel, const char* what, int code) noexcept {
  try {
    WriteLog(LOG_ERROR, channel, std::string(what) + std::to_string(code));
  } catch (...) {
    // Nothing more can be reported; the result still says what happened.
  }
}

}  // namespace

int adduser(std::u16string name, std::u16string password, std::u16string email,
            std::u16string country) {
  try {
    const std::string target =
        BuildAddUserTarget(Utf16ToUtf8(Client().URL_AddUser.Get()), Utf16ToUtf8(name),
                           Utf16ToUtf8(password), Utf16ToUtf8(email), Utf16ToUtf8(country));
    const ExchangeResult ex = HttpGet(ServerHost(), target);
    if (ex.code != 0) return ex.code;
    const std::string_view text = ReplyText(ex.body);
    LogTrace(CH_ADDUSER, std::string("adduser retfrom server ").append(text));
    return ParseReplyHead(text, kAddUserMagic);
  } catch (...) {
    return REQUEST_EXCEPTION;
  }
}

int downloadwu(char (&ID)[1024], std::int64_t& Param, std::int64_t& From, std::int64_t& To,
               std::int32_t& lifetimeHours, std::int64_t& credit) {
  int code = REPLY_NO_CODE;
  try {
    const DeviceInfo& device = Client().DeviceInfo;
    const std::string target = BuildDownloadTarget(
        Utf16ToUtf8(Client().URL_Download.Get()), Utf16ToUtf8(Client().Name.Get()),
        Utf16ToUtf8(Client().Password.Get()), device.deviceid, device.cpustr, device.freq);
    const ExchangeResult ex = HttpGet(ServerHost(), target);
    if (ex.code != 0) {
      LogTrace(CH_DOWNLOAD, ex.failure);
      return ex.code;
    }
    const std::string_view text = ReplyText(ex.body);
    LogTrace(CH_DOWNLOAD, std::string("download retfrom server ").append(text));
    code = ParseReplyHead(text, kDownloadMagic);
    return ParseDownloadReply(text, ID, Param, From, To, lifetimeHours, credit);
  } catch (...) {
    LogUnexpected(CH_DOWNLOAD, "Unexpected error occured on downloading ret=", code);
    return REQUEST_EXCEPTION;
  }
}

int uploadwu(const char* ID, std::int64_t High, std::int64_t Mid, std::int64_t Low,
             std::int64_t Opn, std::int64_t CpuTime, std::int64_t& credit,
             std::int32_t& downloadCount, std::int32_t& uploadCount) {
  int code = REPLY_NO_CODE;
  try {
    const DeviceInfo& device = Client().DeviceInfo;
    const std::string target =
        BuildUploadTarget(Utf16ToUtf8(Client().URL_Upload.Get()), Utf16ToUtf8(Client().Name.Get()),
                          Utf16ToUtf8(Client().Password.Get()), device.deviceid, device.cpustr,
                          ID != nullptr ? std::string_view(ID) : std::string_view(), High, Mid, Low,
                          Opn, CpuTime, device.freq);
    LogTrace(CH_UPLOAD, "uploading");
    const ExchangeResult ex = HttpGet(ServerHost(), target);
    if (ex.code != 0) {
      LogTrace(CH_UPLOAD, ex.failure);
      return ex.code;
    }
    const std::string_view text = ReplyText(ex.body);
    LogTrace(CH_UPLOAD, std::string("upload retfrom server ").append(text));
    code = ParseUploadReply(text, credit, downloadCount, uploadCount);
    if (code == 0 || code == 3) LogTrace(CH_UPLOAD, "Upload is successful");
    LogTrace(CH_UPLOAD, "Upload ret=" + std::to_string(code));
    return code;
  } catch (...) {
    LogUnexpected(CH_UPLOAD, "Unexpected error occured on uploading ret=", code);
    return REQUEST_EXCEPTION;
  }
}

}  // namespace velmorant
