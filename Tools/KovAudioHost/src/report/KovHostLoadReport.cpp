/*
 * Turns samples of resident memory, CPU time and wall time, taken as a run passes its stages, into
 * costs per session, and renders them as console text or as a JSON object. The sampling methods
 * fill the facts, the plug-in's own seconds come in as differences, and both renderers use the
 * same helpers, so text and JSON agree.
 */
#include "KovHostLoadReport.h"

#include "KovHostJsonWriter.h"
#include "KovHostMemory.h"
#include "KovHostPlatform.h"
#include "KovHostTime.h"

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

// The samples are unsigned, so a fall in resident memory would wrap to a huge number; it is
// reported as 0 instead. Growth from 100 MiB to 164 MiB over 32 sessions gives 2.0.
double PerSessionMiB(uint64_t from, uint64_t to, int sessions)
{
    if (sessions <= 0 || to < from) {
        return 0.0;
    }
    return static_cast<double>(to - from) / kMiB / sessions;
}

}  // namespace

void KovHostLoadFacts::BeforeLoad()
{
    residentBeforeLoad = KovHostResidentBytes();
}

void KovHostLoadFacts::Loaded()
{
    residentLoaded = KovHostResidentBytes();
}

void KovHostLoadFacts::Connected()
{
    m_cpuAtConnect = KovHostCpuSeconds();
    m_usAtConnect = KovHostNowUs();
}

// Works on the differences to the marks that Connected() left, so it needs that call first.
void KovHostLoadFacts::Played()
{
    playCpuSeconds = KovHostCpuSeconds() - m_cpuAtConnect;
    playWallSeconds = static_cast<double>(KovHostNowUs() - m_usAtConnect) / 1e6;
    residentPlayed = KovHostResidentBytes();
}

void KovHostLoadFacts::Ended()
{
    // The OS's high-water mark; never below a sample taken on the way.
    peakResident = KovHostPeakResidentBytes();
    // A sample that was not taken is still 0 and cannot raise the peak.
    for (const uint64_t sample : {residentBeforeLoad, residentLoaded, residentPlayed, KovHostResidentBytes()}) {
        peakResident = sample > peakResident ? sample : peakResident;
    }
}

// Subtracting the base here and adding the total later leaves the difference: a base of 0.2 s and
// a total of 1.5 s contribute 1.3 s. The sums mean nothing until a session has given both.
void KovHostLoadFacts::AddPluginBase(double play, double record)
{
    pluginPlaySeconds -= play;
    pluginRecordSeconds -= record;
}

void KovHostLoadFacts::AddPluginTotal(double play, double record)
{
    pluginPlaySeconds += play;
    pluginRecordSeconds += record;
}

// 6 s of CPU in 10 s of playing over 20 sessions gives 3 %. Without sessions or wall time the
// result is 0, not a division by zero.
double KovHostLoadFacts::CpuPercentPerSession() const
{
    if (sessions <= 0 || playWallSeconds <= 0.0) {
        return 0.0;
    }
    return 100.0 * playCpuSeconds / playWallSeconds / sessions;
}

double KovHostLoadFacts::PluginCpuPercentPerSession() const
{
    if (sessions <= 0 || playWallSeconds <= 0.0) {
        return 0.0;
    }
    return 100.0 * (pluginPlaySeconds + pluginRecordSeconds) / playWallSeconds / sessions;
}

// Both memory figures start from the sample before the load, so the one after playing includes the
// growth at load.
void KovHostPrintLoad(FILE* out, const KovHostLoadFacts& f)
{
    std::fprintf(out,
                 "       per session: CPU %.2f%% of one core while playing (%.2f s in %.1f s, all sessions), of "
                 "which the plug-in %.2f%%; memory %.2f MiB at load, %.2f MiB after playing; peak resident %.1f MiB\n",
                 f.CpuPercentPerSession(), f.playCpuSeconds, f.playWallSeconds, f.PluginCpuPercentPerSession(),
                 PerSessionMiB(f.residentBeforeLoad, f.residentLoaded, f.sessions),
                 PerSessionMiB(f.residentBeforeLoad, f.residentPlayed, f.sessions),
                 static_cast<double>(f.peakResident) / kMiB);
}

void KovHostLoadJson(KovHostJsonWriter* w, const KovHostLoadFacts& f)
{
    w->BeginObject();
    w->Key("sessions").Int(f.sessions);
    w->Key("play_cpu_seconds").Double(f.playCpuSeconds);
    w->Key("play_wall_seconds").Double(f.playWallSeconds);
    w->Key("cpu_percent_of_one_core_per_session").Double(f.CpuPercentPerSession(), 3);
    w->Key("plugin_play_cpu_seconds").Double(f.pluginPlaySeconds);
    w->Key("plugin_record_cpu_seconds").Double(f.pluginRecordSeconds);
    w->Key("plugin_cpu_percent_of_one_core_per_session").Double(f.PluginCpuPercentPerSession(), 3);
    w->Key("resident_before_load_bytes").Int(static_cast<int64_t>(f.residentBeforeLoad));
    w->Key("resident_loaded_bytes").Int(static_cast<int64_t>(f.residentLoaded));
    w->Key("resident_played_bytes").Int(static_cast<int64_t>(f.residentPlayed));
    w->Key("peak_resident_bytes").Int(static_cast<int64_t>(f.peakResident));
    w->Key("memory_per_session_at_load_mib").Double(PerSessionMiB(f.residentBeforeLoad, f.residentLoaded, f.sessions));
    w->Key("memory_per_session_played_mib").Double(PerSessionMiB(f.residentBeforeLoad, f.residentPlayed, f.sessions));
    w->EndObject();
}
