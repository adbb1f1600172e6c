// The workers under load: the test and every thread it starts share two cores
// with two threads that never sleep, so the workers start late and are
// preempted anywhere: an unload may come before a worker has begun its first
// sleep, while it sleeps, or during a pass.
#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <thread>
#include <vector>

#include "DaxWaveHostControl.h"
#include "KovPluginFixture.h"
#include "KovTestSession.h"

namespace {

// Pins the calling thread (and so every thread it starts from then on) to two
// of the CPUs it may use; the old set comes back at destruction.
class KovTwoCores {
public:
    KovTwoCores()
    {
        m_ok = sched_getaffinity(0, sizeof m_old, &m_old) == 0;
        cpu_set_t two;
        CPU_ZERO(&two);
        int taken = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
            if (CPU_ISSET(cpu, &m_old)) {
                CPU_SET(cpu, &two);
                ++taken;
            }
        }
        m_ok = m_ok && sched_setaffinity(0, sizeof two, &two) == 0;
    }
    ~KovTwoCores()
    {
        if (m_ok) {
            sched_setaffinity(0, sizeof m_old, &m_old);
        }
    }
    bool Ok() const { return m_ok; }

private:
    cpu_set_t m_old;
    bool m_ok;
};

// Two threads that never sleep beside the test, on its two cores.
class KovBusyCores {
public:
    KovBusyCores()
    {
        for (int i = 0; i < 2; ++i) {
            m_threads.emplace_back([this] {
                while (!m_stop.load(std::memory_order_relaxed)) {
                }
            });
        }
    }
    ~KovBusyCores()
    {
        m_stop = true;
        for (std::thread& t : m_threads) {
            t.join();
        }
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

class UnderLoad : public KovPluginFixture {};

// A recording status change made just before unload is reported by exactly
// one record start, sent before unload returns.
TEST_F(UnderLoad, AStatusChangeJustBeforeUnloadIsReportedByOneRecordStart)
{
    KovTwoCores pin;
    ASSERT_TRUE(pin.Ok());
    KovBusyCores busy;
    constexpr int kRuns = 60;
    int missed = 0;
    for (int run = 0; run < kRuns; ++run) {
        KovTestSession s;
        ASSERT_EQ(s.loadResult, 0);
        ASSERT_EQ(s.Connect(), 0);
        DaxWaveDeviceSetCapture(s.Microphone(), 1);
        ASSERT_EQ(s.Unload(), 0);
        const size_t starts = s.host.CountOfType(0x1408);
        EXPECT_LE(starts, 1u) << "run " << run;
        missed += starts == 0 ? 1 : 0;
        EXPECT_EQ(s.host.CountOfType(0x1407), 1u) << "run " << run << ": only the connect's record stop";
    }
    EXPECT_EQ(missed, 0) << "of " << kRuns << " unloads, these sent no record start";
}

}  // namespace
