// The run's report: a verdict per session, a table on the terminal and the
// same numbers as JSON.
#ifndef KOV_HOST_REPORT_H
#define KOV_HOST_REPORT_H

#include <cstdio>
#include <string>
#include <vector>

#include "KovHostLoadReport.h"
#include "KovHostPolicy.h"
#include "KovHostResult.h"

// The plug-in's command thread looks at the microphone once a second, so a
// record start can come up to about 1.2 s after the application opened it:
// a session that played less than this may end before the microphone starts.
constexpr double kKovHostMicStartSeconds = 1.5;

// What the judge expects of every session of a run.
// A direction passes when every stream that arrived equals the simulator's
// reference of it bit for bit (KovHostReferenceCheck::Matches), without gaps
// and with nothing missing; the SNR against the original is information.
struct KovHostJudgeRules {
    // The policy in force lets playback (AudioEnable and AudioPlayEnable) and
    // recording (AudioEnable and AudioRecordEnable) flow. Off: the direction
    // must stay silent.
    bool playbackOn = true;
    bool recordOn = true;
};

struct KovHostRunInfo {
    std::string version;          // the project version of this build
    std::string startedAt;        // UTC, ISO 8601 with milliseconds
    std::string commandLine;      // argv joined, shell-quoted where needed
    std::string pluginRequested;  // the path given (or the default)
    std::string pluginPath;       // the file actually loaded, resolved
    std::string waveNamespace;    // the rings' name prefix in /dev/shm
    std::string mode;             // "ring" or "device"
    std::string metricsRoute;     // "off", "on", "alternate"
    std::string playSource;       // what the speakers played
    std::string micSource;        // what the clients sent
    std::string policy;           // the policy file, or "built-in"
    KovHostPolicy policyInForce;
    KovHostJudgeRules rules;
    std::string outDir;
    std::string reportPath;
    std::string htmlPath;  // <stem>.html beside reportPath
    std::string logPath;   // the plug-in's log, unless --log-file -
    int sessions = 0;
    int codec = -1;  // -1: the built-in formats
    double seconds = 0.0;
    double wallSeconds = 0.0;
    double cpuSeconds = 0.0;
    bool interrupted = false;   // a signal ended the run early
    std::string interruptedBy;  // its name ("SIGTERM")
    int exitCode = 0;           // the run's exit code as judged before the reports are written
    bool writeWav = true;
    std::vector<std::string> runErrors;      // outputs that could not be written
    std::vector<std::string> inputWarnings;  // sound files cut or clipped while decoded
    KovHostLoadFacts load;                   // CPU and memory per session
    int telemetryIntervalMs = 0;             // the plug-in's telemetry interval in force
    uint64_t complexityChanges = 0;          // the codec library's complexity changes
    int lowestComplexity = -1;               // the lowest it stepped to; -1: it never moved
};

// Sets r->ok, r->problems and r->notes.
void KovHostJudge(KovHostSessionResult* r, const KovHostJudgeRules& rules);
void KovHostPrintReport(FILE* out, const KovHostRunInfo& info, const std::vector<KovHostSessionResult>& sessions);
std::string KovHostReportJson(const KovHostRunInfo& info, const std::vector<KovHostSessionResult>& sessions);
// A short name of a message type ("playback audio"), or "other".
const char* KovHostMsgTypeName(int32_t type);

#endif  // KOV_HOST_REPORT_H
