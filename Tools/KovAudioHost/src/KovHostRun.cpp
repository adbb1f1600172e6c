#include "KovHostRun.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "AudioSvrCfgInfo.h"
#include "DaxWaveHostControl.h"
#include "KovAudioServerVersion.h"
#include "KovAuidoServerDevice.h"
#include "KovHostDelivery.h"
#include "KovHostFault.h"
#include "KovHostHtmlReport.h"
#include "KovHostLibrary.h"
#include "KovHostLog.h"
#include "KovHostOpusPackets.h"
#include "KovHostPlatform.h"
#include "KovHostPolicy.h"
#include "KovHostReport.h"
#include "KovHostSession.h"
#include "KovHostSource.h"
#include "KovHostTime.h"
#include "KovHostTones.h"
#include "KovHostTrace.h"
#include "KovLogger.h"
#include "KovXml.h"

namespace {

std::atomic<bool> g_interrupted{false};  // set by the SIGINT handler, read by the host thread

extern "C" void OnInterrupt(int)
{
    g_interrupted.store(true);
}

// The running progress line shows once a phase has lasted this long.
constexpr double kProgressAfterSeconds = 3.0;
// Host threads that connect sessions at once.
constexpr size_t kConnectThreads = 16;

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

std::string DefaultPluginPath(const char* argv0)
{
    const std::filesystem::path self(argv0 != nullptr ? argv0 : "");
    const std::filesystem::path dir = self.has_parent_path() ? self.parent_path() : std::filesystem::path(".");
    return (dir / KovHostLibrary::PluginFileName()).string();
}

// The command line as a shell would take it back: arguments with anything
// but plain characters in single quotes.
std::string CommandLine(int argc, const char* const* argv)
{
    std::string line;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i] != nullptr ? argv[i] : "";
        bool plain = !a.empty();
        for (const char c : a) {
            plain =
                plain && (std::isalnum(static_cast<unsigned char>(c)) != 0 || std::strchr("_./=:,+-@%", c) != nullptr);
        }
        if (i > 0) {
            line += ' ';
        }
        if (plain) {
            line += a;
            continue;
        }
        line += '\'';
        for (const char c : a) {
            line += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        line += '\'';
    }
    return line;
}

// Now in UTC, "2026-12-24T04:32:29.123Z". Host thread only (gmtime).
std::string UtcNow()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::tm* tm = std::gmtime(&seconds);
    if (tm == nullptr) {
        return std::string();
    }
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm->tm_year + 1900, tm->tm_mon + 1,
                  tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec, static_cast<int>(ms));
    return text;
}

// True when a file can be created or appended to at path; a file made only
// for the test is removed again.
bool ProbeWritable(const std::string& path, std::string* error)
{
    std::error_code ec;
    const bool existed = std::filesystem::exists(path, ec);
    if (existed && std::filesystem::is_directory(path, ec)) {
        *error = "is a directory";
        return false;
    }
    FILE* f = std::fopen(path.c_str(), "ab");
    if (f == nullptr) {
        *error = std::strerror(errno);
        return false;
    }
    std::fclose(f);
    if (!existed) {
        std::filesystem::remove(path, ec);
    }
    return true;
}

// Removes what an earlier run left in the output folder under the names a
// run writes (sessionN_*.wav, the reports, the log), so that the folder shows
// this run only; nothing else in it is touched.
void ClearOwnFiles(const std::string& outDir)
{
    static const std::regex kOwn(
        "session[0-9]+_(heard|heard_16k|metrics|metrics_16k|recorded)\\.wav|session[0-9]+_heard\\.opus|"
        "report\\.json|report\\.html|kov-audio-host\\.log");
    std::error_code ec;
    std::vector<std::filesystem::path> stale;
    for (const auto& entry : std::filesystem::directory_iterator(outDir, ec)) {
        if (entry.is_regular_file(ec) && std::regex_match(entry.path().filename().string(), kOwn)) {
            stale.push_back(entry.path());
        }
    }
    for (const auto& path : stale) {
        std::filesystem::remove(path, ec);
    }
}

