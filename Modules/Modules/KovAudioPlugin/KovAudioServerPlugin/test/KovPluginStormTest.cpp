// A lifecycle storm: many sessions in one process, each driven through a
// random (fixed-seed) sequence of host events while its workers run. One host
// thread per group of sessions, so every session sees one call at a time, as
// the host guarantees, while the groups run side by side.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "KovAudioCodec.h"
#include "KovLogCapture.h"
#include "KovPluginFixture.h"
#include "KovSignal.h"
#include "KovTestSession.h"
#include "KovThreadCount.h"

namespace {

constexpr int kGroups = 10;             // host threads
constexpr int kSessionsPerGroup = 6;    // 60 sessions
constexpr int kEventsPerSession = 180;  // 10800 events
constexpr uint32_t kSeed = 20240607;

enum class Event { Load, Unload, Connect, Disconnect, Logout, AudioIn, Play, Count };

const char* Name(Event e)
{
    static const char* const names[] = {"load", "unload", "connect", "disconnect", "logout", "audio in", "play"};
    return names[static_cast<int>(e)];
}

// What every session shares: read-only packets and PCM.
struct Material {
    std::vector<std::vector<unsigned char>> packets;  // microphone packets, valid and not
    std::vector<char> pcm;                            // one 20 ms packet of played PCM
};

std::vector<unsigned char> Encoded(uint16_t marker, int rate, int channels)
{
    std::unique_ptr<AudioEncoder> enc(KovAudioCodecFactory::CreateEncoder(1));
    const int frames = rate / 50;
    std::vector<unsigned char> packet(13, 0);
    if (enc == nullptr || enc->Init(1, channels, rate, frames) != 0) {
        return packet;
    }
    const std::vector<char> pcm = KovAsBytes(KovSine(rate, channels, 1000.0, 8000.0, frames));
    std::vector<char> out(5120);
    int n = 0;
    enc->Encode(pcm.data(), static_cast<int>(pcm.size()), out.data(), 5120, &n);
    packet[0] = static_cast<unsigned char>(marker & 0xFF);
    packet[1] = static_cast<unsigned char>(marker >> 8);
    packet.insert(packet.end(), out.begin(), out.begin() + (n > 0 ? n : 0));
    return packet;
}

Material MakeMaterial()
{
    Material m;
    m.packets.push_back(Encoded(0xA1A1, 48000, 2));
    m.packets.push_back(Encoded(0xA1A2, 16000, 1));
    m.packets.push_back(std::vector<unsigned char>(200, 0x5A));  // does not decode
    m.packets.push_back(std::vector<unsigned char>(5, 0xA1));    // shorter than a header
    m.pcm = KovAsBytes(KovSine(48000, 2, 440.0, 6000.0, 960));
    return m;
}

struct Tally {
    int events = 0;
    int loads = 0;
    int unloads = 0;
    size_t played = 0;  // playback packets the play threads sent
    std::vector<std::string> failures;
};

// One session slot: a context that is loaded and unloaded again and again.
class StormSession {
public:
    StormSession() : m_session(new KovTestSession()) { m_loaded = m_session->loadResult == 0; }
    bool Loaded() const { return m_loaded; }
    int32_t Id() const { return m_session->host.ctx.sessionId; }

    // Runs one event and checks its result against the documented one.
    void Run(Event e, const Material& m, std::mt19937& rng, Tally& t)
    {
        int rc = 0;
        int expected = m_loaded ? 0 : -10000;
        switch (e) {
        case Event::Load:
            rc = m_session->Load();
            expected = 0;
            m_loaded = rc == 0;
            ++t.loads;
            break;
        case Event::Unload:
            rc = m_session->Unload();
            expected = 0;
            m_loaded = false;
            ++t.unloads;
            break;
        case Event::Connect:
            rc = m_session->Connect();
            break;
        case Event::Disconnect:
            rc = m_session->Disconnect();
            break;
        case Event::Logout:
            rc = m_session->Logout();
            break;
        case Event::AudioIn: {
            const auto& p = m.packets[rng() % m.packets.size()];
            rc = m_session->host.Deliver(0x140A, p.data(), static_cast<uint32_t>(p.size()));
            break;
        }
        case Event::Play:
            for (unsigned n = 1 + rng() % 3; n > 0; --n) {
                m_session->Play(m.pcm.data(), static_cast<unsigned>(m.pcm.size()));
            }
            break;
        case Event::Count:
            break;
        }
        ++t.events;
        if (rc != expected) {
            t.failures.push_back("session " + std::to_string(Id()) + ": " + Name(e) + " returned " +
                                 std::to_string(rc) + ", expected " + std::to_string(expected));
        }
        t.played += m_session->host.CountOfType(0x1405);
        m_session->host.Clear();  // keeps the captured messages of a long run small
    }

