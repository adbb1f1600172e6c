/*
 * Builds a UTC timestamp whose seconds and milliseconds come from a single clock reading.
 */
#include "KovHostTime.h"

#include <cstdio>
#include <ctime>

std::string KovHostUtcNow()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::tm* tm = std::gmtime(&seconds);
    if (tm == nullptr) {
        return std::string();
    }
    char text[64];
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 print as 2026-12.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm->tm_year + 1900, tm->tm_mon + 1,
                  tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec, static_cast<int>(ms));
    return text;
}
