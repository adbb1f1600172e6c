// The two back-ends behind one interface, driven by one table: each row is a
// back-end as g_audioDriverMode selects it, with what it must do. Every test
// runs on the session's real rings and the real device library; the flag is
// set back to ring mode after each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "DaxWaveHostControl.h"
#include "KovAudioServerBackend.h"
#include "KovAudioServerDeviceBackend.h"
#include "KovAudioServerInfo.h"
#include "KovAudioServerPlay.h"
#include "KovAudioServerRingBackend.h"
#include "KovAuidoServerDevice.h"
#include "KovTestSession.h"

namespace {

constexpr unsigned kPacket = 3840;  // 20 ms of the default format
constexpr unsigned kMicBytes = 640;

struct BackendRow {
    const char* name;
    bool deviceMode;
    bool readyWhenEmpty;       // PlayPacketReady with nothing queued
    unsigned availWhenQueued;  // *avail once a packet is queued
    bool dropsQueuedPcm;       // DropPlayData, DropRecordData and connect empty the queues
    bool formatsFromDevice;    // LoadCfg copies the device library's formats
    bool readsPolicy;          // LoadCfg asks the policy reader
    KovAudioSvrPlayReadResult::Failure emptyRead;
    uint32_t writtenByEmptyRead;  // the bytes of the buffer a failed read may have touched
    unsigned burstPackets;        // PlayBurstPackets of the default packet: 0, or one ring's worth
    bool fitsLongPacket;          // PlayPacketFits of a packet one byte longer than the buffer
    // ReadPlayPacket of a queued packet with less than a packet said to wait,
    // or a buffer shorter than the packet length.
    KovAudioSvrPlayReadResult::Failure unfitRead;
    bool backlogSeen;  // RecordBacklog counts what was written and not yet taken
    bool keepsStatus;  // ShiftRecordStatus shifts the pair, with the device's capture status on top
};

const BackendRow kRows[] = {
    {"Ring", false, false, kPacket, true, false, true, KovAudioSvrPlayReadResult::kShortRingRead, kPacket, 136, false,
     KovAudioSvrPlayReadResult::kNotRead, true, true},
    {"Device", true, true, 0, false, true, false, KovAudioSvrPlayReadResult::kNothingQueued, kKovPlayPcmBufSize, 0,
     true, KovAudioSvrPlayReadResult::kNone, false, false},
};

std::vector<char> Pattern(size_t n, int seed)
{
    std::vector<char> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<char>((i * 13 + static_cast<size_t>(seed) * 5 + 1) & 0xFF);
    }
    return v;
}

int g_policyReads = 0;

// Stands for the host's policy: counts the reads and switches recording off.
int CountingPolicyReader(AudioSvrCfgInfo* info)
{
    ++g_policyReads;
    info->recordEn = 0;
    return 0;
}

int NextSessionId()
{
    static int next = 7100;
    return next++;
}

class Backend : public ::testing::TestWithParam<BackendRow> {
protected:
    void SetUp() override
    {
        KovTestUseOwnRingNamespace();
        KovAuidoServerDeviceReset();
        ctx.sessionId = NextSessionId();
        ASSERT_EQ(0, KovAudioSvrRingBackend::Instance().OpenSession(&ctx, &info));
        ASSERT_EQ(0, DaxWaveDeviceOpen(ctx.sessionId, "MixerPlayDevice", &m_speaker));
        ASSERT_EQ(0, DaxWaveDeviceOpen(ctx.sessionId, "MixerRecordDevice", &m_microphone));
        g_audioDriverMode = GetParam().deviceMode;
    }
    void TearDown() override
    {
        g_audioDriverMode = false;
        KovAuidoServerDeviceReset();
        DaxWaveRemove(ctx.sessionId);
    }

    const KovAudioSvrBackend& Selected() const { return KovAudioSvrSelectBackend(); }

