#include "KovHostRun.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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
#include "KovHostFiles.h"
#include "KovHostHtmlReport.h"
#include "KovHostInterrupt.h"
#include "KovHostLibrary.h"
#include "KovHostLog.h"
#include "KovHostOpusPackets.h"
#include "KovHostPlatform.h"
#include "KovHostPolicy.h"
#include "KovHostProgress.h"
#include "KovHostQuote.h"
#include "KovHostReport.h"
#include "KovHostSession.h"
#include "KovHostSource.h"
#include "KovHostTelemetry.h"
#include "KovHostTime.h"
#include "KovHostTones.h"
#include "KovHostTrace.h"
#include "KovLogger.h"
#include "KovXml.h"

namespace {

bool Interrupted()
{
    return KovHostInterruptSignal() != 0;
}

// The run's signal handlers, from its start to its return.
struct SignalScope {
    SignalScope() { KovHostCatchSignals(); }
    ~SignalScope() { KovHostRestoreSignals(); }
    SignalScope(const SignalScope&) = delete;
    SignalScope& operator=(const SignalScope&) = delete;
};

// Host threads that connect sessions at once.
constexpr size_t kConnectThreads = 16;

// One direction's format from its fields of the configuration record, with
// the plug-in's count of samples per packet.
KovHostAudioFormat FormatOf(int32_t codec, int32_t sampleFmt, int32_t channels, int32_t rate, int32_t durationMs)
{
    KovHostAudioFormat f;
    f.codec = codec;
    f.sampleFmt = sampleFmt;
    f.channels = channels;
    f.sampleRate = rate;
    f.sampleNum = KovAudioSvrSamplesPerPacket(durationMs, rate);
    return f;
}

KovHostAudioFormat PlayFormat(const AudioSvrCfgInfo& c)
{
    return FormatOf(c.playCodec, c.playFormat, c.playChannels, c.playSamples, c.playSamTimes);
}

KovHostAudioFormat RecordFormat(const AudioSvrCfgInfo& c)
{
    return FormatOf(c.recordCodec, c.recordFormat, c.recordChannels, c.recordSamples, c.recordSamTimes);
}

// The plug-in found from this executable's own location, never from the
// current folder or argv[0]: beside the executable (the build folder), then
// where the install tree puts it (KOV_HOST_PLUGIN_FROM_BIN, relative to the
// installed executable's folder). 0, or -1 with the places looked at.
int DefaultPluginPath(std::string* path, std::string* error)
{
    const std::string exe = KovHostExecutablePath();
    if (exe.empty()) {
        *error = "cannot tell where this executable is; give --plugin";
        return -1;
    }
    const std::filesystem::path dir = std::filesystem::path(exe).parent_path();
    const std::filesystem::path name = KovHostLibrary::PluginFileName();
    const std::filesystem::path places[] = {dir / name, (dir / KOV_HOST_PLUGIN_FROM_BIN / name).lexically_normal()};
    std::string looked;
    for (const auto& place : places) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(place, ec)) {
            *path = place.string();
            return 0;
        }
        if (looked.find(place.string()) == std::string::npos) {
            looked += (looked.empty() ? "" : " or ") + place.string();
        }
    }
    *error = "no plug-in at " + looked + "; give --plugin";
    return -1;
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

