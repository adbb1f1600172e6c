// Everything the report needs from one finished session.
#ifndef KOV_HOST_RESULT_H
#define KOV_HOST_RESULT_H

#include <cstdint>
#include <string>
#include <vector>

#include "KovHostClient.h"
#include "KovHostMsgCounters.h"
#include "KovHostPlaybackClock.h"
#include "KovHostReceiver.h"
#include "KovHostStreamReport.h"
#include "KovHostTelemetry.h"

struct KovHostMsgCount {
    bool incoming = false;
    int32_t type = -1;  // -1: other types
    uint64_t packets = 0;
    uint64_t bytes = 0;
    double kbps = 0.0;  // payload bit rate between the first and the last message
};

struct KovHostSessionResult {
    int sessionId = 0;
    int loadRc = 0;
    int connectRc = 0;
    int unloadRc = 0;
    double playedSeconds = 0.0;
    std::vector<KovHostMsgCount> messages;
    uint64_t badHeaders = 0;      // outgoing messages with unexpected fixed header words
    uint64_t unroutable = 0;      // outgoing messages to an unknown module, or too long
    uint64_t transportDrops = 0;  // outgoing messages the simulator's full queue dropped

    // Playback.
    int chunkFrames = 0;
    uint64_t chunksPlayed = 0;
    uint64_t speakerShortWrites = 0;
    KovHostPlaybackClock::Summary clock;
    uint64_t missingPlayFrames = 0;
    double playKbps = 0.0;  // 0x1405 and 0x3607 payloads
    KovHostReceiver::Counts clientCounts;
    KovHostReceiver::Counts metricsCounts;
    uint64_t metricsQueries = 0;
    uint64_t metricsOpened = 0;
    KovHostStreamReport heard;             // client, play format
    KovHostStreamReport heardRs16k;        // client, 16 kHz mono packets (unusual)
    KovHostStreamReport metricsHeard;      // metrics sink, 16 kHz mono
    KovHostStreamReport metricsHeardPlay;  // metrics sink, play-format packets (unusual)
    std::string heardOpus;                 // the client's Ogg Opus file; empty: none asked for
    std::string heardOpusError;            // why it is missing or incomplete

    KovHostTelemetrySummary telemetry;  // the plug-in's telemetry lines of this session

    // Recording.
    KovHostClient::Summary client;
    bool micOpened = false;
    double micOpenedAtS = -1.0;       // since the connect
    double firstMicPacketAtS = -1.0;  // since the connect
    uint64_t recordedFrames = 0;
    uint64_t missingRecordFrames = 0;
    double micKbps = 0.0;
    KovHostStreamReport recorded;

    // Verdict: each direction the policy lets flow carried audio equal to the
    // simulator's reference of it, without gaps and with nothing missing. Notes explain without failing (a run too
    // short for the microphone to start).
    bool ok = false;
    std::vector<std::string> problems;
    std::vector<std::string> notes;
};

#endif  // KOV_HOST_RESULT_H