    // Queues played PCM where the selected back-end reads it.
    void QueuePlay(const std::vector<char>& pcm)
    {
        if (GetParam().deviceMode) {
            ASSERT_EQ(static_cast<int>(pcm.size()), KovAuidoServerDevicePlay(pcm.data(), static_cast<int>(pcm.size())));
            return;
        }
        unsigned written = 0;
        ASSERT_EQ(0, DaxWaveDeviceWrite(m_speaker, pcm.data(), static_cast<unsigned>(pcm.size()), &written));
        ASSERT_EQ(pcm.size(), written);
    }
    // What the recording device received so far.
    std::vector<char> TakeRecorded()
    {
        std::vector<char> buf(65536);
        unsigned got = 0;
        if (GetParam().deviceMode) {
            EXPECT_EQ(0, KovAuidoServerDeviceTakeRecorded(buf.data(), static_cast<unsigned>(buf.size()), &got));
        } else {
            EXPECT_EQ(0, DaxWaveDeviceRead(m_microphone, buf.data(), static_cast<unsigned>(buf.size()), &got));
        }
        buf.resize(got);
        return buf;
    }
    // A read as the play thread makes it: *avail as PlayPacketReady reports it
    // (unless the test says otherwise).
    int Read(std::vector<char>* buf, int* len, uint32_t* written, KovAudioSvrPlayReadResult::Failure* failure = nullptr,
             unsigned avail = kPacket)
    {
        KovAudioSvrPlayReadResult result;
        const int rc = Selected().ReadPlayPacket(
            {info.GetPlayObj(), buf->data(), static_cast<unsigned>(buf->size()), kPacket, avail}, &result);
        *len = result.len;
        *written = result.written;
        if (failure != nullptr) {
            *failure = result.failure;
        }
        return rc;
    }

    KovContext ctx{};
    KovAudioSvrInfo info;

private:
protected:
    void* m_speaker = nullptr;
    void* m_microphone = nullptr;
};

TEST_P(Backend, TheFlagSelectsAtEveryCall)
{
    const BackendRow& row = GetParam();
    const KovAudioSvrBackend* expected =
        row.deviceMode ? static_cast<const KovAudioSvrBackend*>(&KovAudioSvrDeviceBackend::Instance())
                       : &KovAudioSvrRingBackend::Instance();
    EXPECT_EQ(expected, &Selected());
    g_audioDriverMode = !row.deviceMode;
    EXPECT_NE(expected, &Selected());
    g_audioDriverMode = row.deviceMode;
    EXPECT_EQ(expected, &Selected());
    EXPECT_EQ(row.burstPackets, Selected().PlayBurstPackets(kPacket));
    EXPECT_TRUE(Selected().PlayPacketFits(kKovPlayPcmBufSize, kKovPlayPcmBufSize));
    EXPECT_EQ(row.fitsLongPacket, Selected().PlayPacketFits(kKovPlayPcmBufSize + 1, kKovPlayPcmBufSize));
    EXPECT_EQ(0, Selected().OpenSession(&ctx, &info)) << "opening again is harmless either way";
}

TEST_P(Backend, PlayPacketsComeFromTheSelectedSource)
{
    const BackendRow& row = GetParam();
    unsigned avail = 99;
    EXPECT_EQ(row.readyWhenEmpty, Selected().PlayPacketReady(info.GetPlayObj(), kPacket, &avail));
    EXPECT_EQ(0u, avail);

    const std::vector<char> pcm = Pattern(kPacket, 1);
    QueuePlay(pcm);
    EXPECT_TRUE(Selected().PlayPacketReady(info.GetPlayObj(), kPacket, &avail));
    EXPECT_EQ(row.availWhenQueued, avail);

    std::vector<char> buf(kKovPlayPcmBufSize);
    int len = 0;
    uint32_t written = 0;
    ASSERT_EQ(0, Read(&buf, &len, &written));
    ASSERT_EQ(static_cast<int>(kPacket), len);
    EXPECT_EQ(kPacket, written);
    EXPECT_EQ(0, std::memcmp(buf.data(), pcm.data(), kPacket));

    // Nothing left: the read fails, says why, and how much of the buffer it may have touched.
    KovAudioSvrPlayReadResult::Failure failure = KovAudioSvrPlayReadResult::kNone;
    EXPECT_NE(0, Read(&buf, &len, &written, &failure));
    EXPECT_EQ(row.emptyRead, failure);
    EXPECT_EQ(0, len);
    EXPECT_EQ(row.writtenByEmptyRead, written);
}

