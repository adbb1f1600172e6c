#include "KovDateTime.h"

#include <chrono>
#include <thread>

extern "C" void KovSleep(int milliseconds)
{
    if (milliseconds <= 0) {
        return;
    }
    // sleep_for may wake early on some clocks; the steady clock decides.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now()) {
        std::this_thread::sleep_for(deadline - now);
    }
}