// Writes text to path in full. 0, or -1 with the reason.
int WriteFile(const std::string& path, const std::string& text, std::string* error)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        *error = std::strerror(errno);
        return -1;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const int savedErrno = errno;
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        *error = std::strerror(written ? errno : savedErrno);
        return -1;
    }
    return 0;
}

// A progress line for a phase of many sessions (loading, connecting,
// stopping) and for the playing time; silent for the first few seconds.
// Host thread only.
class Progress {
public:
    Progress() : m_terminal(KovHostStderrIsTerminal()) {}
    ~Progress() { End(); }

    void Begin()
    {
        m_phaseStart = KovHostNowUs();
        m_next = m_phaseStart + static_cast<int64_t>(kProgressAfterSeconds * 1e6);
    }
    // Prints `text` when due (at most once a second).
    template <typename F> void Tick(F&& text)
    {
        const int64_t now = KovHostNowUs();
        if (now < m_next) {
            return;
        }
        m_next = now + 1000000;
        // On a terminal the line rewrites itself, padded over a longer one
        // before it (no escape codes: a Windows console shows them as text).
        const std::string line = text(static_cast<double>(now - m_phaseStart) / 1e6);
        if (m_terminal) {
            std::fprintf(stderr, "\r%-79s", line.c_str());
        } else {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        std::fflush(stderr);
        m_shown = true;
    }
    void End()
    {
        if (m_shown && m_terminal) {
            std::fputc('\n', stderr);
        }
        m_shown = false;
    }

private:
    const bool m_terminal;
    int64_t m_phaseStart = 0;
    int64_t m_next = 0;
    bool m_shown = false;
};

// Everything set up before the sessions, undone in reverse on destruction.
struct RunEnvironment {
    KovHostLogFile log;
    KovHostTrace trace;
    KovHostLibrary library;
    KovHostModuleEntry load = nullptr;
    KovHostModuleEntry unload = nullptr;
    AudioSvrCfgInfo cfg = kAudioSvrCfgDefaults;
    KovHostPolicy policy;
    std::unique_ptr<KovHostSource> playFile;         // --play, decoded once
    std::unique_ptr<KovHostSource> micFile;          // --mic, decoded once in the record format
    std::unique_ptr<KovHostOpusPackets> micPackets;  // --mic-opus, read and checked once
    KovHostFault fault;                              // the test hook, from the environment
    std::vector<std::unique_ptr<KovHostSource>> tones;
    std::vector<std::unique_ptr<KovHostSession>> sessions;
    // Serves the sessions above: created after them, stopped before them.
    std::unique_ptr<KovHostDelivery> delivery;
    std::vector<int> ringIds;  // sessions whose rings may still exist