// The ring back-end reads only a whole packet that fits the buffer, and
// refuses any other read without a call into the ring; the device library
// decides the amount itself.
TEST_P(Backend, ReadsOnlyWhatTheSourceCanHand)
{
    const BackendRow& row = GetParam();
    struct Case {
        unsigned avail;
        size_t capacity;
    } cases[] = {{kPacket - 1, kKovPlayPcmBufSize}, {kPacket, kPacket - 1}, {0, 16}};
    for (const Case& c : cases) {
        KovAuidoServerDeviceReset();
        Selected().DropPlayData(info.GetPlayObj());
        QueuePlay(Pattern(kPacket, 7));
        std::vector<char> buf(c.capacity);
        int len = -1;
        uint32_t written = 99;
        KovAudioSvrPlayReadResult::Failure failure = KovAudioSvrPlayReadResult::kShortRingRead;
        const unsigned long long calls = DaxWaveGetCallCount();
        const int rc = Read(&buf, &len, &written, &failure, c.avail);
        EXPECT_EQ(row.unfitRead, failure) << "avail " << c.avail << ", capacity " << c.capacity;
        if (row.unfitRead == KovAudioSvrPlayReadResult::kNotRead) {
            EXPECT_NE(0, rc);
            EXPECT_EQ(0, len);
            EXPECT_EQ(0u, written);
            EXPECT_EQ(calls, DaxWaveGetCallCount()) << "a refused read leaves the ring alone";
        } else {
            EXPECT_EQ(0, rc);
            EXPECT_EQ(std::min<size_t>(kPacket, c.capacity), static_cast<size_t>(len));
            EXPECT_LE(static_cast<size_t>(written), c.capacity);
        }
    }
}

TEST_P(Backend, IdleDropsOnlyWhatTheRingsQueue)
{
    const BackendRow& row = GetParam();
    QueuePlay(Pattern(kPacket, 2));
    Selected().DropPlayData(info.GetPlayObj());
    std::vector<char> buf(kKovPlayPcmBufSize);
    int len = 0;
    uint32_t written = 0;
    EXPECT_EQ(row.dropsQueuedPcm, Read(&buf, &len, &written) != 0);

    const std::vector<char> mic = Pattern(kMicBytes, 3);
    Selected().WriteRecordedPcm(info.GetRecordObj(), mic.data(), kMicBytes);
    Selected().DropRecordData(info.GetRecordObj());
    EXPECT_EQ(row.dropsQueuedPcm ? 0u : kMicBytes, TakeRecorded().size());
}

// What the record switch sees: the backlog, the status pair and the two
// drops. A back-end without either makes no ring call and leaves the pair.
TEST_P(Backend, TheRecordSwitchSeesTheSelectedSource)
{
    const BackendRow& row = GetParam();
    const std::vector<char> mic = Pattern(kMicBytes, 8);
    const unsigned long long before = DaxWaveGetCallCount();
    Selected().WriteRecordedPcm(info.GetRecordObj(), mic.data(), kMicBytes);
    EXPECT_EQ(row.backlogSeen ? kMicBytes : 0u, Selected().RecordBacklog(info.GetRecordObj()));
    ASSERT_EQ(0, DaxWaveDeviceSetCapture(m_microphone, 1));

    unsigned pair[2] = {7, 9};
    EXPECT_EQ(row.keepsStatus, Selected().ShiftRecordStatus(info.GetRecordObj(), pair));
    EXPECT_EQ(row.keepsStatus ? 1u : 7u, pair[0]);
    EXPECT_EQ(row.keepsStatus ? 7u : 9u, pair[1]) << "the previous status moves down, or the pair stays";

    Selected().DropRecordedPcm(info.GetRecordObj());
    EXPECT_EQ(0u, Selected().RecordBacklog(info.GetRecordObj()));
    Selected().ShiftRecordStatus(info.GetRecordObj(), pair);
    EXPECT_EQ(row.keepsStatus ? 1u : 7u, pair[0]) << "dropping the PCM keeps the status";

    Selected().WriteRecordedPcm(info.GetRecordObj(), mic.data(), kMicBytes);
    Selected().DropRecordData(info.GetRecordObj());
    EXPECT_EQ(0u, Selected().RecordBacklog(info.GetRecordObj()));
    Selected().ShiftRecordStatus(info.GetRecordObj(), pair);
    EXPECT_EQ(row.keepsStatus ? 0u : 7u, pair[0]) << "dropping the data clears the status";
    if (row.deviceMode) {
        EXPECT_EQ(before, DaxWaveGetCallCount()) << "the device back-end never calls the ring library";
    }
}

