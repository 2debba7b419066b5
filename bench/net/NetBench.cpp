// Costs of one server exchange's parts: the request checksums, building a request
// target, parsing a reply, and a whole GET over loopback with its own handle.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "net/HttpExchange.h"
#include "net/RequestChecksum.h"
#include "net/RequestTarget.h"
#include "net/ServerReply.h"

using namespace velmorant;

namespace {

const std::string kName = "volunteer-with-a-long-name";
const std::string kPassword = "correct horse battery staple";
const std::string kCpu = "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz";
const std::string kId = "wu-2007-000001234567";

void BM_TransferChecksum(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        TransferChecksum(395008, kName, kPassword, kCpu, kId, 42, 1, 2, 3, 4, 5));
  }
}
BENCHMARK(BM_TransferChecksum);

void BM_UploadTarget(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(BuildUploadTarget("/isapi/interfacev4.dll?uploadwu", kName, kPassword,
                                               42, kCpu, kId, 1, 2, 3, 4, 5, 2400));
  }
}
BENCHMARK(BM_UploadTarget);

void BM_ParseDownloadReply(benchmark::State& state) {
  const std::string reply =
      "VELMORANT_ISAPI_DOWNLOAD\n0\n0\n" + kId + "\n3\n1000000000\n1000100000\n24\n123456\n0\n";
  char id[1024];
  std::int64_t param, from, to, credit;
  std::int32_t life;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ParseDownloadReply(reply, id, param, from, to, life, credit));
  }
}
BENCHMARK(BM_ParseDownloadReply);

// A full reply limit of blanks: the worst case the parser meets.
void BM_ParseLongestReply(benchmark::State& state) {
  std::string reply = "VELMORANT_ISAPI_UPLOAD\n0\n0\n";
  reply.resize(kReplyLimit, ' ');
  std::int64_t credit;
  std::int32_t d, u;
  for (auto _ : state) benchmark::DoNotOptimize(ParseUploadReply(reply, credit, d, u));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_ParseLongestReply);

// One exchange as the threads make it: a fresh handle and connection every time.
void BM_LoopbackGet(benchmark::State& state) {
  setenv("no_proxy", "127.0.0.1", 1);
  httplib::Server server;
  const std::string body(static_cast<std::size_t>(state.range(0)), 'x');
  server.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "text/plain");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread loop([&] { server.listen_after_bind(); });
  const std::string address = "127.0.0.1:" + std::to_string(port);
  for (auto _ : state) {
    ExchangeResult r = HttpGet(address, "/isapi/interfacev4.dll?downloadwu");
    if (r.code != 0) state.SkipWithError("exchange failed");
    benchmark::DoNotOptimize(r);
  }
  server.stop();
  loop.join();
}
BENCHMARK(BM_LoopbackGet)->Arg(100)->Arg(20479)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