    ~RunEnvironment()
    {
        delivery.reset();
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

int Fail(int rc, const std::string& message)
{
    std::fprintf(stderr, "kov-audio-host: %s\n", message.c_str());
    return rc;
}

// A folder for files of the run: created if missing, writable, cleared of
// an earlier run's files. 0, or -1 after the reason is printed.
int PrepareFolder(const std::string& dir, const char* option)
{
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::string error;
    if (ec || !std::filesystem::is_directory(dir, ec) ||
        !ProbeWritable(dir + "/.kov-audio-host-" + std::to_string(KovHostProcessId()), &error)) {
        Fail(kKovHostExitUsage, std::string(option) + ": cannot write into the folder " + dir +
                                    (ec              ? ": " + ec.message()
                                     : error.empty() ? std::string()
                                                     : ": " + error));
        return -1;
    }
    ClearOwnFiles(dir);
    return 0;
}

// Everything the command line names is checked before anything runs: the
// policy parses, input files decode, output paths can be written.
int CheckInputs(const KovHostOptions& o, RunEnvironment* env, KovHostRunInfo* info)
{
    std::string error;
    env->policy = KovHostDefaultPolicy();
    if (!o.policyFile.empty() && KovHostLoadPolicyFile(o.policyFile, &env->policy, &error) != 0) {
        return Fail(kKovHostExitUsage, error);
    }
    if (!o.policyFile.empty() && o.deviceMode) {
        env->policy.warnings.push_back("the plug-in reads no policy in device mode; all switches stay on");
    }
    for (const std::string& w : env->policy.warnings) {
        std::fprintf(stderr, "kov-audio-host: policy %s: %s\n", env->policy.source.c_str(), w.c_str());
    }
    info->policy = env->policy.source;
    info->policyInForce = env->policy;
    if (!o.deviceMode) {
        info->rules.playbackOn = env->policy.PlaybackOn();
        info->rules.recordOn = env->policy.RecordOn();
    }

    if (o.deviceMode && o.codec >= 0) {
        env->cfg.playCodec = o.codec;
        env->cfg.recordCodec = o.codec;
    }
    const KovHostAudioFormat play = PlayFormat(env->cfg);
    const KovHostAudioFormat record = RecordFormat(env->cfg);
    if (!KovHostFormatUsable(play) || !KovHostFormatUsable(record)) {
        return Fail(kKovHostExitFailed, "the configured formats cannot be simulated");
    }
    if (!o.playFile.empty()) {
        env->playFile = KovHostSource::File(o.playFile, play.sampleRate, play.channels, &error);
        if (env->playFile == nullptr) {
            return Fail(kKovHostExitUsage, "--play: " + error);
        }
    }
    if (!o.micFile.empty()) {
        env->micFile = KovHostSource::File(o.micFile, record.sampleRate, record.channels, &error);
        if (env->micFile == nullptr) {
            return Fail(kKovHostExitUsage, "--mic: " + error);
        }
    }

    if (!o.micOpusFile.empty()) {
        env->micPackets = KovHostOpusPackets::Read(o.micOpusFile, record, &error);
        if (env->micPackets == nullptr) {
            return Fail(kKovHostExitUsage, "--mic-opus: " + error);
        }
    }
    if (KovHostParseFault(std::getenv(kKovHostFaultEnv), &env->fault, &error) != 0) {
        return Fail(kKovHostExitUsage, std::string(kKovHostFaultEnv) + ": " + error);
    }
    if (!o.saveOpusDir.empty() && PrepareFolder(o.saveOpusDir, "--save-opus") != 0) {
        return kKovHostExitUsage;
    }

    std::error_code ec;
    std::filesystem::create_directories(o.outDir, ec);
    if (ec || !std::filesystem::is_directory(o.outDir, ec)) {
        return Fail(kKovHostExitUsage,
                    "cannot create the output folder " + o.outDir + (ec ? ": " + ec.message() : std::string()));
    }
    const std::string probe = o.outDir + "/.kov-audio-host-" + std::to_string(KovHostProcessId());
    if (!ProbeWritable(probe, &error)) {
        return Fail(kKovHostExitUsage, "cannot write into the output folder " + o.outDir + ": " + error);
    }
    ClearOwnFiles(o.outDir);
    if (!ProbeWritable(info->reportPath, &error)) {
        return Fail(kKovHostExitUsage, "cannot write the report " + info->reportPath + ": " + error);
    }
    if (!ProbeWritable(info->htmlPath, &error)) {
        return Fail(kKovHostExitUsage, "cannot write the report " + info->htmlPath + ": " + error);
    }
    KovLoggerSetMaxLevel(o.logLevel);
    if (o.logFile != "-") {
        const std::string path = o.logFile.empty() ? o.outDir + "/kov-audio-host.log" : o.logFile;
        if (env->log.Open(path) != 0) {
            return Fail(kKovHostExitUsage, "cannot write the log file " + path + ": " + std::strerror(errno));
        }
    }
    if (!o.traceFile.empty() && env->trace.Open(o.traceFile) != 0) {
        return Fail(kKovHostExitUsage, "cannot write the trace file " + o.traceFile + ": " + std::strerror(errno));
    }
    return 0;
}

int LoadPlugin(const KovHostOptions& o, const char* argv0, RunEnvironment* env, KovHostRunInfo* info)
{
    // A namespace of our own: another run or a test never meets our rings.
    info->waveNamespace = "kovhost_" + std::to_string(KovHostProcessId());
    DaxWaveSetNamespace(info->waveNamespace.c_str());
    KovPolicyPublish(env->policy.text.c_str());
    KovAuidoServerDeviceSetDriverMode(o.deviceMode ? 1 : 0);
    KovAuidoServerDeviceSetCfg(&env->cfg);

    info->pluginRequested = o.pluginPath.empty() ? DefaultPluginPath(argv0) : o.pluginPath;
    info->pluginPath = info->pluginRequested;
    std::string error;
    if (env->library.Open(info->pluginRequested, &error) != 0) {
        return Fail(kKovHostExitFailed, "cannot load the plug-in " + info->pluginRequested + ": " + error);
    }
    env->load = reinterpret_cast<KovHostModuleEntry>(env->library.Symbol("KovAudioServerModuleLoad", &error));
    env->unload = reinterpret_cast<KovHostModuleEntry>(env->library.Symbol("KovAudioServerModuleUnload", &error));
    if (env->load == nullptr || env->unload == nullptr) {
        return Fail(kKovHostExitFailed, "the plug-in lacks its exports: " + error);
    }
    const std::string loaded = env->library.LoadedPath(reinterpret_cast<const void*>(env->load));
    if (!loaded.empty()) {
        info->pluginPath = loaded;
    }
    return 0;
}

void CreateSessions(const KovHostOptions& o, RunEnvironment* env, KovHostRunInfo* info)
{
    const KovHostAudioFormat play = PlayFormat(env->cfg);
    const KovHostAudioFormat record = RecordFormat(env->cfg);
    info->playSource = o.playFile.empty() ? KovHostSpeakerTonesText() : o.playFile;
    info->micSource = !o.micOpusFile.empty() ? o.micOpusFile : o.micFile.empty() ? KovHostMicTonesText() : o.micFile;
    for (int i = 0; i < o.sessions; ++i) {
        KovHostSessionSettings s;
        s.sessionId = i + 1;
        s.outPrefix = o.outDir + "/session" + std::to_string(s.sessionId);
        s.writeWav = o.writeWav;
        s.playbackOn = info->rules.playbackOn;
        s.play = play;
        s.record = record;
        s.deviceMode = o.deviceMode;
        s.metricsRoute = o.metricsRoute;
        s.seconds = o.seconds;
        s.micFile = o.micFile;
        s.mic = env->micFile.get();
        s.micPackets = env->micPackets.get();
        s.fault = env->fault;
        if (!o.saveOpusDir.empty()) {
            s.heardOpus = o.saveOpusDir + "/session" + std::to_string(s.sessionId) + "_heard.opus";
        }
        s.micToneHz = KovHostMicTones(i).leftHz;
        s.trace = env->trace.IsOpen() ? &env->trace : nullptr;
        if (env->playFile == nullptr) {
            const KovHostTonePair tones = KovHostSpeakerTones(i);
            env->tones.push_back(
                KovHostSource::Tone(play.sampleRate, play.channels, tones.leftHz, tones.rightHz, kKovHostTonePeak));
            s.speaker = env->tones.back().get();
        } else {
            s.speaker = env->playFile.get();
        }
        env->sessions.emplace_back(new KovHostSession(s));
        env->ringIds.push_back(s.sessionId);
    }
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

std::string PlayProgress(const RunEnvironment& env, double elapsed, double total)
{
    uint64_t play = 0;
    uint64_t mic = 0;
    for (const auto& s : env.sessions) {
        play += s->AudioPackets();
        mic += s->MicPackets();
    }
    char text[160];
    std::snprintf(text, sizeof text, "  %5.1f / %.1f s  %zu session(s)  playback packets %llu  microphone packets %llu",
                  elapsed, total, env.sessions.size(), static_cast<unsigned long long>(play),
                  static_cast<unsigned long long>(mic));
    return text;
}

std::string CountProgress(const char* what, size_t done, size_t total)
{
    char text[96];
    std::snprintf(text, sizeof text, "  %s: %zu of %zu session(s)", what, done, total);
    return text;
}

// Connects every session. A connect waits for the plug-in's threads of that
// session, so a few host threads connect sessions side by side (as a host
// delivers the connects of different sessions on its own threads): with
// hundreds of sessions the first would otherwise play long before the last.
void ConnectAll(RunEnvironment* env, Progress* progress)
{
    const size_t total = env->sessions.size();
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    std::vector<int> failed(total, 0);  // each slot written by one connecting thread, read after the joins
    auto work = [&] {
        for (size_t i = next.fetch_add(1); i < total; i = next.fetch_add(1)) {
            failed[i] = env->sessions[i]->Connect() != 0 ? 1 : 0;
            done.fetch_add(1);
        }
    };
    std::vector<std::thread> threads;
    const size_t wanted = std::min<size_t>(kConnectThreads, total);
    for (size_t t = 1; t < wanted; ++t) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer helpers; this thread connects the rest
        }
    }
    progress->Begin();
    work();
    while (done.load() < total) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        progress->Tick([&](double) { return CountProgress("connecting", done.load(), total); });
    }
    progress->End();
    for (auto& t : threads) {
        t.join();
    }
    for (size_t i = 0; i < total; ++i) {
        if (failed[i] != 0) {
            std::fprintf(stderr, "kov-audio-host: connect of session %d failed\n", env->sessions[i]->SessionId());
        }
    }
}

// Waits while the speakers play.
void RunFor(const KovHostOptions& o, const RunEnvironment& env, Progress* progress)
{
    progress->Begin();
    while (!g_interrupted.load() && !AllSpeakersDone(env)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        progress->Tick([&](double elapsed) { return PlayProgress(env, elapsed, o.seconds); });
    }
    progress->End();
}

// Ends every loaded session in parallel (each unload waits up to a second for
// the plug-in's command thread), removes its rings right after its unload
// and, when the run ran, measures it there (the SNR searches are the costly
// part of a large run). results: one slot per loaded session, each written
// by its ender only.
void EndSessions(RunEnvironment* env, size_t loaded, bool ran, std::vector<KovHostSessionResult>* results,
                 Progress* progress)
{
    results->assign(ran ? loaded : 0, KovHostSessionResult());
    std::atomic<size_t> ended{0};
    std::vector<std::thread> enders;
    enders.reserve(loaded);
    for (size_t i = 0; i < loaded; ++i) {
        KovHostSession* s = env->sessions[i].get();
        KovHostModuleEntry unload = env->unload;
        KovHostSessionResult* slot = ran ? &(*results)[i] : nullptr;
        auto end = [s, unload, slot, &ended] {
            if (slot != nullptr) {
                s->Finish(g_interrupted.load());
            }
            s->Unload(unload);
            DaxWaveRemove(s->SessionId());
            if (slot != nullptr) {
                *slot = s->Result();
            }
            ended.fetch_add(1);
        };
        try {
            enders.emplace_back(end);
        } catch (const std::system_error&) {
            end();  // no thread left: end it here
        }
    }
    progress->Begin();
    while (ended.load() < loaded) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        progress->Tick([&](double) { return CountProgress("stopping and measuring", ended.load(), loaded); });
    }
    progress->End();
    for (auto& t : enders) {
        t.join();
    }
    env->ringIds.erase(env->ringIds.begin(), env->ringIds.begin() + static_cast<std::ptrdiff_t>(loaded));
}

}  // namespace

