/*
 * Runs command lines through the host's option parser and checks the fields it fills or the reason
 * it gives for refusing. Each case starts from a fresh options object, so the defaults come from
 * the object and the parser together. Refusals return -1 and leave a text that names the option at
 * fault, which some tests compare in part and others word for word. Several tests also search the
 * usage text, so that an option or a range cannot change without its help. Some rules concern two
 * options at once, and these are tested with the options in different orders.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KovHostOptions.h"

namespace {

// Takes the arguments by value, because it puts the program name in front as argv[0]. The case
// tables that call it stay unchanged.
int Parse(std::vector<const char*> args, KovHostOptions* o, std::string* error)
{
    args.insert(args.begin(), "kov-audio-host");
    return KovHostParseOptions(static_cast<int>(args.size()), args.data(), o, error);
}

TEST(KovHostOptions, NoArgumentsGiveTheDemoDefaults)
{
    KovHostOptions o;
    std::string error;
    ASSERT_EQ(0, Parse({}, &o, &error));
    EXPECT_EQ(2, o.sessions);
    EXPECT_DOUBLE_EQ(5.0, o.seconds);
    EXPECT_EQ("out", o.outDir);
    EXPECT_FALSE(o.deviceMode);
    EXPECT_EQ(KovHostMetricsRoute::Off, o.metricsRoute);
    EXPECT_TRUE(o.pluginPath.empty());
    EXPECT_TRUE(o.traceFile.empty());
}

TEST(KovHostOptions, EveryOptionIsRead)
{
    KovHostOptions o;
    std::string error;
    // Mixes the two ways to give a value, as the next argument and after an equals sign. The lone
    // dash for --log-file must be read as a value, although it begins like an option.
    ASSERT_EQ(0, Parse({"--plugin",    "/x/lib.so", "--sessions", "20",    "--seconds=2.5",
                        "--out",       "o2",        "--policy",   "p.xml", "--metrics-route",
                        "alternate",   "--play",    "a.wav",      "--mic", "b.wav",
                        "--log-level", "4",         "--log-file", "-",     "--trace",
                        "t.jsonl",     "--report",  "r.json"},
                       &o, &error))
        << error;
    EXPECT_EQ("/x/lib.so", o.pluginPath);
    EXPECT_EQ(20, o.sessions);
    EXPECT_DOUBLE_EQ(2.5, o.seconds);
    EXPECT_EQ("o2", o.outDir);
    EXPECT_EQ("p.xml", o.policyFile);
    EXPECT_EQ(KovHostMetricsRoute::Alternate, o.metricsRoute);
    EXPECT_EQ("a.wav", o.playFile);
    EXPECT_EQ("b.wav", o.micFile);
    EXPECT_EQ(4, o.logLevel);
    EXPECT_EQ("-", o.logFile);
    EXPECT_EQ("t.jsonl", o.traceFile);
    EXPECT_EQ("r.json", o.reportFile);
}

TEST(KovHostOptions, DeviceModeTakesACodecAndRunsOneSession)
{
    KovHostOptions o;
    std::string error;
    ASSERT_EQ(0, Parse({"--device-mode", "--codec", "0"}, &o, &error)) << error;
    EXPECT_TRUE(o.deviceMode);
    EXPECT_EQ(0, o.codec);
    // The default is two sessions. Device mode brings it down to one without being asked, while an
    // explicit --sessions 2 beside it is refused in the test below.
    EXPECT_EQ(1, o.sessions);
}

// Arguments that must be refused, and a part of the reason that must appear in the error text.
struct BadCase {
    std::vector<const char*> args;
    const char* reasonPart;
};

TEST(KovHostOptions, BadInputIsRefusedWithAReason)
{
    // The numbers test more than the range: "3x" starts with a valid number but has text behind
    // it, and "nan" is a floating-point value that no ordinary comparison would catch. A codec
    // without device mode is refused with the name of the option it lacks.
    const BadCase cases[] = {
        {{"--sessions", "0"}, "--sessions"},
        {{"--sessions", "1001"}, "--sessions"},
        {{"--sessions", "3x"}, "--sessions"},
        {{"--seconds", "-1"}, "--seconds"},
        {{"--seconds", "nan"}, "--seconds"},
        {{"--metrics-route", "sometimes"}, "--metrics-route"},
        {{"--codec", "2", "--device-mode"}, "--codec"},
        {{"--codec", "0"}, "--device-mode"},
        {{"--device-mode", "--sessions", "2"}, "one session"},
        {{"--trace"}, "missing value"},
        {{"--bogus", "1"}, "unknown option"},
        {{"stray"}, "unexpected"},
    };
    for (const BadCase& c : cases) {
        KovHostOptions o;
        std::string error;
        EXPECT_EQ(-1, Parse(c.args, &o, &error)) << c.args[0];
        EXPECT_NE(std::string::npos, error.find(c.reasonPart)) << error;
    }
}

TEST(KovHostOptions, VersionIsAFlagBesideTheOthers)
{
    KovHostOptions o;
    std::string error;
    // The options beside --version are still read, so sessions is 3 and not the default.
    ASSERT_EQ(0, Parse({"--sessions", "3", "--version"}, &o, &error)) << error;
    EXPECT_TRUE(o.version);
    EXPECT_FALSE(o.help);
    EXPECT_EQ(3, o.sessions);
    KovHostOptions d;
    ASSERT_EQ(0, Parse({}, &d, &error));
    EXPECT_FALSE(d.version);
    // The spaces on both sides make this match an entry in the option list and not a mention
    // inside a sentence.
    EXPECT_NE(std::string::npos, std::string(KovHostUsage()).find("  --version "));
}

TEST(KovHostOptions, RouteNamesRoundTrip)
{
    EXPECT_STREQ("off", KovHostMetricsRouteName(KovHostMetricsRoute::Off));
    EXPECT_STREQ("on", KovHostMetricsRouteName(KovHostMetricsRoute::On));
    EXPECT_STREQ("alternate", KovHostMetricsRouteName(KovHostMetricsRoute::Alternate));
}

TEST(KovHostOptions, UnknownOptionsAndFlagsWithValuesAreNamedAsSuch)
{
    // An unknown option must be reported as unknown even when it comes last, and not as one with a
    // missing value. For "--bogus=1" the reason names the part before the equals sign.
    const BadCase cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"--bogus", "--sessions", "3"}, "unknown option --bogus"},
        {{"-x"}, "unknown option -x"},
        {{"--bogus=1"}, "unknown option --bogus"},
        {{"--device-mode=1"}, "--device-mode takes no value"},
        {{"--no-wav=yes"}, "--no-wav takes no value"},
    };
    for (const BadCase& c : cases) {
        KovHostOptions o;
        std::string error;
        EXPECT_EQ(-1, Parse(c.args, &o, &error)) << c.args[0];
        EXPECT_NE(std::string::npos, error.find(c.reasonPart)) << error;
    }
    KovHostOptions o;
    std::string error;
    ASSERT_EQ(0, Parse({"--no-wav"}, &o, &error)) << error;
    // The flag works in reverse: giving --no-wav clears a field that is otherwise true.
    EXPECT_FALSE(o.writeWav);
    const std::string usage = KovHostUsage();
    // Phrases that the usage text must hold exactly. The last one runs over a line break and
    // includes the indent of the next line, so rewrapping that paragraph fails the test.
    for (const char* range : {"1..1000", "0.1..86400", "0..9", "0 PCM or 1 Opus", "off | on | alternate",
                              "8/16/24/32-bit integer or 32/64-bit float", "8..384 kHz", "first 600 s", "<stem>.html",
                              "SIGTERM (143)", "never the\n                          current folder"}) {
        EXPECT_NE(std::string::npos, usage.find(range)) << range;
    }
}

TEST(KovHostOptions, OggOpusOptionsAreReadAndCheckedTogether)
{
    KovHostOptions o;
    std::string error;
    // The first option has its value as the next argument and the second after an equals sign.
    ASSERT_EQ(0, Parse({"--mic-opus", "v.opus", "--save-opus=opus"}, &o, &error)) << error;
    EXPECT_EQ("v.opus", o.micOpusFile);
    EXPECT_EQ("opus", o.saveOpusDir);
    // Two options that exclude each other, one that does not fit the chosen codec, and an empty
    // value. The empty value is shown between quotes in the reason, so that it can be seen at all.
    const struct {
        std::vector<const char*> args;
        const char* reason;
    } bad[] = {
        {{"--mic-opus", "v.opus", "--mic", "b.wav"}, "--mic and --mic-opus both name the microphone; give one"},
        {{"--device-mode", "--codec", "0", "--save-opus", "o"}, "--mic-opus and --save-opus need Opus (codec 1)"},
        {{"--save-opus", ""}, "invalid value '' for --save-opus"},
    };
    for (const auto& b : bad) {
        KovHostOptions x;
        EXPECT_EQ(-1, Parse(b.args, &x, &error)) << b.reason;
        // The whole text is compared. The same string serves all the cases, so each refusal must
        // replace the old reason and not add to it.
        EXPECT_EQ(b.reason, error);
    }
    for (const char* documented : {"--mic-opus FILE", "--save-opus DIR"}) {
        EXPECT_NE(std::string::npos, std::string(KovHostUsage()).find(documented)) << documented;
    }
}

}  // namespace

namespace {

TEST(KovHostOptions, LoadFallNamesATimeAndTheSessionsThatPlayOn)
{
    KovHostOptions o;
    std::string error;
    // -1 stands for no fall. It cannot come from the command line, as "1:-1" is refused below.
    EXPECT_EQ(-1, o.fallKeep) << "by default every session plays --seconds";
    // Valid because 8.5 s lies below the 20 s of playing and 10 sessions lie below the 30 started.
    ASSERT_EQ(0, Parse({"--sessions", "30", "--seconds", "20", "--load-fall", "8.5:10"}, &o, &error)) << error;
    EXPECT_DOUBLE_EQ(8.5, o.fallSeconds);
    EXPECT_EQ(10, o.fallKeep);
    const char* const range = "--load-fall AT:KEEP needs AT below --seconds and KEEP below --sessions";
    // The first six fail on the form or the value of AT:KEEP itself. The last three are well
    // formed but break a limit set by another option: 10 is not below 10 seconds, 4 is not below 4
    // sessions, and device mode has one session, so keeping 1 is no fall. There --device-mode
    // comes last, so the limits can be checked only after all arguments are read.
    const struct {
        std::vector<const char*> args;
        const char* reason;
    } bad[] = {
        {{"--load-fall", "8"}, "invalid value '8' for --load-fall"},
        {{"--load-fall", ":1"}, "invalid value ':1' for --load-fall"},
        {{"--load-fall", "1:"}, "invalid value '1:' for --load-fall"},
        {{"--load-fall", "1:-1"}, "invalid value '1:-1' for --load-fall"},
        {{"--load-fall", "0:1"}, "invalid value '0:1' for --load-fall"},
        {{"--load-fall", "1:1:1"}, "invalid value '1:1:1' for --load-fall"},
        {{"--sessions", "4", "--seconds", "10", "--load-fall", "10:1"}, range},
        {{"--sessions", "4", "--seconds", "10", "--load-fall", "2:4"}, range},
        {{"--seconds", "10", "--load-fall", "2:1", "--device-mode"}, range},
    };
    for (const auto& b : bad) {
        KovHostOptions x;
        EXPECT_EQ(-1, Parse(b.args, &x, &error)) << b.reason;
        EXPECT_EQ(b.reason, error);
    }
    EXPECT_NE(std::string::npos, std::string(KovHostUsage()).find("--load-fall AT:KEEP"));
}

TEST(KovHostOptions, SpreadStartIsAFlag)
{
    KovHostOptions o;
    std::string error;
    EXPECT_FALSE(o.spreadStart);
    ASSERT_EQ(0, Parse({"--spread-start"}, &o, &error)) << error;
    EXPECT_TRUE(o.spreadStart);
    KovHostOptions x;
    // A flag with a value attached is refused, even when the value looks like a yes.
    EXPECT_EQ(-1, Parse({"--spread-start=1"}, &x, &error));
    EXPECT_EQ("--spread-start takes no value", error);
    EXPECT_NE(std::string::npos, std::string(KovHostUsage()).find("--spread-start"));
}

TEST(KovHostOptions, ConnectOverTakesSeconds)
{
    KovHostOptions o;
    std::string error;
    EXPECT_DOUBLE_EQ(0.0, o.connectOver);
    ASSERT_EQ(0, Parse({"--connect-over", "2.5"}, &o, &error)) << error;
    EXPECT_DOUBLE_EQ(2.5, o.connectOver);
    // 0 is the default but cannot be given: leaving the option out is the only way to have it. The
    // empty string must fail as well and not count as 0.
    for (const char* bad : {"0", "-1", "x", ""}) {
        KovHostOptions x;
        EXPECT_EQ(-1, Parse({"--connect-over", bad}, &x, &error)) << bad;
        EXPECT_EQ(std::string("invalid value '") + bad + "' for --connect-over", error);
    }
}

TEST(KovHostOptions, CheckEveryTakesASessionStep)
{
    KovHostOptions o;
    std::string error;
    // The default is 1, which is also the smallest step, since 0 and -1 are refused below.
    EXPECT_EQ(1, o.checkEvery);
    ASSERT_EQ(0, Parse({"--check-every", "8"}, &o, &error)) << error;
    EXPECT_EQ(8, o.checkEvery);
    // Covers values below the range, one above it, text that is no number, and an empty value.
    // Each reason quotes the value as it was given.
    for (const char* bad : {"0", "-1", "1001", "x", ""}) {
        KovHostOptions x;
        EXPECT_EQ(-1, Parse({"--check-every", bad}, &x, &error)) << bad;
        EXPECT_EQ(std::string("invalid value '") + bad + "' for --check-every", error);
    }
    EXPECT_NE(std::string::npos, std::string(KovHostUsage()).find("--check-every K"));
}

}  // namespace
