// Single-threaded behaviour of the wave rings through the exported functions.
#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "RingBridgeTestSupport.h"

namespace {

using kovtest::Name;
using kovtest::RingFixture;

constexpr unsigned kCap = kDaxWaveRingCapacity;

// Bytes whose value depends on their offset in the stream; 251 is prime, so
// misplaced blocks of any power-of-two size show.
std::vector<unsigned char> Pattern(std::uint64_t from, std::size_t n, unsigned salt = 0)
{
    std::vector<unsigned char> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Pattern(250, 3) gives 250, 0, 1. A different salt shifts the values, so that two streams
        // differ at the same offset.
        v[i] = static_cast<unsigned char>((from + i + salt) % 251);
    }
    return v;
}

unsigned Write(void* h, const std::vector<unsigned char>& bytes)
{
    // Preset to a count no test expects, so a call that returns 0 without storing a count is
    // noticed by the caller's comparison.
    unsigned written = 0xFFFFFFFF;
    EXPECT_EQ(0, DaxWaveAppMappingWrite(h, bytes.data(), static_cast<unsigned>(bytes.size()), &written));
    return written;
}

std::vector<unsigned char> Read(void* h, unsigned len)
{
    std::vector<unsigned char> out(len);
    unsigned got = 0xFFFFFFFF;
    EXPECT_EQ(0, DaxWaveAppMappingRead(h, out.data(), len, &got));
    // A count above len, including the preset when the call stored nothing, yields an empty
    // vector. Resizing to it would add bytes that were never read.
    out.resize(got <= len ? got : 0);
    return out;
}

class RingBridge : public RingFixture {};

TEST_F(RingBridge, DeviceWritesAppReadsByteExact)
{
    const int sid = NewSession();
    void* app = OpenApp(sid, "MixerPlayDevice");
    void* dev = OpenDevice(sid, "MixerPlayDevice");
    const auto played = Pattern(0, 3000);
    unsigned written = 0;
    ASSERT_EQ(0, DaxWaveDeviceWrite(dev, played.data(), 3000, &written));
    EXPECT_EQ(3000u, written);
    EXPECT_EQ(3000u, Level(app));

    // Comparing vectors checks the length as well as the bytes, so a short read fails too.
    EXPECT_EQ(Pattern(0, 1000), Read(app, 1000));
    EXPECT_EQ(2000u, Level(app));
    EXPECT_EQ(Pattern(1000, 2000), Read(app, 5000));  // only what is unread
    EXPECT_EQ(0u, Level(app));
    EXPECT_TRUE(Read(app, 100).empty());
}

TEST_F(RingBridge, AppWritesDeviceReads)
{
    const int sid = NewSession();
    void* app = OpenApp(sid, "MixerRecordDevice", kDaxWaveDirectionRecord);
    void* dev = OpenDevice(sid, "MixerRecordDevice");
    EXPECT_EQ(640u, Write(app, Pattern(0, 640)));
    std::vector<unsigned char> got(1000);
    unsigned n = 0;
    ASSERT_EQ(0, DaxWaveDeviceRead(dev, got.data(), 1000, &n));
    ASSERT_EQ(640u, n);
    got.resize(n);
    EXPECT_EQ(Pattern(0, 640), got);
}

TEST_F(RingBridge, WriteThatDoesNotFitStoresWhatFits)
{
    const int sid = NewSession();
    void* h = OpenApp(sid, "MixerRecordDevice", kDaxWaveDirectionRecord);
    EXPECT_EQ(kCap - 10, Write(h, Pattern(0, kCap - 10)));
    // 100 bytes are offered with 10 free: the first 10 are stored and the count tells the caller
    // where to resume.
    EXPECT_EQ(10u, Write(h, Pattern(kCap - 10, 100)));
    EXPECT_EQ(kCap, Level(h));
    EXPECT_EQ(0u, Write(h, Pattern(0, 1)));

    // Space freed at the front is reused across the end of the data area.
    EXPECT_EQ(Pattern(0, 50), Read(h, 50));
    // The 50 bytes just read are the only free space, so 50 of the 60 offered are taken. Their
    // pattern starts at kCap because that is their offset in the stream.
    EXPECT_EQ(50u, Write(h, Pattern(kCap, 60)));
    EXPECT_EQ(kCap, Level(h));
    EXPECT_EQ(Pattern(50, kCap), Read(h, kCap));  // nothing was overwritten
    EXPECT_EQ(0u, Level(h));
}

