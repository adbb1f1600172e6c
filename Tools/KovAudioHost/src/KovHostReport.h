// The run's report: a verdict per session, a table on the terminal and the
// same numbers as JSON.
#ifndef KOV_HOST_REPORT_H
#define KOV_HOST_REPORT_H

#include <cstdio>
#include <string>
#include <vector>

#include "KovHostLoadReport.h"
#include "KovHostResult.h"

struct KovHostRunInfo {
    std::string pluginPath;
    std::string mode;          // "ring" or "device"
    std::string metricsRoute;  // "off", "on", "alternate"
    std::string playSource;    // what the speakers played
    std::string micSource;     // what the clients sent
    std::string policy;        // the policy file, or "built-in"
    std::string outDir;
    std::string reportPath;
    int sessions = 0;
    int codec = -1;            // -1: the built-in formats
    double seconds = 0.0;
    double wallSeconds = 0.0;
    double cpuSeconds = 0.0;
    bool interrupted = false;
    KovHostLoadFacts load;     // CPU and memory per session
};

// Minimum SNR a stream must reach to pass (bit-exact streams always pass).
constexpr double kKovHostMinSnrDb = 20.0;

// Sets r->ok and r->problems. judgePlaySnr false: the playback SNR is
// reported but not judged (with an alternating route each encoder is fed
// every other packet, a signal that jumps every 20 ms by construction).
void KovHostJudge(KovHostSessionResult* r, bool judgePlaySnr);
void KovHostPrintReport(FILE* out, const KovHostRunInfo& info, const std::vector<KovHostSessionResult>& sessions);
std::string KovHostReportJson(const KovHostRunInfo& info, const std::vector<KovHostSessionResult>& sessions);
// A short name of a message type ("playback audio"), or "other".
const char* KovHostMsgTypeName(int32_t type);

#endif  // KOV_HOST_REPORT_H