// Everything set up before the sessions, undone in reverse on destruction.
struct RunEnvironment {
    std::unique_ptr<KovHostTelemetry> telemetry;  // read by the log's sink: outlives it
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

// The plug-in: found (or taken from --plugin), loaded and its two exports
// looked up; then the banner naming the file loaded, the run's first line.
int OpenPlugin(const KovHostOptions& o, RunEnvironment* env, KovHostRunInfo* info)
{
    std::string error;
    info->pluginRequested = o.pluginPath;
    if (o.pluginPath.empty() && DefaultPluginPath(&info->pluginRequested, &error) != 0) {
        return Fail(kKovHostExitFailed, "cannot find the plug-in: " + error);
    }
    info->pluginPath = info->pluginRequested;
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
    std::fprintf(stdout, "kov-audio-host %s: plug-in %s\n", info->version.c_str(), info->pluginPath.c_str());
    std::fflush(stdout);
    return 0;
}

// The policy parses and the sound files decode (what decoding cut or clipped
// is warned about).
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
    std::vector<std::string> warnings;
    if (!o.playFile.empty()) {
        env->playFile = KovHostSource::File(o.playFile, play.sampleRate, play.channels, &error, &warnings);
        if (env->playFile == nullptr) {
            return Fail(kKovHostExitUsage, "--play: " + error);
        }
    }
    if (!o.micFile.empty()) {
        env->micFile = KovHostSource::File(o.micFile, record.sampleRate, record.channels, &error, &warnings);
        if (env->micFile == nullptr) {
            return Fail(kKovHostExitUsage, "--mic: " + error);
        }
    }
    for (const std::string& w : warnings) {
        std::fprintf(stderr, "kov-audio-host: warning: %s\n", w.c_str());
        info->inputWarnings.push_back(w);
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
    return 0;
}

// A folder for files of the run (--save-opus): made if missing and writable.
// 0, or -1 after the reason is printed.
int CheckFolder(const std::string& dir, const char* option)
{
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::string error;
    if (ec || !std::filesystem::is_directory(dir, ec) ||
        !KovHostProbeWritable(dir + "/.kov-audio-host-" + std::to_string(KovHostProcessId()), &error)) {
        Fail(kKovHostExitUsage, std::string(option) + ": cannot write into the folder " + dir +
                                    (ec              ? ": " + ec.message()
                                     : error.empty() ? std::string()
                                                     : ": " + error));
        return -1;
    }
    return 0;
}

// Every output path can be written, before anything of an earlier run is
// removed: the output folder (made if missing), the reports, the log, the
// trace, the folder of the Ogg Opus files.
int CheckOutputs(const KovHostOptions& o, KovHostRunInfo* info)
{
    std::string error;
    if (!o.saveOpusDir.empty() && CheckFolder(o.saveOpusDir, "--save-opus") != 0) {
        return kKovHostExitUsage;
    }
    std::error_code ec;
    std::filesystem::create_directories(o.outDir, ec);
    if (ec || !std::filesystem::is_directory(o.outDir, ec)) {
        return Fail(kKovHostExitUsage,
                    "cannot create the output folder " + o.outDir + (ec ? ": " + ec.message() : std::string()));
    }
    const std::string probe = o.outDir + "/.kov-audio-host-" + std::to_string(KovHostProcessId());
    if (!KovHostProbeWritable(probe, &error)) {
        return Fail(kKovHostExitUsage, "cannot write into the output folder " + o.outDir + ": " + error);
    }
    for (const std::string* path : {&info->reportPath, &info->htmlPath}) {
        if (!KovHostProbeReportPath(*path, &error)) {
            return Fail(kKovHostExitUsage, "cannot write the report " + *path + ": " + error);
        }
    }
    if (o.logFile != "-" && !KovHostProbeWritable(info->logPath, &error)) {
        return Fail(kKovHostExitUsage, "cannot write the log file " + info->logPath + ": " + error);
    }
    if (!o.traceFile.empty() && !KovHostProbeWritable(o.traceFile, &error)) {
        return Fail(kKovHostExitUsage, "cannot write the trace file " + o.traceFile + ": " + error);
    }
    std::vector<std::pair<std::string, std::string>> outputs = {{"--report", info->reportPath},
                                                                {"the HTML report", info->htmlPath}};
    if (o.logFile != "-") {
        outputs.emplace_back("--log-file", info->logPath);
    }
    if (!o.traceFile.empty()) {
        outputs.emplace_back("--trace", o.traceFile);
    }
    for (size_t i = 0; i < outputs.size(); ++i) {
        for (size_t j = i + 1; j < outputs.size(); ++j) {
            if (KovHostSamePath(outputs[i].second, outputs[j].second)) {
                return Fail(kKovHostExitUsage,
                            outputs[i].first + " and " + outputs[j].first + " name one file, " + outputs[i].second);
            }
        }
    }
    return 0;
}

// After ClearOwnFiles: the log and the trace, checked by CheckOutputs.
int OpenOutputs(const KovHostOptions& o, RunEnvironment* env, const KovHostRunInfo& info)
{
    KovLoggerSetMaxLevel(o.logLevel);
    env->telemetry.reset(new KovHostTelemetry(o.sessions));
    if (o.logFile != "-" && env->log.Open(info.logPath, env->telemetry.get()) != 0) {
        return Fail(kKovHostExitUsage, "cannot write the log file " + info.logPath + ": " + std::strerror(errno));
    }
    if (!o.traceFile.empty() && env->trace.Open(o.traceFile) != 0) {
        return Fail(kKovHostExitUsage, "cannot write the trace file " + o.traceFile + ": " + std::strerror(errno));
    }
    return 0;
}

// The plug-in's telemetry interval, read at each connect: the environment's
// when set; otherwise a tenth of the run, from 1 s to the plug-in's 60 s, so
// that a report has a few lines of every session. Before any thread starts.
int TelemetryInterval(const KovHostOptions& o)
{
    const char* set = std::getenv("KOV_AUDIO_TELEMETRY_MS");
    if (set != nullptr && *set != '\0') {
        return std::atoi(set);
    }
    const int ms = static_cast<int>(std::min(60000.0, std::max(1000.0, o.seconds * 100.0)));
    KovHostSetEnv("KOV_AUDIO_TELEMETRY_MS", std::to_string(ms).c_str());
    return ms;
}

// What the platform libraries need before the first session loads.
void ConfigurePlatform(const KovHostOptions& o, RunEnvironment* env, KovHostRunInfo* info)
{
    // A namespace of our own: another run or a test never meets our rings.
    info->waveNamespace = "kovhost_" + std::to_string(KovHostProcessId());
    info->telemetryIntervalMs = TelemetryInterval(o);
    DaxWaveSetNamespace(info->waveNamespace.c_str());
    KovPolicyPublish(env->policy.text.c_str());
    KovAuidoServerDeviceSetDriverMode(o.deviceMode ? 1 : 0);
    KovAuidoServerDeviceSetCfg(&env->cfg);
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
        s.seconds = o.fallKeep >= 0 && i >= o.fallKeep ? o.fallSeconds : o.seconds;
        s.comparePlayback = i % o.checkEvery == 0;
        if (o.spreadStart) {
            s.speakerPhaseUs = static_cast<int64_t>(i) * play.sampleNum * 1000000 / play.sampleRate / o.sessions;
        }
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

// Waits until session i of total is due to connect, when the connects are
// spread over `over` seconds; an interrupt ends the wait.
void WaitForConnectTime(std::chrono::steady_clock::time_point start, double over, size_t i, size_t total)
{
    const auto due =
        start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(over * static_cast<double>(i) / static_cast<double>(total)));
    while (!Interrupted() && std::chrono::steady_clock::now() < due) {
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(20), due - std::chrono::steady_clock::now()));
    }
}

