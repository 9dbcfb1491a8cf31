// The least a JetStream pull consumer can do with a stream: fetch batches
// of a durable consumer and acknowledge every message, as `logvane collect`
// does, storing nothing. bench/collect_bench.sh runs it beside the
// collector on the same stream, so the collector's rate has a yardstick.
//
//   collect_pull_baseline URL STREAM FILTER DURABLE COUNT [BATCH]
//
// Prints "baseline: N messages in S s: R msgs/s". Asserts nothing.
#include <nats/nats.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s URL STREAM FILTER DURABLE COUNT [BATCH]\n", argv[0]);
    return 2;
  }
  const char* url = argv[1];
  const char* stream = argv[2];
  const char* filter = argv[3];
  const char* durable = argv[4];
  const long count = std::atol(argv[5]);
  const int batch = argc > 6 ? std::atoi(argv[6]) : 1000;
  natsConnection* nc = nullptr;
  jsCtx* js = nullptr;
  natsSubscription* sub = nullptr;
  if (natsConnection_ConnectTo(&nc, url) != NATS_OK || natsConnection_JetStream(&js, nc, nullptr) != NATS_OK) {
    std::fprintf(stderr, "cannot connect to %s\n", url);
    return 1;
  }
  jsConsumerConfig cc;
  jsConsumerConfig_Init(&cc);
  cc.Durable = durable;
  cc.AckPolicy = js_AckExplicit;
  cc.FilterSubject = filter;
  cc.MaxAckPending = 20000;
  jsConsumerInfo* ci = nullptr;
  jsErrCode jerr = jsErrCode(0);
  if (js_AddConsumer(&ci, js, stream, &cc, nullptr, &jerr) != NATS_OK) {
    std::fprintf(stderr, "cannot make consumer %s (%d)\n", durable, int(jerr));
    return 1;
  }
  jsConsumerInfo_Destroy(ci);
  jsSubOptions so;
  jsSubOptions_Init(&so);
  so.Stream = stream;
  so.Consumer = durable;
  if (js_PullSubscribe(&sub, js, filter, durable, nullptr, &so, &jerr) != NATS_OK) {
    std::fprintf(stderr, "cannot subscribe (%d)\n", int(jerr));
    return 1;
  }
  long got = 0;
  const auto start = std::chrono::steady_clock::now();
  while (got < count) {
    natsMsgList list{nullptr, 0};
    natsStatus s = natsSubscription_Fetch(&list, sub, batch, 2000, &jerr);
    if (s == NATS_TIMEOUT) break;
    if (s != NATS_OK) {
      std::fprintf(stderr, "fetch: %s\n", natsStatus_GetText(s));
      return 1;
    }
    for (int i = 0; i < list.Count; ++i) (void)natsMsg_Ack(list.Msgs[i], nullptr);
    got += list.Count;
    natsMsgList_Destroy(&list);
    (void)natsConnection_FlushTimeout(nc, 5000);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("baseline: %ld messages in %.3f s: %.0f msgs/s\n", got, seconds, double(got) / seconds);
  natsSubscription_Destroy(sub);
  jsCtx_Destroy(js);
  natsConnection_Destroy(nc);
  nats_Close();
  return 0;
}