TEST_F(RingBridge, StreamStaysExactAcrossManyWraps)
{
    const int sid = NewSession();
    void* h = OpenApp(sid, "MixerPlayDevice");
    // Each round offers 8198 bytes and reads at most 4106, so the level climbs until the ring is
    // full. From then on the second write is cut short, and the test covers partial writes as well
    // as wraps.
    const unsigned chunk = 4099;  // odd, so the wrap point moves every round
    std::uint64_t in = 0;
    std::uint64_t out = 0;
    while (out < 3ull * kCap) {
        in += Write(h, Pattern(in, chunk));
        in += Write(h, Pattern(in, chunk));
        const auto got = Read(h, chunk + 7);
        ASSERT_EQ(Pattern(out, got.size()), got) << "at " << out;
        // in and out are stream offsets that advance by what was really transferred; their
        // difference is the unread amount, which the last check compares with the ring's own
        // level.
        out += got.size();
    }
    EXPECT_EQ(in - out, Level(h));
}

// One way to empty a ring, with its name. Both functions must leave the same visible result, so a
// single test body runs for each.
struct ResetCase {
    const char* what;
    int (*reset)(void*);
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const ResetCase& c, std::ostream* os)
{
    *os << c.what;
}

class RingBridgeReset : public RingFixture, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(RingBridgeReset, DropsUnreadAndKeepsWorking)
{
    const int sid = NewSession();
    void* h = OpenApp(sid, "MixerPlayDevice");
    // Salt 1 before the reset and salt 2 after it: bytes left over from before cannot pass for new
    // ones.
    Write(h, Pattern(0, 100, 1));
    // Leaves 90 bytes unread and both positions away from the start, so the reset has something to
    // drop.
    Read(h, 10);
    ASSERT_EQ(0, GetParam().reset(h));
    EXPECT_EQ(0u, Level(h));
    EXPECT_TRUE(Read(h, 100).empty());
    Write(h, Pattern(0, 5, 2));
    EXPECT_EQ(Pattern(0, 5, 2), Read(h, 100));  // nothing of before the reset
    EXPECT_EQ(0, GetParam().reset(h));          // on an empty ring: no change
    EXPECT_EQ(0u, Level(h));
}

// The lambda's result becomes part of the test name, so each case needs a unique one made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Both, RingBridgeReset,
                         ::testing::Values(ResetCase{"ReadToWrite", DaxWaveAppMappingReadPositionEqualToWritePosition},
                                           ResetCase{"WriteToRead", DaxWaveAppMappingWritePositionEqualToReadPosition}),
                         [](const auto& info) { return std::string(info.param.what); });

