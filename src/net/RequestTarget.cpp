/*
 * Turns the values of a request into the text of its URL in two layers. Each builder starts from
 * the head with the client version, appends name=value pairs, escapes the free texts as it goes
 * and adds a checksum computed from the raw values. ToWireTarget is a second, separate pass for a
 * finished target; the builders do not call it. It leaves the percent sign alone, so escapes made
 * in the first layer are not encoded twice.
 */
#include "net/RequestTarget.h"

#include "net/RequestChecksum.h"
#include "net/ServerProtocol.h"

namespace velmorant {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// The byte must be unsigned: a negative char shifted right would index kHex below zero. For '&'
// (0x26) the halves 2 and 6 give %26.
void AppendPercent(std::string& out, unsigned char byte) {
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

std::string Num(std::int64_t v) {
  return std::to_string(v);
}

// freq travels as the signed decimal form of its low 32 bits.
std::string Freq(std::int64_t freq) {
  // The first cast keeps the value modulo 2^32 and the second reads those bits as signed, so
  // 3000000000 is sent as -1294967296.
  return std::to_string(static_cast<std::int32_t>(static_cast<std::uint32_t>(freq)));
}

std::string Head(std::string_view head) {
  std::string out(head);
  out += "?clientversion=";
  out += std::to_string(CLIENT_VERSION);
  return out;
}

}  // namespace

// Escapes characters that would break up the query or be decoded as something else: '&' would
// start a new pair, '+' can be read as a blank, and a bare '%' would look like an escape. Blanks
// and bytes from 0x80 pass through here and are left to ToWireTarget, so "a&b c" becomes "a%26b c"
// here and "a%26b%20c" on the wire.
std::string EscapeQueryValue(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '#':
      case '%':
      case '&':
      case '+':
      case '/':
      case '?':
        AppendPercent(out, static_cast<unsigned char>(c));
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string BuildAddUserTarget(std::string_view head, std::string_view name,
                               std::string_view password, std::string_view email,
                               std::string_view country) {
  std::string t = Head(head);
  t += "&username=" + EscapeQueryValue(std::string(name));
  t += "&userpassword=" + EscapeQueryValue(std::string(password));
  t += "&email=" + EscapeQueryValue(std::string(email));
  t += "&country=" + EscapeQueryValue(std::string(country));
  t += "&checksum=" + Num(AddUserChecksum(CLIENT_VERSION, name, password, email, country));
  return t;
}

std::string BuildDownloadTarget(std::string_view head, std::string_view name,
                                std::string_view password, std::int64_t deviceid,
                                std::string_view cpustr, std::int64_t freq) {
  std::string t = Head(head);
  t += "&username=" + EscapeQueryValue(std::string(name));
  t += "&userpassword=" + EscapeQueryValue(std::string(password));
  t += "&deviceid=" + Num(deviceid);
  t += "&cpustr=" + EscapeQueryValue(std::string(cpustr));
  t += "&checksum=" + Num(DownloadChecksum(CLIENT_VERSION, name, password, cpustr, deviceid));
  t += "&freq=" + Freq(freq);
  return t;
}

std::string BuildUploadTarget(std::string_view head, std::string_view name,
                              std::string_view password, std::int64_t deviceid,
                              std::string_view cpustr, std::string_view ID, std::int64_t High,
                              std::int64_t Mid, std::int64_t Low, std::int64_t Opn,
                              std::int64_t CpuTime, std::int64_t freq) {
  std::string t = Head(head);
  t += "&username=" + EscapeQueryValue(std::string(name));
  t += "&userpassword=" + EscapeQueryValue(std::string(password));
  t += "&deviceid=" + Num(deviceid);
  t += "&cpustr=" + EscapeQueryValue(std::string(cpustr));
  // The ID comes from a server reply; escaped like every other text so that it can
  // never add or change a pair of the query. An ordinary ID is unchanged by this.
  t += "&wuid=" + EscapeQueryValue(std::string(ID));
  t += "&wuresultpart0=" + Num(High);
  t += "&wuresultpart1=" + Num(Mid);
  t += "&wuresultpart2=" + Num(Low);
  t += "&wuopn=" + Num(Opn);
  t += "&wucputime=" + Num(CpuTime);
  t += "&wutransferchecksum=" + Num(TransferChecksum(CLIENT_VERSION, name, password, cpustr, ID,
                                                     deviceid, High, Mid, Low, Opn, CpuTime));
  t += "&freq=" + Freq(freq);
  return t;
}

std::string ToWireTarget(std::string_view target) {
  std::string out;
  out.reserve(target.size());
  for (char c : target) {
    // Unsigned, so that a UTF-8 byte such as 0xC3 compares as 195 and is escaped by the upper
    // bound.
    const auto b = static_cast<unsigned char>(c);
    const bool allowed = b > 0x20 && b < 0x7F && b != '"' && b != '<' && b != '>' && b != '\\' &&
                         b != '^' && b != '`' && b != '{' && b != '|' && b != '}' && b != '#';
    if (allowed)
      out += c;
    else
      AppendPercent(out, b);
  }
  return out;
}

}  // namespace velmorant
