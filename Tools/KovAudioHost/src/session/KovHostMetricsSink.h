// The host's metrics module (0x360A) of one session: answers the metrics
// route query (0x3603) in place per --metrics-route, and receives and decodes
// the playback packets sent on the metrics route (0x3607, 16 kHz mono).
// Threads: AnswerQuery comes from the plug-in's play thread through the
// transport hook, OnAudio from the session's delivery of the queued messages;
// they only touch this object.
#ifndef KOV_HOST_METRICS_SINK_H
#define KOV_HOST_METRICS_SINK_H

#include <atomic>
#include <cstdint>
#include <string>

#include "KovHostOptions.h"
#include "KovHostReceiver.h"
#include "KovModuleMsg.h"

class KovHostMetricsSink {
public:
    KovHostMetricsSink(KovHostMetricsRoute route, KovHostReceiverSettings receiver);

    // Writes the answer into payload bytes 0 (enable) and 1 (avl): both 0
    // (off), both 1 (on), or open for every second query (alternate: the
    // first packet after a connect takes the ordinary route). Returns 0.
    int AnswerQuery(ModuleMsg* msg);
    void OnAudio(uint64_t chunk, const ModuleMsg* msg, int complexity);
    // Connect: the alternation starts again.
    void Reset() { m_queries.store(0); }

    uint64_t Queries() const { return m_queries.load(); }
    uint64_t Opened() const { return m_opened.load(); }
    KovHostReceiver& Receiver() { return m_receiver; }

private:
    const KovHostMetricsRoute m_route;
    std::atomic<uint64_t> m_queries{0};
    std::atomic<uint64_t> m_opened{0};
    KovHostReceiver m_receiver;
};

#endif  // KOV_HOST_METRICS_SINK_H
