// What a run costs the machine, for load runs with many sessions: CPU and
// resident memory of the whole process, sampled at the moments the run
// passes, and the same per session.
//
// Memory per session at load is the growth from just before the first load
// to just after the last: the plug-in's buffers, codec and converter states
// and worker threads. While running, the rings' pages, the plug-in's touched
// buffers and the simulator's own capture of what was heard and recorded are
// added. CPU is of the whole process (plug-in and simulated devices and
// clients) between the last connect and the end of playing.
#ifndef KOV_HOST_LOAD_REPORT_H
#define KOV_HOST_LOAD_REPORT_H

#include <cstdint>
#include <cstdio>

class KovHostJsonWriter;

struct KovHostLoadFacts {
    int sessions = 0;
    uint64_t residentBeforeLoad = 0;  // bytes
    uint64_t residentLoaded = 0;
    uint64_t residentPlayed = 0;  // when every speaker had finished
    uint64_t peakResident = 0;    // the most resident at any moment of the run
    double playCpuSeconds = 0.0;  // from the last connect to the end of playing
    double playWallSeconds = 0.0;
    double pluginPlaySeconds = 0.0;    // all sessions' play threads
    double pluginRecordSeconds = 0.0;  // all sessions' microphone packets
    // Both over the same span as playCpuSeconds: each session's plug-in
    // seconds at the last connect (base) and at the end of playing (total).
    void AddPluginBase(double play, double record);
    void AddPluginTotal(double play, double record);

    // Host thread, at each moment in this order.
    void BeforeLoad();
    void Loaded();
    void Connected();
    void Played();
    void Ended();

    double CpuPercentPerSession() const;
    // The plug-in's own part of it (KovHostPluginCpu).
    double PluginCpuPercentPerSession() const;

private:
    double m_cpuAtConnect = 0.0;
    int64_t m_usAtConnect = 0;
};

void KovHostPrintLoad(FILE* out, const KovHostLoadFacts& facts);
// Writes the "load" object's value.
void KovHostLoadJson(KovHostJsonWriter* w, const KovHostLoadFacts& facts);

#endif  // KOV_HOST_LOAD_REPORT_H