// Connects every session. A connect waits for the plug-in's threads of that
// session, so a few host threads connect sessions side by side (as a host
// delivers the connects of different sessions on its own threads): with
// hundreds of sessions the first would otherwise play long before the last.
// With `over` > 0, session i connects i/total of `over` seconds after the first.
void ConnectAll(RunEnvironment* env, size_t total, double over, KovHostProgress* progress)
{
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    std::vector<int> failed(total, 0);  // each slot written by one connecting thread, read after the joins
    const auto start = std::chrono::steady_clock::now();
    auto work = [&] {
        for (size_t i = next.fetch_add(1); i < total; i = next.fetch_add(1)) {
            WaitForConnectTime(start, over, i, total);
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
    progress->Tick([&](double) { return CountProgress("connecting", done.load(), total); });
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
void RunFor(const KovHostOptions& o, const RunEnvironment& env, KovHostProgress* progress)
{
    progress->Begin();
    while (!Interrupted() && !AllSpeakersDone(env)) {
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
                 KovHostProgress* progress)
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
                s->Finish(Interrupted());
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

// Loads the sessions one after the other until one fails or a signal
// comes; returns how many loaded, with *rc set on a failure.
size_t LoadSessions(RunEnvironment* env, KovHostProgress* progress, int* rc)
{
    const size_t total = env->sessions.size();
    size_t loaded = 0;
    progress->Begin();
    for (; loaded < total && !Interrupted(); ++loaded) {
        progress->Tick([&](double) { return CountProgress("loading", loaded, total); });
        const int loadRc = env->sessions[loaded]->Load(env->load);
        if (loadRc != 0) {
            *rc = Fail(kKovHostExitFailed,
                       "load of session " + std::to_string(loaded + 1) + " returned " + std::to_string(loadRc));
            break;
        }
    }
    progress->End();
    return loaded;
}

// The run's facts known before anything is checked.
KovHostRunInfo StartInfo(const KovHostOptions& o, int argc, const char* const* argv)
{
    KovHostRunInfo info;
    info.version = KOV_AUDIO_SERVER_VERSION;
    info.startedAt = KovHostUtcNow();
    info.commandLine = KovHostCommandLine(argc, argv);
    info.mode = o.deviceMode ? "device" : "ring";
    info.metricsRoute = KovHostMetricsRouteName(o.metricsRoute);
    info.sessions = o.sessions;
    info.seconds = o.seconds;
    info.codec = o.codec;
    info.outDir = o.outDir;
    info.writeWav = o.writeWav;
    info.reportPath = o.reportFile.empty() ? o.outDir + "/report.json" : o.reportFile;
    info.htmlPath = KovHostHtmlReportPath(info.reportPath);
    info.logPath = o.logFile.empty() ? o.outDir + "/kov-audio-host.log" : o.logFile;
    return info;
}

// Everything before the first session: the plug-in, the inputs, the outputs
// (all checked before an earlier run's files are removed), the platform.
int Prepare(const KovHostOptions& o, RunEnvironment* env, KovHostRunInfo* info)
{
    int rc = OpenPlugin(o, env, info);
    if (rc == 0) {
        rc = CheckInputs(o, env, info);
    }
    if (rc == 0) {
        rc = CheckOutputs(o, info);
    }
    if (rc != 0) {
        return rc;
    }
    ClearOwnFiles(o.outDir);
    if (!o.saveOpusDir.empty()) {
        ClearOwnFiles(o.saveOpusDir);
    }
    rc = OpenOutputs(o, env, *info);
    if (rc == 0) {
        ConfigurePlatform(o, env, info);
    }
    return rc;
}

// Writes both reports; what cannot be written becomes a run error.
void WriteReports(const KovHostOptions& o, KovHostRunInfo* info, const std::vector<KovHostSessionResult>& results)
{
    std::string error;
    std::vector<std::string> written;
    if (KovHostWriteFile(info->reportPath, KovHostReportJson(*info, results), &error) != 0) {
        info->runErrors.push_back("cannot write the report " + info->reportPath + ": " + error);
    } else {
        written.push_back(info->reportPath);
    }
    if (KovHostWriteFile(info->htmlPath, KovHostHtmlReport(*info, results), &error) != 0) {
        info->runErrors.push_back("cannot write the report " + info->htmlPath + ": " + error);
    } else {
        written.push_back(info->htmlPath);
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
}

}  // namespace

int KovHostRun(const KovHostOptions& o, int argc, const char* const* argv)
{
    const int64_t startUs = KovHostNowUs();
    const double cpuStart = KovHostCpuSeconds();
    const SignalScope signals;
    KovHostRunInfo info = StartInfo(o, argc, argv);
    RunEnvironment env;
    int rc = Prepare(o, &env, &info);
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

    KovHostProgress progress(stderr, KovHostStderrIsTerminal());
    info.load.sessions = o.sessions;
    info.load.BeforeLoad();
    const size_t loaded = LoadSessions(&env, &progress, &rc);
    info.load.Loaded();
    if (rc == 0) {
        ConnectAll(&env, loaded, o.connectOver, &progress);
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
    if (rc != 0) {
        return rc;
    }

    for (auto& r : results) {
        r.telemetry = env.telemetry->Session(r.sessionId);
    }
    info.complexityChanges = env.telemetry->ComplexityChanges();
    info.lowestComplexity = env.telemetry->LowestComplexity();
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
    // A signal that comes while the reports are written changes nothing in
    // them: the run is judged by what it had done when this was read.
    const int signo = KovHostInterruptSignal();
    info.interrupted = signo != 0;
    info.interruptedBy = info.interrupted ? KovHostSignalName(signo) : "";
    info.exitCode = info.interrupted ? KovHostInterruptExitCode(signo)
                                     : (allOk && info.runErrors.empty() ? kKovHostExitOk : kKovHostExitFailed);
    info.wallSeconds = static_cast<double>(KovHostNowUs() - startUs) / 1e6;
    info.cpuSeconds = KovHostCpuSeconds() - cpuStart;
    info.load.Ended();
    KovHostPrintReport(stdout, info, results);
    WriteReports(o, &info, results);
    for (const std::string& e : info.runErrors) {
        std::fprintf(stderr, "kov-audio-host: %s\n", e.c_str());
    }
    if (info.interrupted) {
        std::fprintf(stderr, "kov-audio-host: interrupted by %s: the sessions ended early (exit code %d)\n",
                     info.interruptedBy.c_str(), info.exitCode);
    } else if (!allOk) {
        std::fprintf(stderr, "kov-audio-host: not every session is ok (see the table above)\n");
    }
    // An output that failed while the reports were written fails a run that
    // was ok until then.
    if (info.exitCode == kKovHostExitOk && !info.runErrors.empty()) {
        return kKovHostExitFailed;
    }
    return info.exitCode;
}