TEST_P(Backend, RecordedPcmReachesTheRecordingDevice)
{
    const std::vector<char> mic = Pattern(kMicBytes, 4);
    Selected().WriteRecordedPcm(info.GetRecordObj(), mic.data(), kMicBytes);
    EXPECT_EQ(mic, TakeRecorded());
}

TEST_P(Backend, ConnectAndDisconnectReset)
{
    const BackendRow& row = GetParam();
    for (int disconnect = 0; disconnect < 2; ++disconnect) {
        KovAuidoServerDeviceReset();
        QueuePlay(Pattern(kPacket, 5));
        const std::vector<char> mic = Pattern(kMicBytes, 6);
        Selected().WriteRecordedPcm(info.GetRecordObj(), mic.data(), kMicBytes);
        if (disconnect != 0) {
            Selected().OnDisconnect(&ctx, &info);
        } else {
            Selected().OnConnect(&ctx, &info);
        }
        KovAuidoServerDeviceCounters counters{};
        KovAuidoServerDeviceGetCounters(&counters);
        EXPECT_EQ(row.deviceMode && disconnect == 0 ? 1u : 0u, counters.connects);
        EXPECT_EQ(row.deviceMode && disconnect != 0 ? 1u : 0u, counters.disconnects);
        EXPECT_EQ(row.dropsQueuedPcm ? 0u : kMicBytes, TakeRecorded().size()) << "disconnect " << disconnect;
        unsigned level = 0;
        ASSERT_EQ(0, DaxWaveAppMappingDataOfBuffer(info.GetPlayObj(), &level));
        EXPECT_EQ(0u, level) << "the playback ring is emptied or was never used";
    }
}

TEST_P(Backend, TheConfigurationComesFromTheSelectedSource)
{
    const BackendRow& row = GetParam();
    AudioSvrCfgInfo device = kAudioSvrCfgDefaults;
    device.playCodec = 0;
    device.recordSamples = 16000;
    device.recordChannels = 1;
    KovAuidoServerDeviceSetCfg(&device);
    AudioSvrCfgInfo info2 = kAudioSvrCfgDefaults;
    g_policyReads = 0;
    EXPECT_EQ(0, Selected().LoadCfg(&info2, CountingPolicyReader));
    KovAuidoServerDeviceSetCfg(nullptr);
    EXPECT_EQ(row.readsPolicy ? 1 : 0, g_policyReads);
    EXPECT_EQ(row.readsPolicy ? 0 : 1, info2.recordEn) << "the reader's switch, or the device library's";
    const AudioSvrCfgInfo& expected = row.formatsFromDevice ? device : kAudioSvrCfgDefaults;
    EXPECT_EQ(expected.playCodec, info2.playCodec);
    EXPECT_EQ(expected.recordSamples, info2.recordSamples);
    EXPECT_EQ(expected.recordChannels, info2.recordChannels);
}

INSTANTIATE_TEST_SUITE_P(BothBackends, Backend, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<BackendRow>& p) { return std::string(p.param.name); });

}  // namespace