// The recording ring as the plug-in resets it once a second while an
// application reads nothing: everything written after the last drop stays
// readable, however far behind the reader is, up to one whole capacity.
TEST_F(RingBridge, ReaderBehindAProducerDropGetsEverythingWrittenSinceIt)
{
    const int sid = NewSession();
    void* app = OpenApp(sid, "MixerRecordDevice", kDaxWaveDirectionRecord);
    void* dev = OpenDevice(sid, "MixerRecordDevice");
    const unsigned packet = 3840;
    std::uint64_t in = 0;
    for (int i = 0; i < 100; ++i) {
        in += Write(app, Pattern(in, packet));
    }
    ASSERT_EQ(0, DaxWaveAppMappingWritePositionEqualToReadPosition(app));
    // The stream offset at the moment of the drop. in counts accepted bytes only, so this holds
    // even if the ring filled up during the first 100 packets.
    const std::uint64_t dropAt = in;
    for (int i = 0; i < 50; ++i) {
        in += Write(app, Pattern(in, packet));
    }
    // 50 packets of 3840 bytes are 192000; equality shows that none of these writes was cut short,
    // although the reader has not read a byte so far.
    ASSERT_EQ(in - dropAt, 192000u);
    EXPECT_EQ(192000u, Level(app));

    // The producer may fill a whole capacity past the drop, and no more.
    in += Write(app, Pattern(in, kCap));
    EXPECT_EQ(in - dropAt, kCap);
    EXPECT_EQ(kCap, Level(app));
    EXPECT_EQ(0u, Write(app, Pattern(in, 1)));

    // 100 bytes longer than the ring, so a read that returned more than one capacity would show in
    // n.
    std::vector<unsigned char> got(kCap + 100);
    unsigned n = 0;
    ASSERT_EQ(0, DaxWaveDeviceRead(dev, got.data(), static_cast<unsigned>(got.size()), &n));
    ASSERT_EQ(kCap, n);
    got.resize(n);
    // A plain bool keeps a failure from printing both large vectors.
    EXPECT_TRUE(got == Pattern(dropAt, kCap)) << "the bytes read are not those written after the drop";
    EXPECT_EQ(0u, Level(app));
    // And the stream goes on from there.
    in += Write(app, Pattern(in, packet));
    // got was resized to kCap above, which is more than one packet, so the read stays inside it.
    ASSERT_EQ(0, DaxWaveDeviceRead(dev, got.data(), packet, &n));
    got.resize(n);
    EXPECT_TRUE(got == Pattern(dropAt + kCap, packet));
}

TEST_F(RingBridge, ReopenReturnsTheSameHandle)
{
    const int sid = NewSession();
    const int other = NewSession();
    void* play = OpenApp(sid, "MixerPlayDevice");
    EXPECT_EQ(play, OpenApp(sid, "MixerPlayDevice"));
    // The direction differs here, yet the handle must be the same: session and name select the
    // ring.
    EXPECT_EQ(play, OpenApp(sid, "MixerPlayDevice", kDaxWaveDirectionRecord));
    void* record = OpenApp(sid, "MixerRecordDevice", kDaxWaveDirectionRecord);
    EXPECT_NE(play, record);
    EXPECT_NE(play, OpenApp(other, "MixerPlayDevice"));

    void* dev = OpenDevice(sid, "MixerPlayDevice");
    EXPECT_EQ(dev, OpenDevice(sid, "MixerPlayDevice"));

    void* main1 = nullptr;
    void* main2 = nullptr;
    void* main3 = nullptr;
    ASSERT_EQ(0, DaxWaveMainMappingCreate(sid, &main1));
    ASSERT_EQ(0, DaxWaveMainMappingCreate(sid, &main2));
    ASSERT_EQ(0, DaxWaveMainMappingCreate(other, &main3));
    EXPECT_NE(nullptr, main1);
    EXPECT_EQ(main1, main2);
    EXPECT_NE(main1, main3);
}

