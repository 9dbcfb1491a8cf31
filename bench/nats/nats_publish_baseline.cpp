// The least a shipper can do with libnats: publish given bodies to a
// JetStream stream asynchronously, each with a Nats-Msg-Id, at most
// MAX_IN_FLIGHT unacknowledged, and wait for every acknowledgement. The
// yardstick `ship` is measured against (bench/ship_bench.sh).
//
//   nats_publish_baseline URL STREAM SUBJECT BODIES_FILE [MAX_IN_FLIGHT [REPLICAS]]
//
// BODIES_FILE holds one body per line. Each goes to SUBJECT.bench.5 (as
// many tokens as a shipper's PREFIX.HOST.DB) with the body's "cursor" as its
// message id, as a shipper sends it (a body without one: its line number),
// so that the server keeps the same duplicate window for the same messages.
// Makes the stream (file storage, SUBJECT.>, REPLICAS replicas, default 1)
// when missing, as a shipper makes its own. Prints "N
// messages in S s (T s from the connection on)": the publishing loop to the
// last acknowledgement, and the same from before connecting and making the
// stream; exit 1 on a failure.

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
    std::fprintf(stderr, "usage: %s URL STREAM SUBJECT BODIES_FILE [MAX_IN_FLIGHT [REPLICAS]]\n", argv[0]);
    return 2;
  }
  const std::string stream = argv[2], subject = argv[3];
  const int64_t inFlight = argc > 5 ? std::atoll(argv[5]) : 4096;
  const int64_t replicas = argc > 6 ? std::atoll(argv[6]) : 1;
  std::vector<std::string> bodies;
  {
    std::ifstream in(argv[4]);
    for (std::string line; std::getline(in, line);) bodies.push_back(line);
  }
  const auto connecting = std::chrono::steady_clock::now();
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
  sc.Replicas = replicas;
  jsStreamInfo* si = nullptr;
  jsErrCode jerr = jsErrCode(0);
  if (js_AddStream(&si, js, &sc, nullptr, &jerr) == NATS_OK) jsStreamInfo_Destroy(si);
  const std::string to = subject + ".bench.5";
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < bodies.size(); ++i) {
    natsMsg* m = nullptr;
    if (!Check(natsMsg_Create(&m, to.c_str(), nullptr, bodies[i].data(), int(bodies[i].size())), "message")) return 1;
    // The cursor's value: the text between "cursor":" and the next quote.
    const std::string& body = bodies[i];
    const size_t at = body.find("\"cursor\":\"");
    const size_t end = at == std::string::npos ? at : body.find('"', at + 10);
    const std::string id = end == std::string::npos ? std::to_string(i) : body.substr(at + 10, end - at - 10);
    (void)natsMsgHeader_Set(m, "Nats-Msg-Id", id.c_str());
    if (!Check(js_PublishMsgAsync(js, &m, nullptr), "publish")) return 1;
  }
  jsPubOptions po;
  jsPubOptions_Init(&po);
  po.MaxWait = 60000;
  if (!Check(js_PublishAsyncComplete(js, &po), "acknowledgements")) return 1;
  const auto done = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(done - start).count();
  const double whole = std::chrono::duration<double>(done - connecting).count();
  std::printf("%zu messages in %.3f s (%.3f s from the connection on)\n", bodies.size(), seconds, whole);
  jsCtx_Destroy(js);
  natsConnection_Destroy(nc);
  nats_Close();
  return 0;
}
