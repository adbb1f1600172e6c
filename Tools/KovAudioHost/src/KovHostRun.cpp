#include "KovHostRun.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AudioSvrCfgInfo.h"
#include "DaxWaveMapping.h"
#include "KovAuidoServerDevice.h"
#include "KovHostLibrary.h"
#include "KovHostLog.h"
#include "KovHostPlatform.h"
#include "KovHostReport.h"
#include "KovHostSession.h"
#include "KovHostSource.h"
#include "KovHostTime.h"
#include "KovHostTrace.h"
#include "KovLogger.h"
#include "KovXml.h"

namespace {

std::atomic<bool> g_interrupted{false};

extern "C" void OnInterrupt(int)
{
    g_interrupted.store(true);
}

const char kDefaultPolicy[] =
    "<Policy><AudioEnable>1</AudioEnable><AudioPlayEnable>1</AudioPlayEnable>"
    "<AudioRecordEnable>1</AudioRecordEnable></Policy>";

// Progress shows once a run has lasted this long.
constexpr double kProgressAfterSeconds = 3.0;

KovHostAudioFormat PlayFormat(const AudioSvrCfgInfo& c)
{
    KovHostAudioFormat f;
    f.codec = c.playCodec;
    f.sampleFmt = c.playFormat;
    f.channels = c.playChannels;
    f.sampleRate = c.playSamples;
    f.sampleNum = c.playSamTimes * c.playSamples / 1000;
    return f;
}

KovHostAudioFormat RecordFormat(const AudioSvrCfgInfo& c)
{
    KovHostAudioFormat f;
    f.codec = c.recordCodec;
    f.sampleFmt = c.recordFormat;
    f.channels = c.recordChannels;
    f.sampleRate = c.recordSamples;
    f.sampleNum = c.recordSamTimes * c.recordSamples / 1000;
    return f;
}

bool ReadText(const std::string& path, std::string* text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream s;
    s << in.rdbuf();
    *text = s.str();
    return true;
}

std::string DefaultPluginPath(const char* argv0)
{
    const std::filesystem::path self(argv0 != nullptr ? argv0 : "");
    const std::filesystem::path dir = self.has_parent_path() ? self.parent_path() : std::filesystem::path(".");
    return (dir / KovHostLibrary::PluginFileName()).string();
}

// Everything set up before the sessions, undone in reverse on destruction.
struct RunEnvironment {
    KovHostLogFile log;
    KovHostTrace trace;
    KovHostLibrary library;
    KovHostModuleEntry load = nullptr;
    KovHostModuleEntry unload = nullptr;
    AudioSvrCfgInfo cfg = kAudioSvrCfgDefaults;
    std::vector<std::unique_ptr<KovHostSource>> sources;
    std::vector<std::unique_ptr<KovHostSession>> sessions;
    std::vector<int> ringIds;  // sessions whose rings to remove