TEST_F(RingBridge, ConcurrentOpensInOneProcessAgree)
{
    const int sid = NewSession();
    constexpr int kThreads = 8;
    std::vector<void*> handles(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // Each thread fills its own element, and the vector is not resized while they run, so the
        // elements need no lock. Results of the opens are not checked in the threads; the handles
        // tell.
        threads.emplace_back([&, i] {
            auto n = Name("MixerPlayDevice");
            DaxWaveAppMappingOpen(sid, n.data(), 0, &handles[i]);
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // Needed before the comparison: if every open failed, all the handles would be null and would
    // agree.
    ASSERT_NE(nullptr, handles[0]);
    for (void* h : handles) {
        EXPECT_EQ(handles[0], h);
    }
}

TEST_F(RingBridge, RemoveUnlinksAndReopenStartsFresh)
{
    constexpr int kRemoved = -12;  // the result of a call on a removed session's handle
    const int sid = NewSession();
    void* old = OpenApp(sid, "MixerPlayDevice");
    void* oldMain = nullptr;
    ASSERT_EQ(0, DaxWaveMainMappingCreate(sid, &oldMain));
    Write(old, Pattern(0, 500));
    ASSERT_EQ(0, DaxWaveRemove(sid));

    void* fresh = OpenApp(sid, "MixerPlayDevice");
    // The old handle must not be given out again, or a caller still holding it would reach the new
    // ring unnoticed.
    EXPECT_NE(old, fresh);
    EXPECT_EQ(0u, Level(fresh));
    void* freshMain = nullptr;
    EXPECT_EQ(0, DaxWaveMainMappingCreate(sid, &freshMain));
    EXPECT_NE(nullptr, freshMain);

    // The old handles are retired with their mappings: refused, never dangling.
    unsigned level = 0;
    unsigned char byte = 0;
    // The ring of the same name is open again at this point, so these calls also show that an old
    // handle does not lead to its successor.
    EXPECT_EQ(kRemoved, DaxWaveAppMappingDataOfBuffer(old, &level));
    EXPECT_EQ(kRemoved, DaxWaveAppMappingRead(old, &byte, 1, &level));
    EXPECT_EQ(0u, level);
    EXPECT_NE(old, OpenApp(sid + 200000, "MixerPlayDevice"));
    EXPECT_EQ(0, DaxWaveRemove(sid + 100000));  // nothing there: still fine
    // Removes the session that the OpenApp call above created under this id.
    EXPECT_EQ(0, DaxWaveRemove(sid + 200000));
}

TEST_F(RingBridge, NamespacesSeparateObjects)
{
    const int sid = NewSession();
    void* mine = OpenApp(sid, "MixerPlayDevice");
    Write(mine, Pattern(0, 10));

    const std::string otherNs = kovtest::TestNamespace() + "_b";
    // From here on the same session id and name must lead to a different ring, since the namespace
    // is part of what identifies it.
    ASSERT_EQ(0, DaxWaveSetNamespace(otherNs.c_str()));
    void* theirs = OpenApp(sid, "MixerPlayDevice");
    EXPECT_NE(mine, theirs);
    EXPECT_EQ(0u, Level(theirs));
    // Acts in the namespace now set, so it removes theirs and leaves mine alone; the last two
    // lines of the test rely on that.
    EXPECT_EQ(0, DaxWaveRemove(sid));

    EXPECT_NE(0, DaxWaveSetNamespace(nullptr));
    EXPECT_NE(0, DaxWaveSetNamespace(""));
    // Restores the fixture's namespace. Without it the reopen below would look in the other one
    // and not find mine.
    ASSERT_EQ(0, DaxWaveSetNamespace(kovtest::TestNamespace().c_str()));
    EXPECT_EQ(mine, OpenApp(sid, "MixerPlayDevice"));
    EXPECT_EQ(10u, Level(mine));
}

// Names from outside: every one opens a ring of its own, and nothing reaches
// past the object namespace.
TEST_F(RingBridge, HostileNamesOpenDistinctRings)
{
    const int sid = NewSession();
    // Several names differ only in ways a careless mapping would lose: a/b, a_b and a.b become
    // equal if odd characters are replaced by an underscore, and the two long ones if names are
    // cut at 200 characters.
    const std::vector<std::string> names = {"../../etc/passwd",
                                            "/",
                                            ".",
                                            "..",
                                            "a/b",
                                            "a_b",
                                            "a.b",
                                            "Mixer Play Device",
                                            "\x01\x7f\xff",
                                            std::string(200, 'x'),
                                            std::string(200, 'x') + "y",
                                            "%s%n",
                                            "MixerPlayDevice"};
    std::set<void*> handles;
    for (std::size_t i = 0; i < names.size(); ++i) {
        void* h = OpenApp(sid, names[i].c_str());
        ASSERT_NE(nullptr, h);
        handles.insert(h);
        // The single byte is the index of the name, which marks the ring for the second loop.
        Write(h, {static_cast<unsigned char>(i)});
    }
    // A set keeps equal handles once, so two names sharing a ring would make it smaller than the
    // list.
    EXPECT_EQ(names.size(), handles.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        void* h = OpenApp(sid, names[i].c_str());
        // Reading exactly one byte with the right index shows that the reopen found the same ring
        // and that no other name wrote into it.
        EXPECT_EQ(std::vector<unsigned char>{static_cast<unsigned char>(i)}, Read(h, 10)) << i;
    }
}

TEST_F(RingBridge, EmptyNameIsRefused)
{
    const int sid = NewSession();
    const kovtest::NameBuffer empty{};
    // h holds its own address only to be non-null: finding null afterwards proves that the failed
    // open cleared it.
    void* h = &h;
    EXPECT_NE(0, DaxWaveAppMappingOpen(sid, empty.data(), 0, &h));
    EXPECT_EQ(nullptr, h);
    h = &h;
    EXPECT_NE(0, DaxWaveDeviceOpen(sid, "", &h));
    EXPECT_EQ(nullptr, h);
}

// One step of the script below. The two words are compared for "get" alone and are filler in the
// other rows.
struct StatusStep {
    const char* action;  // "get", "set0", "set2", "capture1", "capture0", "devread"
    unsigned word0;      // pair after the step (for "get")
    unsigned word1;
};

TEST_F(RingBridge, StatusPairFollowsDeviceAndPlugin)
{
    const int sid = NewSession();
    void* app = OpenApp(sid, "MixerRecordDevice", kDaxWaveDirectionRecord);
    void* dev = OpenDevice(sid, "MixerRecordDevice");
    // The expected pairs follow one rule: word0 is the current status, word1 the word0 of the
    // previous get. After capture1 two gets give 1,0 and 1,1; after set0 they give 0,1 and 0,0. A
    // device read puts the status back to 1 while capture is on, but after capture0 it leaves 0.
    const StatusStep steps[] = {
        {"get", 0, 0}, {"capture1", 0, 0}, {"get", 1, 0}, {"get", 1, 1},     {"set0", 0, 0}, {"get", 0, 1},
        {"get", 0, 0}, {"devread", 0, 0},  {"get", 1, 0}, {"set0", 0, 0},    {"get", 0, 1},  {"devread", 0, 0},
        {"get", 1, 0}, {"capture0", 0, 0}, {"get", 0, 1}, {"devread", 0, 0}, {"get", 0, 0},  {"set2", 0, 0},
        {"get", 2, 0}, {"capture1", 0, 0}, {"get", 1, 2},
    };
    unsigned pair[2] = {0, 0};
    int index = 0;
    for (const StatusStep& s : steps) {
        const std::string a = s.action;
        unsigned char byte = 0;
        unsigned n = 0;
        if (a == "get") {
            ASSERT_EQ(0, DaxWaveAppMappingGetWaveStatus(app, pair));
            EXPECT_EQ(s.word0, pair[0]) << "step " << index;
            EXPECT_EQ(s.word1, pair[1]) << "step " << index;
        } else if (a == "set0" || a == "set2") {
            ASSERT_EQ(0, DaxWaveAppMappingSetWaveStatus(app, a == "set0" ? 0 : 2));
        } else if (a == "capture1" || a == "capture0") {
            ASSERT_EQ(0, DaxWaveDeviceSetCapture(dev, a == "capture1" ? 1 : 0));
        } else {
            ASSERT_EQ(0, DaxWaveDeviceRead(dev, &byte, 1, &n));  // an empty read counts too
        }
        ++index;
    }
}

TEST_F(RingBridge, NullArgumentsFailAndTouchNothing)
{
    const int sid = NewSession();
    void* ring = OpenApp(sid, "MixerPlayDevice");
    void* dev = OpenDevice(sid, "MixerPlayDevice");
    void* session = nullptr;
    ASSERT_EQ(0, DaxWaveMainMappingCreate(sid, &session));
    Write(ring, Pattern(0, 20));
    // Zero bytes are not a handle of ours.
    alignas(16) unsigned char bogusBytes[64] = {};
    void* bogus = bogusBytes;
    auto name = Name("MixerPlayDevice");
    unsigned char buf[8] = {};
    // Marker values in out and pair: the checks at the end find them unchanged only if no refused
    // call stored a result.
    unsigned out = 0xABCD;
    unsigned pair[2] = {7, 8};

    EXPECT_NE(0, DaxWaveMainMappingCreate(sid, nullptr));
    // ring itself is the output here and is used again below, so a null name must leave the output
    // as it was. An empty name differs: there the output becomes null.
    EXPECT_NE(0, DaxWaveAppMappingOpen(sid, nullptr, 0, &ring));
    EXPECT_NE(0, DaxWaveAppMappingOpen(sid, name.data(), 0, nullptr));
    EXPECT_NE(0, DaxWaveDeviceOpen(sid, nullptr, &dev));
    EXPECT_NE(0, DaxWaveDeviceOpen(sid, "MixerPlayDevice", nullptr));
    // Three kinds of wrong handle: null, memory that holds no handle, and a live handle of the
    // wrong kind, since a session is not a ring.
    for (void* h : {static_cast<void*>(nullptr), bogus, session}) {
        EXPECT_NE(0, DaxWaveAppMappingDataOfBuffer(h, &out));
        EXPECT_NE(0, DaxWaveAppMappingRead(h, buf, 8, &out));
        EXPECT_NE(0, DaxWaveAppMappingWrite(h, buf, 8, &out));
        EXPECT_NE(0, DaxWaveAppMappingReadPositionEqualToWritePosition(h));
        EXPECT_NE(0, DaxWaveAppMappingWritePositionEqualToReadPosition(h));
        EXPECT_NE(0, DaxWaveAppMappingGetWaveStatus(h, pair));
        EXPECT_NE(0, DaxWaveAppMappingSetWaveStatus(h, 1));
        EXPECT_NE(0, DaxWaveDeviceWrite(h, buf, 8, &out));
        EXPECT_NE(0, DaxWaveDeviceRead(h, buf, 8, &out));
        EXPECT_NE(0, DaxWaveDeviceSetCapture(h, 1));
    }
    EXPECT_NE(0, DaxWaveAppMappingDataOfBuffer(ring, nullptr));
    EXPECT_NE(0, DaxWaveAppMappingRead(ring, nullptr, 8, &out));
    EXPECT_NE(0, DaxWaveAppMappingRead(ring, buf, 8, nullptr));
    EXPECT_NE(0, DaxWaveAppMappingWrite(ring, nullptr, 8, &out));
    EXPECT_NE(0, DaxWaveAppMappingWrite(ring, buf, 8, nullptr));
    EXPECT_NE(0, DaxWaveAppMappingGetWaveStatus(ring, nullptr));
    EXPECT_NE(0, DaxWaveDeviceWrite(dev, nullptr, 8, &out));
    EXPECT_NE(0, DaxWaveDeviceWrite(dev, buf, 8, nullptr));
    EXPECT_NE(0, DaxWaveDeviceRead(dev, nullptr, 8, &out));
    EXPECT_NE(0, DaxWaveDeviceRead(dev, buf, 8, nullptr));

    EXPECT_EQ(0xABCDu, out);
    EXPECT_EQ(7u, pair[0]);
    EXPECT_EQ(8u, pair[1]);
    EXPECT_EQ(std::vector<unsigned char>(64, 0), std::vector<unsigned char>(bogusBytes, bogusBytes + 64));
    // The refused reads and writes moved neither position: the 20 bytes written at the start are
    // still unread.
    EXPECT_EQ(20u, Level(ring));
    unsigned status[2] = {5, 5};
    ASSERT_EQ(0, DaxWaveAppMappingGetWaveStatus(ring, status));
    // Neither the status 1 nor the capture switch sent through the wrong handles reached this
    // ring.
    EXPECT_EQ(0u, status[0]);
}

TEST_F(RingBridge, OpenFailureInjection)
{
    const int sid = NewSession();
    void* h = &h;
    DaxWaveSetOpenFailure("");
    EXPECT_NE(0, DaxWaveMainMappingCreate(sid, &h));
    EXPECT_EQ(nullptr, h);
    void* play = OpenApp(sid, "MixerPlayDevice");

    // Naming a ring makes only the application's open of that name fail: the session and the
    // already open play ring still work.
    DaxWaveSetOpenFailure("MixerRecordDevice");
    void* session = nullptr;
    EXPECT_EQ(0, DaxWaveMainMappingCreate(sid, &session));
    EXPECT_NE(nullptr, session);
    auto rec = Name("MixerRecordDevice");
    h = &h;
    EXPECT_NE(0, DaxWaveAppMappingOpen(sid, rec.data(), 1, &h));
    EXPECT_EQ(nullptr, h);
    EXPECT_EQ(play, OpenApp(sid, "MixerPlayDevice"));
    OpenDevice(sid, "MixerRecordDevice");  // the device side is not affected

    // Null ends the injection, and the name refused a moment ago opens again.
    DaxWaveSetOpenFailure(nullptr);
    EXPECT_NE(nullptr, OpenApp(sid, "MixerRecordDevice", 1));
}

TEST_F(RingBridge, CallCountCountsPluginSideOnly)
{
    const int sid = NewSession();
    void* dev = OpenDevice(sid, "MixerRecordDevice");
    unsigned char buf[4] = {};
    unsigned n = 0;
    unsigned pair[2] = {};
    // The counter runs for the whole process and includes earlier tests, so only differences can
    // be checked.
    const unsigned long long before = DaxWaveGetCallCount();
    DaxWaveDeviceWrite(dev, buf, 4, &n);
    DaxWaveDeviceRead(dev, buf, 4, &n);
    DaxWaveDeviceSetCapture(dev, 1);
    DaxWaveSetNamespace(kovtest::TestNamespace().c_str());
    DaxWaveSetOpenFailure(nullptr);
    EXPECT_EQ(before, DaxWaveGetCallCount());

    void* session = nullptr;
    void* app = nullptr;
    auto name = Name("MixerRecordDevice");
    // Nine direct calls follow, one for each plug-in function, down to the status call with a null
    // handle. Fixture helpers that call these functions themselves would add to the sum, so none
    // is used in between.
    DaxWaveMainMappingCreate(sid, &session);
    DaxWaveAppMappingOpen(sid, name.data(), 1, &app);
    DaxWaveAppMappingDataOfBuffer(app, &n);
    DaxWaveAppMappingRead(app, buf, 4, &n);
    DaxWaveAppMappingWrite(app, buf, 4, &n);
    DaxWaveAppMappingReadPositionEqualToWritePosition(app);
    DaxWaveAppMappingWritePositionEqualToReadPosition(app);
    DaxWaveAppMappingGetWaveStatus(app, pair);
    DaxWaveAppMappingSetWaveStatus(nullptr, 0);  // failed calls count as well
    EXPECT_EQ(before + 9, DaxWaveGetCallCount());
}

// The count is kept in shards per thread: calls from many threads at once all
// count, on every shard.
TEST_F(RingBridge, CallCountSumsTheCallsOfEveryThread)
{
    constexpr int kThreads = 40;
    constexpr int kCalls = 500;
    const unsigned long long before = DaxWaveGetCallCount();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < kCalls; ++i) {
                // A null handle is enough because refused calls count too, so the threads need no
                // session or ring.
                DaxWaveAppMappingSetWaveStatus(nullptr, 0);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    // Read after all joins, when every call has finished: 40 threads of 500 calls must add exactly
    // 20000.
    EXPECT_EQ(before + static_cast<unsigned long long>(kThreads) * kCalls, DaxWaveGetCallCount());
}

}  // namespace