int KovHostRun(const KovHostOptions& o, int argc, const char* const* argv)
{
    const int64_t startUs = KovHostNowUs();
    const double cpuStart = KovHostCpuSeconds();
    KovHostRunInfo info;
    info.version = KOV_AUDIO_SERVER_VERSION;
    info.startedAt = UtcNow();
    info.commandLine = CommandLine(argc, argv);
    info.mode = o.deviceMode ? "device" : "ring";
    info.metricsRoute = KovHostMetricsRouteName(o.metricsRoute);
    info.sessions = o.sessions;
    info.seconds = o.seconds;
    info.codec = o.codec;
    info.outDir = o.outDir;
    info.writeWav = o.writeWav;
    info.reportPath = o.reportFile.empty() ? o.outDir + "/report.json" : o.reportFile;
    info.htmlPath = KovHostHtmlReportPath(info.reportPath);

    RunEnvironment env;
    int rc = CheckInputs(o, &env, &info);
    if (rc != 0) {
        return rc;
    }
    rc = LoadPlugin(o, argc > 0 ? argv[0] : nullptr, &env, &info);
    if (rc != 0) {
        return rc;
    }
    CreateSessions(o, &env, &info);
    std::vector<KovHostSession*> served;
    for (const auto& s : env.sessions) {
        served.push_back(s.get());
    }
    env.delivery.reset(new KovHostDelivery(served));
    if (env.delivery->Start() != 0) {
        return Fail(kKovHostExitFailed, "cannot start the simulator's delivery threads");
    }

    Progress progress;
    size_t loaded = 0;
    info.load.sessions = o.sessions;
    info.load.BeforeLoad();
    progress.Begin();
    for (; loaded < env.sessions.size(); ++loaded) {
        const int loadRc = env.sessions[loaded]->Load(env.load);
        if (loadRc != 0) {
            rc = Fail(kKovHostExitFailed,
                      "load of session " + std::to_string(loaded + 1) + " returned " + std::to_string(loadRc));
            break;
        }
        progress.Tick([&](double) { return CountProgress("loading", loaded + 1, env.sessions.size()); });
    }
    progress.End();
    info.load.Loaded();
    if (rc == 0) {
        std::signal(SIGINT, OnInterrupt);
        ConnectAll(&env, &progress);
        info.load.Connected();
        for (const auto& s : env.sessions) {
            info.load.AddPluginBase(s->PluginCpu().PlaySeconds(), s->PluginCpu().RecordSeconds());
        }
        RunFor(o, env, &progress);
        for (const auto& s : env.sessions) {
            info.load.AddPluginTotal(s->PluginCpu().PlaySeconds(), s->PluginCpu().RecordSeconds());
        }
        info.load.Played();
    }
    std::vector<KovHostSessionResult> results;
    EndSessions(&env, loaded, rc == 0, &results, &progress);
    env.delivery->Stop();  // each session delivers its rest itself from here on
    std::signal(SIGINT, SIG_DFL);
    if (rc != 0) {
        return rc;
    }

    bool allOk = true;
    for (auto& r : results) {
        KovHostJudge(&r, info.rules);
        allOk = allOk && r.ok;
    }
    if (env.trace.IsOpen() && env.trace.Close() != 0) {
        info.runErrors.push_back("the trace " + o.traceFile +
                                 " is incomplete: " + std::to_string(env.trace.WriteErrors()) + " write(s) failed");
    }
    if (env.log.Close() != 0) {
        info.runErrors.push_back("the plug-in's log is incomplete: writes failed");
    }
    info.interrupted = g_interrupted.load();
    info.wallSeconds = static_cast<double>(KovHostNowUs() - startUs) / 1e6;
    info.cpuSeconds = KovHostCpuSeconds() - cpuStart;
    info.load.Ended();
    KovHostPrintReport(stdout, info, results);

    std::string error;
    std::vector<std::string> written;
    if (WriteFile(info.reportPath, KovHostReportJson(info, results), &error) != 0) {
        info.runErrors.push_back("cannot write the report " + info.reportPath + ": " + error);
    } else {
        written.push_back(info.reportPath);
    }
    if (WriteFile(info.htmlPath, KovHostHtmlReport(info, results), &error) != 0) {
        info.runErrors.push_back("cannot write the report " + info.htmlPath + ": " + error);
    } else {
        written.push_back(info.htmlPath);
    }
    if (o.writeWav) {
        std::fprintf(stdout, "       WAV files in %s\n", o.outDir.c_str());
    }
    if (!o.saveOpusDir.empty()) {
        std::fprintf(stdout, "       Ogg Opus files in %s\n", o.saveOpusDir.c_str());
    }
    for (const std::string& path : written) {
        std::fprintf(stdout, "       report in %s\n", path.c_str());
    }
    std::fflush(stdout);
    for (const std::string& e : info.runErrors) {
        std::fprintf(stderr, "kov-audio-host: %s\n", e.c_str());
    }
    if (!allOk) {
        std::fprintf(stderr, "kov-audio-host: not every session is ok (see the table above)\n");
    }
    return allOk && info.runErrors.empty() ? kKovHostExitOk : kKovHostExitFailed;
}