    ~RunEnvironment()
    {
        sessions.clear();
        for (const int id : ringIds) {
            DaxWaveRemove(id);
        }
        KovPolicyPublish(nullptr);
        trace.Close();
        log.Close();
        library.Close();
    }
};

int Fail(const std::string& message)
{
    std::fprintf(stderr, "kov-audio-host: %s\n", message.c_str());
    return 1;
}

int SetUp(const KovHostOptions& o, const char* argv0, RunEnvironment* env, KovHostRunInfo* info)
{
    std::error_code ec;
    std::filesystem::create_directories(o.outDir, ec);
    if (ec) {
        return Fail("cannot create " + o.outDir + ": " + ec.message());
    }
    KovLoggerSetMaxLevel(o.logLevel);
    if (o.logFile != "-") {
        const std::string path = o.logFile.empty() ? o.outDir + "/kov-audio-host.log" : o.logFile;
        if (env->log.Open(path) != 0) {
            return Fail("cannot write the log file " + path);
        }
    }
    if (!o.traceFile.empty() && env->trace.Open(o.traceFile) != 0) {
        return Fail("cannot write the trace file " + o.traceFile);
    }
    // A namespace of our own: another run or a test never meets our rings.
    const std::string ns = "kovhost_" + std::to_string(KovHostProcessId());
    DaxWaveSetNamespace(ns.c_str());

    std::string policy = kDefaultPolicy;
    info->policy = "built-in (all switches on)";
    if (!o.policyFile.empty()) {
        if (!ReadText(o.policyFile, &policy)) {
            return Fail("cannot read the policy file " + o.policyFile);
        }
        info->policy = o.policyFile;
    }
    KovPolicyPublish(policy.c_str());

    KovAuidoServerDeviceSetDriverMode(o.deviceMode ? 1 : 0);
    if (o.deviceMode && o.codec >= 0) {
        env->cfg.playCodec = o.codec;
        env->cfg.recordCodec = o.codec;
    }
    KovAuidoServerDeviceSetCfg(&env->cfg);

    info->pluginPath = o.pluginPath.empty() ? DefaultPluginPath(argv0) : o.pluginPath;
    std::string error;
    if (env->library.Open(info->pluginPath, &error) != 0) {
        return Fail("cannot load the plug-in " + info->pluginPath + ": " + error);
    }
    env->load = reinterpret_cast<KovHostModuleEntry>(env->library.Symbol("KovAudioServerModuleLoad", &error));
    env->unload = reinterpret_cast<KovHostModuleEntry>(env->library.Symbol("KovAudioServerModuleUnload", &error));
    if (env->load == nullptr || env->unload == nullptr) {
        return Fail("the plug-in lacks its exports: " + error);
    }
    return 0;
}

int CreateSessions(const KovHostOptions& o, RunEnvironment* env, KovHostRunInfo* info)
{
    const KovHostAudioFormat play = PlayFormat(env->cfg);
    const KovHostAudioFormat record = RecordFormat(env->cfg);
    if (!KovHostFormatUsable(play) || !KovHostFormatUsable(record)) {
        return Fail("the configured formats cannot be simulated");
    }
    const KovHostSource* shared = nullptr;
    if (!o.playFile.empty()) {
        std::string error;
        env->sources.push_back(KovHostSource::File(o.playFile, play.sampleRate, play.channels, &error));
        if (env->sources.back() == nullptr) {
            return Fail(error);
        }
        shared = env->sources.back().get();
        info->playSource = o.playFile;
    } else {
        info->playSource = "a tone per session (440 Hz + 40 Hz per session, right channel x1.5)";
    }
    info->micSource = o.micFile.empty() ? "a tone per session (660 Hz + 40 Hz per session, right channel x1.5)"
                                        : o.micFile;
    for (int i = 0; i < o.sessions; ++i) {
        KovHostSessionSettings s;
        s.sessionId = i + 1;
        s.outPrefix = o.outDir + "/session" + std::to_string(s.sessionId);
        s.play = play;
        s.record = record;
        s.deviceMode = o.deviceMode;
        s.metricsRoute = o.metricsRoute;
        s.seconds = o.seconds;
        s.micFile = o.micFile;
        s.micToneHz = 660.0 + 40.0 * i;
        s.trace = env->trace.IsOpen() ? &env->trace : nullptr;
        if (shared == nullptr) {
            const double hz = 440.0 + 40.0 * i;
            env->sources.push_back(KovHostSource::Tone(play.sampleRate, play.channels, hz, hz * 1.5, 0.3));
            s.speaker = env->sources.back().get();
        } else {
            s.speaker = shared;
        }
        env->sessions.emplace_back(new KovHostSession(s));
        env->ringIds.push_back(s.sessionId);
    }
    return 0;
}

bool AllSpeakersDone(const RunEnvironment& env)
{
    for (const auto& s : env.sessions) {
        if (!s->SpeakerDone()) {
            return false;
        }
    }
    return true;
}

void ShowProgress(const RunEnvironment& env, double elapsed, double total, bool terminal)
{
    uint64_t play = 0;
    uint64_t mic = 0;
    for (const auto& s : env.sessions) {
        play += s->AudioPackets();
        mic += s->MicPackets();
    }
    std::fprintf(stderr, "%s  %5.1f / %.1f s  %zu session(s)  playback packets %llu  microphone packets %llu%s",
                 terminal ? "\r" : "", elapsed, total, env.sessions.size(), static_cast<unsigned long long>(play),
                 static_cast<unsigned long long>(mic), terminal ? "" : "\n");
    std::fflush(stderr);
}

// Waits while the speakers play, with a progress line once the run is long.
void RunFor(const KovHostOptions& o, const RunEnvironment& env)
{
    const int64_t start = KovHostNowUs();
    const bool terminal = KovHostStderrIsTerminal();
    int64_t nextProgress = start + static_cast<int64_t>(kProgressAfterSeconds * 1e6);
    bool shown = false;
    while (!g_interrupted.load() && !AllSpeakersDone(env)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int64_t now = KovHostNowUs();
        if (now >= nextProgress) {
            ShowProgress(env, static_cast<double>(now - start) / 1e6, o.seconds, terminal);
            nextProgress += 1000000;
            shown = true;
        }
    }
    if (shown && terminal) {
        std::fputc('\n', stderr);
    }
}

}  // namespace

