/*
 * Turns the command line into a KovHostOptions and refuses bad input with a one-line reason.
 * KovHostParseOptions walks the arguments once: flags are set on the spot, while options with a
 * value are looked up by TakesValue and converted by ApplyValue through the small parsers. Rules
 * that involve several options are checked after the walk, so the order of the arguments does not
 * matter to them. On failure the result may be partly filled.
 */
#include "KovHostOptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool ParseInt(const char* text, int lo, int hi, int* out)
{
    // strtol would read an empty text as 0 with end at the terminator, which would pass the checks
    // below, so it is refused here.
    if (text == nullptr || *text == '\0') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    // A leftover such as the x of "12x" leaves end short of the terminator. The range is checked
    // while v is still a long, so the cast to int loses nothing.
    if (errno != 0 || *end != '\0' || v < lo || v > hi) {
        return false;
    }
    *out = static_cast<int>(v);
    return true;
}

bool ParseSeconds(const char* text, double* out)
{
    if (text == nullptr || *text == '\0') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    // Written as a negated in-range test so that NaN, which strtod accepts and which fails every
    // comparison, is refused too; infinity fails the upper bound.
    if (errno != 0 || *end != '\0' || !(v >= kKovHostMinSeconds && v <= kKovHostMaxSeconds)) {
        return false;
    }
    *out = v;
    return true;
}

bool ParseRoute(const char* text, KovHostMetricsRoute* out)
{
    // The match is exact and case-sensitive, and a refused text leaves *out as it was.
    if (std::strcmp(text, "off") == 0) {
        *out = KovHostMetricsRoute::Off;
    } else if (std::strcmp(text, "on") == 0) {
        *out = KovHostMetricsRoute::On;
    } else if (std::strcmp(text, "alternate") == 0) {
        *out = KovHostMetricsRoute::Alternate;
    } else {
        return false;
    }
    return true;
}

// AT:KEEP of --load-fall: a playing time and a session count.
bool ParseFall(const char* text, KovHostOptions* o)
{
    const char* colon = std::strchr(text, ':');
    if (colon == nullptr) {
        return false;
    }
    // Splits at the first colon: "20:3" gives 20 seconds and KEEP 3. A second colon would stay in
    // the KEEP part and make ParseInt fail.
    const std::string at(text, colon);
    // KEEP may be 0, meaning that no session plays the full time, which is why -1 and not 0 marks
    // the option as not given.
    return ParseSeconds(at.c_str(), &o->fallSeconds) && ParseInt(colon + 1, 0, kKovHostMaxSessions, &o->fallKeep);
}

// Applies one option that takes a value. Returns false with *error set.
bool ApplyValue(const std::string& name, const char* value, KovHostOptions* o, std::string* error)
{
    // Stays true for options stored as plain text; only a branch that checks its value can clear
    // it.
    bool ok = true;
    if (name == "--plugin") {
        o->pluginPath = value;
    } else if (name == "--sessions") {
        ok = ParseInt(value, 1, kKovHostMaxSessions, &o->sessions);
    } else if (name == "--seconds") {
        ok = ParseSeconds(value, &o->seconds);
    } else if (name == "--out") {
        o->outDir = value;
        // An empty folder name is refused, whereas an empty --play or --mic is stored and equals
        // leaving the option out.
        ok = *value != '\0';
    } else if (name == "--policy") {
        o->policyFile = value;
    } else if (name == "--codec") {
        // Only 0 and 1 get through, so a codec of -1 still means "not given" in the checks after
        // the walk.
        ok = ParseInt(value, 0, 1, &o->codec);
    } else if (name == "--metrics-route") {
        ok = ParseRoute(value, &o->metricsRoute);
    } else if (name == "--play") {
        o->playFile = value;
    } else if (name == "--mic") {
        o->micFile = value;
    } else if (name == "--mic-opus") {
        o->micOpusFile = value;
    } else if (name == "--save-opus") {
        o->saveOpusDir = value;
        ok = *value != '\0';
    } else if (name == "--log-level") {
        ok = ParseInt(value, 0, 9, &o->logLevel);
    } else if (name == "--log-file") {
        o->logFile = value;
    } else if (name == "--trace") {
        o->traceFile = value;
    } else if (name == "--report") {
        o->reportFile = value;
    } else if (name == "--load-fall") {
        ok = ParseFall(value, o);
    } else if (name == "--connect-over") {
        // Shares the bounds of --seconds, so an explicit 0 is refused; connecting at once is had
        // by leaving the option out.
        ok = ParseSeconds(value, &o->connectOver);
    } else if (name == "--check-every") {
        ok = ParseInt(value, 1, kKovHostMaxSessions, &o->checkEvery);
    } else {
        *error = "unknown option " + name;
        return false;
    }
    if (!ok) {
        *error = "invalid value '" + std::string(value) + "' for " + name;
    }
    return ok;
}