    // At the end: unloads if still loaded.
    void Finish(Tally& t)
    {
        if (m_loaded) {
            const int rc = m_session->Unload();
            ++t.unloads;
            m_loaded = false;
            if (rc != 0) {
                t.failures.push_back("session " + std::to_string(Id()) + ": final unload returned " +
                                     std::to_string(rc));
            }
        }
    }

private:
    std::unique_ptr<KovTestSession> m_session;  // keeps its fake host for the whole storm
    bool m_loaded;
};

// Picks the next event of a session. An unloaded session mostly gets loaded
// again, but also receives messages (the host may still deliver some).
Event NextEvent(bool loaded, std::mt19937& rng)
{
    const unsigned r = rng() % 100;
    if (!loaded) {
        if (r < 70) {
            return Event::Load;
        }
        const Event late[] = {Event::Connect, Event::Disconnect, Event::Logout, Event::AudioIn};
        return late[r % 4];
    }
    if (r < 2) {
        return Event::Unload;
    }
    if (r < 22) {
        return Event::Connect;
    }
    if (r < 34) {
        return Event::Disconnect;
    }
    if (r < 38) {
        return Event::Logout;
    }
    if (r < 70) {
        return Event::AudioIn;
    }
    return Event::Play;
}

void RunGroup(int group, const Material& m, Tally& t)
{
    std::mt19937 rng(kSeed + static_cast<uint32_t>(group));
    std::vector<std::unique_ptr<StormSession>> sessions;
    for (int i = 0; i < kSessionsPerGroup; ++i) {
        sessions.emplace_back(new StormSession());
        ++t.loads;
        ++t.events;
        if (!sessions.back()->Loaded()) {
            t.failures.push_back("first load failed");
        }
    }
    std::vector<int> left(kSessionsPerGroup, kEventsPerSession - 1);
    int remaining = kSessionsPerGroup * (kEventsPerSession - 1);
    while (remaining > 0) {
        const int i = static_cast<int>(rng() % kSessionsPerGroup);
        if (left[i] == 0) {
            continue;
        }
        --left[i];
        --remaining;
        sessions[i]->Run(NextEvent(sessions[i]->Loaded(), rng), m, rng, t);
    }
    for (auto& s : sessions) {
        s->Finish(t);
    }
}

size_t CountPrefix(const std::vector<std::string>& texts, const std::string& prefix)
{
    size_t n = 0;
    for (const auto& text : texts) {
        n += text.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    }
    return n;
}

class PluginStorm : public KovPluginFixture {};

TEST_F(PluginStorm, ManySessionsThroughRandomLifecyclesLeaveNothingBehind)
{
    const Material material = MakeMaterial();
    for (const auto& p : material.packets) {
        ASSERT_GE(p.size(), 5u);
    }
    KovLogCapture log(3);
    // A first thread makes a sanitizer start its own helper thread, which
    // must count in both figures.
    std::thread([] {}).join();
    const int threadsBefore = KovThreadCount();
    const auto start = std::chrono::steady_clock::now();

    std::vector<Tally> tallies(kGroups);
    std::vector<std::thread> hosts;
    for (int g = 0; g < kGroups; ++g) {
        hosts.emplace_back(RunGroup, g, std::cref(material), std::ref(tallies[g]));
    }
    for (auto& h : hosts) {
        h.join();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int threadsAfter = KovThreadCount();

    Tally total;
    for (const Tally& t : tallies) {
        total.events += t.events;
        total.loads += t.loads;
        total.unloads += t.unloads;
        total.played += t.played;
        total.failures.insert(total.failures.end(), t.failures.begin(), t.failures.end());
    }
    std::printf("storm: %d sessions, %d events, %d loads, %d unloads, %zu packets played in %.1f s\n",
                kGroups * kSessionsPerGroup, total.events, total.loads, total.unloads, total.played, seconds);
    EXPECT_GE(total.events, 10000);
    EXPECT_EQ(total.loads, total.unloads);
    for (size_t i = 0; i < total.failures.size() && i < 20; ++i) {
        ADD_FAILURE() << total.failures[i];
    }
    EXPECT_TRUE(total.failures.empty()) << total.failures.size() << " unexpected results";

    // Every load started both workers and every unload saw both of them end.
    const std::vector<std::string> texts = log.Texts();
    const auto loads = static_cast<size_t>(total.loads);
    EXPECT_EQ(CountPrefix(texts, "audio svr play thread begin.sessionId["), loads);
    EXPECT_EQ(CountPrefix(texts, "audio svr cmd thread begin. sessionid["), loads);
    EXPECT_EQ(CountPrefix(texts, "audio svr play thread over."), loads);
    EXPECT_EQ(CountPrefix(texts, "audio svr cmd thread exit"), loads);
    if (threadsBefore >= 0) {
        EXPECT_EQ(threadsAfter, threadsBefore);
    }
}

}  // namespace
