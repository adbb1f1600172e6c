// Command-line options of kov-audio-host.
#ifndef KOV_HOST_OPTIONS_H
#define KOV_HOST_OPTIONS_H

#include <string>

// How the host answers the metrics route query (0x3603).
enum class KovHostMetricsRoute { Off, On, Alternate };

const char* KovHostMetricsRouteName(KovHostMetricsRoute route);

struct KovHostOptions {
    std::string pluginPath;                                       // --plugin; empty: the library beside the executable
    int sessions = 2;                                             // --sessions N (1 with --device-mode)
    double seconds = 5.0;                                         // --seconds S: how long each speaker plays
    std::string outDir = "out";                                   // --out DIR
    std::string policyFile;                                       // --policy FILE (XML published before load)
    bool deviceMode = false;                                      // --device-mode
    int codec = -1;                                               // --codec N (device mode only; -1: the defaults)
    KovHostMetricsRoute metricsRoute = KovHostMetricsRoute::Off;  // --metrics-route
    std::string playFile;                                         // --play FILE; empty: the built-in tone
    std::string micFile;                                          // --mic FILE; empty: the built-in tone
    std::string micOpusFile;   // --mic-opus FILE: microphone packets from an Ogg Opus file; empty: none
    std::string saveOpusDir;   // --save-opus DIR: each client's received Opus stream; empty: none
    int logLevel = 3;          // --log-level N
    std::string logFile;       // --log-file FILE; empty: <out>/kov-audio-host.log; "-": stderr
    std::string traceFile;     // --trace FILE; empty: no trace
    std::string reportFile;    // --report FILE; empty: <out>/report.json
    bool writeWav = true;      // --no-wav: keep heard and recorded audio in memory only
    double fallSeconds = 0.0;  // --load-fall AT:KEEP: sessions past the first KEEP play AT seconds only
    int fallKeep = -1;         // KEEP of --load-fall; -1: every session plays --seconds
    bool spreadStart = false;  // --spread-start: speakers start spread over one packet period
    double connectOver = 0.0;  // --connect-over S: the connects spread over S seconds; 0: at once
    int checkEvery = 1;        // --check-every K: sessions 1, 1+K, 1+2K, ... take playback against the reference
    bool help = false;         // --help
    bool version = false;      // --version
};

constexpr int kKovHostMaxSessions = 1000;

// Bounds of --seconds.
constexpr double kKovHostMinSeconds = 0.1;
constexpr double kKovHostMaxSeconds = 86400.0;

// Parses argv[1..argc-1] into *out (which starts from the defaults above).
// Returns 0, or -1 with a one-line reason in *error.
int KovHostParseOptions(int argc, const char* const* argv, KovHostOptions* out, std::string* error);

// The usage text printed by --help and after an option error.
const char* KovHostUsage();

#endif  // KOV_HOST_OPTIONS_H