// Must name the same options as the branches of ApplyValue. One missing here is refused as unknown
// before ApplyValue is called; one missing there is refused by its last branch.
const char* const kValueOptions[] = {"--plugin",    "--sessions",      "--seconds",    "--out",      "--policy",
                                     "--codec",     "--metrics-route", "--play",       "--mic",      "--log-level",
                                     "--log-file",  "--trace",         "--report",     "--mic-opus", "--save-opus",
                                     "--load-fall", "--connect-over",  "--check-every"};

bool TakesValue(const std::string& name)
{
    for (const char* known : kValueOptions) {
        if (name == known) {
            return true;
        }
    }
    return false;
}

}  // namespace

const char* KovHostMetricsRouteName(KovHostMetricsRoute route)
{
    // There is no default label, so a compiler can warn when a new enumerator is not handled; Off
    // leaves the switch for the return below.
    switch (route) {
    case KovHostMetricsRoute::On:
        return "on";
    case KovHostMetricsRoute::Alternate:
        return "alternate";
    case KovHostMetricsRoute::Off:
        break;
    }
    return "off";
}

int KovHostParseOptions(int argc, const char* const* argv, KovHostOptions* out, std::string* error)
{
    // The default of 2 sessions looks the same as an explicit --sessions 2, and device mode has to
    // tell them apart.
    bool sessionsGiven = false;
    for (int i = 1; i < argc; ++i) {
        // A null entry becomes an empty name, which is then refused as an unexpected argument.
        std::string name = argv[i] != nullptr ? argv[i] : "";
        const char* value = nullptr;
        const size_t eq = name.find('=');
        // Only names with two dashes are split, and at the first equals sign: "--out=a=b" gives
        // the name --out and the value a=b.
        if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
            // Points into argv and not into name, which the next line shortens.
            value = argv[i] + eq + 1;
            name.resize(eq);
        }
        // The flags match only without a value; "--no-wav=1" falls through to the "takes no value"
        // message.
        if (name == "--device-mode" && value == nullptr) {
            out->deviceMode = true;
        } else if (name == "--no-wav" && value == nullptr) {
            out->writeWav = false;
        } else if (name == "--spread-start" && value == nullptr) {
            out->spreadStart = true;
        } else if ((name == "--help" || name == "-h") && value == nullptr) {
            // The walk goes on after this, so a bad argument later in the line still fails the
            // call.
            out->help = true;
        } else if (name == "--version" && value == nullptr) {
            // rfind with position 0 tests only the start of the name, so this catches whatever
            // does not begin with a dash.
            out->version = true;
        } else if (name.rfind("-", 0) != 0) {
            *error = "unexpected argument " + name;
            return -1;
        } else if (!TakesValue(name)) {
            *error = value != nullptr && (name == "--device-mode" || name == "--no-wav" || name == "--help" ||
                                          name == "--spread-start")
                         ? name + " takes no value"
                         : "unknown option " + name + " (--help lists them)";
            return -1;
        } else {
            if (value == nullptr) {
                if (i + 1 >= argc) {
                    *error = "missing value for " + name;
                    return -1;
                }
                // Takes the next argument whatever it looks like, so that "--log-file -" works,
                // and steps i so that the loop does not read it again as an option.
                value = argv[++i];
            }
            if (!ApplyValue(name, value, out, error)) {
                return -1;
            }
            // Stays set once seen. A repeated option is applied again, so the last value counts.
            sessionsGiven = sessionsGiven || name == "--sessions";
        }
    }
    if (out->codec >= 0 && !out->deviceMode) {
        *error = "--codec needs --device-mode (ring mode always uses the built-in formats)";
        return -1;
    }
    if (!out->micOpusFile.empty() && !out->micFile.empty()) {
        *error = "--mic and --mic-opus both name the microphone; give one";
        return -1;
    }
    // Codec 0 can only be here together with device mode, since the check above refused it
    // otherwise. A codec that was not given is -1 and passes.
    if (out->codec == 0 && (!out->micOpusFile.empty() || !out->saveOpusDir.empty())) {
        *error = "--mic-opus and --save-opus need Opus (codec 1)";
        return -1;
    }
    // Has to precede the next check: without --sessions the default of 2 becomes 1 and passes,
    // while an explicit 2 is kept and refused.
    if (out->deviceMode && !sessionsGiven) {
        out->sessions = 1;
    }
    if (out->deviceMode && out->sessions > 1) {
        *error = "--device-mode runs one session (the device library has one queue per process)";
        return -1;
    }
    // Skipped while fallKeep is -1. With the default 2 sessions of 5 seconds, "2:1" passes, "5:1"
    // fails because 5 is not below 5, and "2:2" fails because KEEP is not below 2. It runs after
    // device mode has settled the session count, so there only a KEEP of 0 fits.
    if (out->fallKeep >= 0 && (out->fallKeep >= out->sessions || out->fallSeconds >= out->seconds)) {
        *error = "--load-fall AT:KEEP needs AT below --seconds and KEEP below --sessions";
        return -1;
    }
    return 0;
}

