// Host logger. Every call of the plug-in goes through the singleton's Log.
#ifndef KOV_LOGGER_H
#define KOV_LOGGER_H

#include "KovExport.h"

// Levels in use: 1 errors (and a few summary lines), 3 information, 4 per-packet detail.
constexpr int kKovLogError = 1;
constexpr int kKovLogInfo = 3;
constexpr int kKovLogDetail = 4;

class KOV_HOSTRUNTIME_API KovLogger {
public:
    static KovLogger& GetInstance();

    // Formats and emits one line. Calls above the maximum level are dropped
    // before any formatting. Thread-safe; lines are never interleaved.
    void Log(const char* file, int line, const char* function, const char* sep, const char* tag, int level,
             const char* format, ...) KOV_PRINTF_FORMAT(8, 9);

private:
    KovLogger() = default;
};

// Host side.
struct KovLogRecord {
    const char* file;
    int line;
    const char* function;
    int level;
    const char* text;  // the formatted message, valid during the sink call only
};

typedef void (*KovLogSink)(const KovLogRecord* record, void* user);

extern "C" {
// Replaces the sink; null restores the default sink (one timestamped line per
// call on standard error). Thread-safe: a sink is never called after it has
// been replaced and this call has returned.
KOV_HOSTRUNTIME_API void KovLoggerSetSink(KovLogSink sink, void* user);
// Calls with a level above maxLevel are dropped unformatted (default 3).
KOV_HOSTRUNTIME_API void KovLoggerSetMaxLevel(int maxLevel);
KOV_HOSTRUNTIME_API int KovLoggerGetMaxLevel(void);
}

#endif  // KOV_LOGGER_H
