/*
 * Builds the query strings of the adduser, downloadwu and uploadwu requests, each with a checksum
 * worked out by the net library over the same values that go into the text. When
 * VELMORANT_SERVER_TEST_RESULTS is defined, it also computes a unit's real result, and a second
 * UploadQuery unpacks such a result into the first one.
 */
#pragma once

#include <string>

#include "net/RequestChecksum.h"
#include "net/ServerProtocol.h"

// Builds request queries the way the client sends them (values already escaped where
// they need it; the tests use plain values).
inline std::string AddUserQuery(const std::string& name, const std::string& pw,
                                const std::string& email, const std::string& country,
                                long long version = velmorant::CLIENT_VERSION) {
  // The version is printed in full but enters the checksum as an int, so it has to fit in an int
  // for the two to agree.
  return "adduser?clientversion=" + std::to_string(version) + "&username=" + name +
         "&userpassword=" + pw + "&email=" + email + "&country=" + country + "&checksum=" +
         std::to_string(
             velmorant::AddUserChecksum(static_cast<int>(version), name, pw, email, country));
}

inline std::string DownloadQuery(const std::string& name, const std::string& pw,
                                 long long version = velmorant::CLIENT_VERSION) {
  // The same locals feed both the text and the checksum, so a change here keeps them in step.
  const long long device = 1234567;
  const std::string cpu = "TestCPU";
  // The freq field follows the checksum and is not covered by it.
  return "downloadwu?clientversion=" + std::to_string(version) + "&username=" + name +
         "&userpassword=" + pw + "&deviceid=" + std::to_string(device) + "&cpustr=" + cpu +
         "&checksum=" +
         std::to_string(
             velmorant::DownloadChecksum(static_cast<int>(version), name, pw, cpu, device)) +
         "&freq=2400";
}

inline std::string UploadQuery(const std::string& name, const std::string& pw,
                               const std::string& id, long long high, long long mid, long long low,
                               long long opn, long long cpu,
                               long long version = velmorant::CLIENT_VERSION) {
  const long long device = 1234567;
  const std::string cpustr = "TestCPU";
  // Every result word, the id and the device values are summed here; altering one only in the text
  // below makes the checksum disagree.
  long long sum = velmorant::TransferChecksum(static_cast<int>(version), name, pw, cpustr, id,
                                              device, high, mid, low, opn, cpu);
  return "uploadwu?clientversion=" + std::to_string(version) + "&username=" + name +
         "&userpassword=" + pw + "&deviceid=" + std::to_string(device) + "&cpustr=" + cpustr +
         "&wuid=" + id + "&wuresultpart0=" + std::to_string(high) +
         "&wuresultpart1=" + std::to_string(mid) + "&wuresultpart2=" + std::to_string(low) +
         "&wuopn=" + std::to_string(opn) + "&wucputime=" + std::to_string(cpu) +
         "&wutransferchecksum=" + std::to_string(sum) + "&freq=2400";
}

#ifdef VELMORANT_SERVER_TEST_RESULTS
#include <atomic>

#include "Verifier.h"

// The result an honest client computes for [from, to) with `param`.
inline velmorant::server::UploadResult TrueResult(long long param, long long from, long long to) {
  std::atomic<std::uint32_t> never{0};
  // The return value is dereferenced unchecked, so param and the range must be ones for which
  // ComputeUnit yields a result.
  return *velmorant::server::ComputeUnit(param, from, to, never);
}

inline std::string UploadQuery(const std::string& name, const std::string& pw,
                               const std::string& id, const velmorant::server::UploadResult& r) {
  return UploadQuery(name, pw, id, r.high, r.mid, r.low, r.opn, r.cpuTime);
}
#endif
