/*
 * Decides from a running query count whether the metrics route is open, and passes that route's
 * audio on to a receiver of its own.
 */
#include "KovHostMetricsSink.h"

#include <algorithm>
#include <utility>

KovHostMetricsSink::KovHostMetricsSink(KovHostMetricsRoute route, KovHostReceiverSettings receiver)
    : m_route(route), m_receiver(std::move(receiver))
{
}

int KovHostMetricsSink::AnswerQuery(ModuleMsg* msg)
{
    const uint64_t n = m_queries.fetch_add(1);
    bool open = false;
    if (m_route == KovHostMetricsRoute::On) {
        open = true;
    } else if (m_route == KovHostMetricsRoute::Alternate) {
        // n is the count before this query, so queries 0 and 2 stay closed and 1 and 3 open.
        open = (n % 2) == 1;
    }
    unsigned char* payload = KovMsgPayload(msg);
    payload[0] = open ? 1 : 0;  // enable
    payload[1] = open ? 1 : 0;  // avl
    if (open) {
        m_opened.fetch_add(1);
    }
    return 0;
}

void KovHostMetricsSink::OnAudio(uint64_t chunk, const ModuleMsg* msg, int complexity)
{
    // The message's own length is capped so the receiver cannot read past the payload area.
    m_receiver.OnPacket(chunk, KovMsgPayload(msg), std::min(msg->length, kKovMsgPayloadCap), complexity);
}
