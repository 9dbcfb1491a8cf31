// The least a shipper can do with libnats: publish given bodies to a
// JetStream stream asynchronously, each with a Nats-Msg-Id, at most
// MAX_IN_FLIGHT unacknowledged, and wait for every acknowledgement. The
// yardstick `ship` is measured against (bench/ship_bench.sh).
//
//   nats_publish_baseline URL STREAM SUBJECT BODIES_FILE [MAX_IN_FLIGHT]
//
// BODIES_FILE holds one body per line. Makes the stream (file storage,
// SUBJECT.>) when missing. Prints "N messages in S s"; exit 1 on a failure.

#include <nats/nats.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

bool Check(natsStatus s, const char* what) {
  if (s == NATS_OK) return true;
  std::fprintf(stderr, "%s: %s\n", what, natsStatus_GetText(s));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s URL STREAM SUBJECT BODIES_FILE [MAX_IN_FLIGHT]\n", argv[0]);
    return 2;
  }
  const std::string stream = argv[2], subject = argv[3];
  const int64_t inFlight = argc > 5 ? std::atoll(argv[5]) : 4096;
  std::vector<std::string> bodies;
  {
    std::ifstream in(argv[4]);
    for (std::string line; std::getline(in, line);) bodies.push_back(line);
  }
  natsConnection* nc = nullptr;
  jsCtx* js = nullptr;
  if (!Check(natsConnection_ConnectTo(&nc, argv[1]), "connect")) return 1;
  jsOptions jo;
  jsOptions_Init(&jo);
  jo.PublishAsync.MaxPending = inFlight;
  if (!Check(natsConnection_JetStream(&js, nc, &jo), "JetStream")) return 1;
  jsStreamConfig sc;
  jsStreamConfig_Init(&sc);
  sc.Name = stream.c_str();
  const std::string filter = subject + ".>";
  const char* subjects[] = {filter.c_str()};
  sc.Subjects = subjects;
  sc.SubjectsLen = 1;
  sc.Storage = js_FileStorage;
  jsStreamInfo* si = nullptr;
  jsErrCode jerr = jsErrCode(0);
  if (js_AddStream(&si, js, &sc, nullptr, &jerr) == NATS_OK) jsStreamInfo_Destroy(si);
  const std::string to = subject + ".bench";
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < bodies.size(); ++i) {
    natsMsg* m = nullptr;
    if (!Check(natsMsg_Create(&m, to.c_str(), nullptr, bodies[i].data(), int(bodies[i].size())), "message")) return 1;
    const std::string id = std::to_string(i);
    (void)natsMsgHeader_Set(m, "Nats-Msg-Id", id.c_str());
    if (!Check(js_PublishMsgAsync(js, &m, nullptr), "publish")) return 1;
  }
  jsPubOptions po;
  jsPubOptions_Init(&po);
  po.MaxWait = 60000;
  if (!Check(js_PublishAsyncComplete(js, &po), "acknowledgements")) return 1;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%zu messages in %.3f s\n", bodies.size(), seconds);
  jsCtx_Destroy(js);
  natsConnection_Destroy(nc);
  nats_Close();
  return 0;
}