int KovHostRun(const KovHostOptions& o, const char* argv0)
{
    const int64_t startUs = KovHostNowUs();
    const double cpuStart = KovHostCpuSeconds();
    KovHostRunInfo info;
    info.mode = o.deviceMode ? "device" : "ring";
    info.metricsRoute = KovHostMetricsRouteName(o.metricsRoute);
    info.sessions = o.sessions;
    info.seconds = o.seconds;
    info.codec = o.codec;
    info.outDir = o.outDir;
    info.reportPath = o.reportFile.empty() ? o.outDir + "/report.json" : o.reportFile;

    RunEnvironment env;
    if (SetUp(o, argv0, &env, &info) != 0 || CreateSessions(o, &env, &info) != 0) {
        return 1;
    }
    int rc = 0;
    size_t loaded = 0;
    info.load.sessions = o.sessions;
    info.load.BeforeLoad();
    for (; loaded < env.sessions.size(); ++loaded) {
        const int loadRc = env.sessions[loaded]->Load(env.load);
        if (loadRc != 0) {
            rc = Fail("load of session " + std::to_string(loaded + 1) + " returned " + std::to_string(loadRc));
            break;
        }
    }
    info.load.Loaded();
    if (rc == 0) {
        std::signal(SIGINT, OnInterrupt);
        for (auto& s : env.sessions) {
            if (s->Connect() != 0) {
                std::fprintf(stderr, "kov-audio-host: connect of session %d failed\n", s->SessionId());
            }
        }
        info.load.Connected();
        RunFor(o, env);
        info.load.Played();
        for (const auto& s : env.sessions) {
            info.load.pluginPlaySeconds += s->PluginCpu().PlaySeconds();
            info.load.pluginRecordSeconds += s->PluginCpu().RecordSeconds();
        }
    }
    // Sessions end in parallel: each unload waits up to a second for the
    // plug-in's command thread.
    std::vector<std::thread> enders;
    for (size_t i = 0; i < loaded; ++i) {
        KovHostSession* s = env.sessions[i].get();
        KovHostModuleEntry unload = env.unload;
        const bool run = rc == 0;
        enders.emplace_back([s, unload, run] {
            if (run) {
                s->Finish(g_interrupted.load());
            }
            s->Unload(unload);
        });
    }
    for (auto& t : enders) {
        t.join();
    }
    std::signal(SIGINT, SIG_DFL);
    if (rc != 0) {
        return rc;
    }
    std::vector<KovHostSessionResult> results;
    for (auto& s : env.sessions) {
        results.push_back(s->Result());
        KovHostJudge(&results.back(), o.metricsRoute != KovHostMetricsRoute::Alternate);
    }
    info.interrupted = g_interrupted.load();
    info.wallSeconds = static_cast<double>(KovHostNowUs() - startUs) / 1e6;
    info.cpuSeconds = KovHostCpuSeconds() - cpuStart;
    info.load.Ended();
    KovHostPrintReport(stdout, info, results);
    std::ofstream report(info.reportPath);
    report << KovHostReportJson(info, results);
    if (!report) {
        return Fail("cannot write the report " + info.reportPath);
    }
    return 0;
}
