#include "KovLogger.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "KovLocalTime.h"

namespace {

// Formatted message text, on the stack of the caller; longer texts are cut.
constexpr std::size_t kKovLogTextCap = 2048;
// One whole output line of the default sink: text plus time, level and place.
constexpr std::size_t kKovLogLineCap = kKovLogTextCap + 512;

// Any thread reads and writes; relaxed is enough, it orders nothing else.
std::atomic<int> g_logMaxLevel{kKovLogInfo};

// Guards g_logSink and g_logSinkUser, and is held for every sink call so that
// records never interleave and a replaced sink is never called again.
std::mutex g_logSinkMutex;
KovLogSink g_logSink = nullptr;  // null: the default sink
void* g_logSinkUser = nullptr;

// Set while this thread runs a sink: a sink that logs is dropped instead of
// deadlocking on g_logSinkMutex.
thread_local bool t_logInSink = false;

const char* KovLogBaseName(const char* path)
{
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') {
            base = p + 1;
        }
    }
    return base;
}

// Writes "YYYY-MM-DD hh:mm:ss.mmm" (local time) into out.
void KovLogTimestamp(char* out, std::size_t cap)
{
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    char date[32] = "0000-00-00 00:00:00";
    if (KovLocalTime(seconds, &local)) {
        std::strftime(date, sizeof(date), "%Y-%m-%d %H:%M:%S", &local);
    }
    std::snprintf(out, cap, "%s.%03d", date, static_cast<int>(ms));
}

// Called with g_logSinkMutex held: one fputs per line keeps lines whole.
void KovLogDefaultSink(const KovLogRecord* record, void* /*user*/)
{
    char stamp[64];
    KovLogTimestamp(stamp, sizeof(stamp));
    char line[kKovLogLineCap];
    const int n = std::snprintf(line, sizeof(line), "%s [L%d] %s:%d %s: %s\n", stamp, record->level,
                                KovLogBaseName(record->file), record->line, record->function, record->text);
    if (n < 0) {
        return;
    }
    if (static_cast<std::size_t>(n) >= sizeof(line)) {
        line[sizeof(line) - 2] = '\n';
    }
    std::fputs(line, stderr);
}

// Formats into text (cap bytes). A cut text ends in "..." so that the cut shows.
void KovLogFormat(char* text, std::size_t cap, const char* format, std::va_list args)
{
    text[0] = '\0';
    if (format == nullptr) {
        return;
    }
    const int n = std::vsnprintf(text, cap, format, args);
    if (n < 0) {
        text[0] = '\0';
    } else if (static_cast<std::size_t>(n) >= cap) {
        std::memcpy(text + cap - 4, "...", 4);
    }
}

}  // namespace

KovLogger& KovLogger::GetInstance()
{
    static KovLogger instance;
    return instance;
}

void KovLogger::Log(const char* file, int line, const char* function, const char* /*sep*/, const char* /*tag*/,
                    int level, const char* format, ...)
{
    // The filter comes first: a dropped call touches none of its arguments.
    if (level > g_logMaxLevel.load(std::memory_order_relaxed) || t_logInSink) {
        return;
    }
    char text[kKovLogTextCap];
    std::va_list args;
    va_start(args, format);
    KovLogFormat(text, sizeof(text), format, args);
    va_end(args);

    const KovLogRecord record{file != nullptr ? file : "", line, function != nullptr ? function : "", level, text};
    std::lock_guard<std::mutex> lock(g_logSinkMutex);
    const KovLogSink sink = g_logSink != nullptr ? g_logSink : KovLogDefaultSink;
    t_logInSink = true;
    try {
        sink(&record, g_logSinkUser);
    } catch (...) {
        // A throwing sink loses its line; the caller never sees the exception.
    }
    t_logInSink = false;
}

extern "C" void KovLoggerSetSink(KovLogSink sink, void* user)
{
    std::lock_guard<std::mutex> lock(g_logSinkMutex);
    g_logSink = sink;
    g_logSinkUser = sink != nullptr ? user : nullptr;
}

extern "C" void KovLoggerSetMaxLevel(int maxLevel)
{
    g_logMaxLevel.store(maxLevel, std::memory_order_relaxed);
}

extern "C" int KovLoggerGetMaxLevel(void)
{
    return g_logMaxLevel.load(std::memory_order_relaxed);
}