const char* KovHostUsage()
{
    // Adjacent literals join into one string. The limits and defaults in it are typed by hand,
    // such as 1..1000 and 0.1..86400, so a change to the constants or to the defaults in
    // KovHostOptions has to be repeated here.
    return "usage: kov-audio-host [options]\n"
           "  --plugin PATH           plug-in library (default: found from this executable's own folder:\n"
           "                          beside it, then the install tree's plug-in folder; never the\n"
           "                          current folder)\n"
           "  --sessions N            sessions at once, 1..1000 (default 2; 1 with --device-mode)\n"
           "  --seconds S             playing time per session, 0.1..86400 (default 5; recording\n"
           "                          starts about 1.2 s in, so judge it with 2 or more)\n"
           "  --out DIR               output folder for WAV files, reports and log, made if missing\n"
           "                          (default ./out); a run first removes an earlier run's files there\n"
           "  --policy FILE           policy XML published before load, checked first: <Policy> with\n"
           "                          AudioEnable, AudioPlayEnable, AudioRecordEnable (0 off, else on)\n"
           "  --device-mode           use the device library instead of the wave rings (one session)\n"
           "  --codec N               device mode: codec of both directions, 0 PCM or 1 Opus\n"
           "  --metrics-route MODE    off | on | alternate (per packet) (default off)\n"
           "  --play FILE             sound file played into each speaker, looped: whatever libsndfile\n"
           "                          reads (WAV, FLAC, Ogg), 8/16/24/32-bit integer or 32/64-bit float\n"
           "                          samples (float beyond [-1, 1] is clipped, with a warning), mono or\n"
           "                          stereo, 8..384 kHz; at most the first 600 s are read (a longer file\n"
           "                          is cut, with a warning) (default: a tone pair per session)\n"
           "  --mic FILE              sound file the client sends as microphone, looped, same rules\n"
           "                          (default: a tone pair per session)\n"
           "  --mic-opus FILE         Ogg Opus file whose packets every client sends as microphone,\n"
           "                          looped (48 kHz stereo, 20 ms packets: opusenc --framesize 20)\n"
           "  --save-opus DIR         write each client's received Opus stream to\n"
           "                          DIR/sessionN_heard.opus (Ogg Opus)\n"
           "  --log-level N           plug-in log level, 0..9 (default 3)\n"
           "  --log-file FILE         plug-in log (default <out>/kov-audio-host.log; - for stderr)\n"
           "  --trace FILE            every message as one JSON object per line\n"
           "  --report FILE           JSON report (default <out>/report.json); the HTML page goes beside\n"
           "                          it as <stem>.html (a report that exists must be a regular file)\n"
           "  --version               print the version and exit\n"
           "  --no-wav                write no WAV files (large runs); audio is measured all the same\n"
           "  --spread-start          the speakers start spread over one packet period (session i of N\n"
           "                          i/N of it later), as independent applications would; default:\n"
           "                          each speaker starts at its own session's connect\n"
           "  --connect-over S        the connects spread over S seconds, 0.1..86400 (session i of N\n"
           "                          connects i/N of S after the first), as users log in over time;\n"
           "                          default: every session connects at once\n"
           "  --load-fall AT:KEEP     the load falls: sessions past the first KEEP play AT seconds,\n"
           "                          the first KEEP play --seconds (each is judged on what it played)\n"
           "  --check-every K         sessions 1, 1+K, 1+2K, ... take their playback against the\n"
           "                          reference; the others' playback is judged on its sound, gaps\n"
           "                          and completeness only (large runs: the reference's encode is\n"
           "                          most of a simulated client's work), 1..1000 (default 1: every\n"
           "                          session)\n"
           "  --help                  this text\n"
           "With no options: a short full-duplex demo on built-in tones. Every input and output is\n"
           "checked before anything of an earlier run is removed. More than 20 sessions: the table and\n"
           "the page show the 5 worst and the spread over all (every session is in the JSON report).\n"
           "Exit code: 0 every session ok, 1 a session failed, an output could not be written or the\n"
           "plug-in cannot be loaded, 2 a usage error (options, an unreadable input file, a policy that\n"
           "does not parse, an output path that cannot be written), 128 + the signal's number when\n"
           "SIGINT (130), SIGTERM (143) or SIGHUP (129) ended the run (its reports say interrupted).\n";
}
