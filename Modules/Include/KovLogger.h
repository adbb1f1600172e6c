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
    // The process's one logger.
    //   Result: the logger, made at the first call.  Thread: any thread.  On failure: cannot fail.
    static KovLogger& GetInstance();

    // Formats one line and hands it to the sink.
    //   Params: file, line, function: where the call stands; sep, tag: not
    //   used; level: 1..9 (above the maximum level the call is dropped before
    //   any formatting); format and its arguments, printf style (the text
    //   is cut to the logger's line size).
    //   Result: none.
    //   Thread: any thread; lines are never interleaved; a call made from
    //   within the sink is dropped.
    //   On failure: a sink that throws loses its line; the caller never sees it.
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
// Replaces the sink.
//   Params: sink, called once per line with `user`; null restores the
//   default sink (one timestamped line per call on standard error).
//   Result: none.
//   Thread: any thread but a sink's: a sink is never called after it has
//   been replaced and this call has returned.
//   On failure: cannot fail.
KOV_HOSTRUNTIME_API void KovLoggerSetSink(KovLogSink sink, void* user);
// Sets the highest level written; calls above it are dropped unformatted.
//   Params: maxLevel (default 3).
//   Result: none.  Thread: any thread.  On failure: cannot fail.
KOV_HOSTRUNTIME_API void KovLoggerSetMaxLevel(int maxLevel);
// The highest level written.
//   Result: the level last set (3 before any).  Thread: any thread.  On failure: cannot fail.
KOV_HOSTRUNTIME_API int KovLoggerGetMaxLevel(void);
}

#endif  // KOV_LOGGER_H
