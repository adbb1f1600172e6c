// A namespace of shared objects for this test process alone, so that test
// processes running side by side never meet. A forked child inherits it.
#ifndef RING_BRIDGE_TEST_NAMESPACE_H
#define RING_BRIDGE_TEST_NAMESPACE_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace kovtest {

inline const std::string& TestNamespace()
{
    static const std::string ns = [] {
        std::random_device rd;
        const std::uint64_t seed =
            (static_cast<std::uint64_t>(rd()) << 32) ^ rd() ^
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        char text[32];
        std::snprintf(text, sizeof text, "kovtest_%012llx", static_cast<unsigned long long>(seed & 0xFFFFFFFFFFFFull));
        return std::string(text);
    }();
    return ns;
}

}  // namespace kovtest

#endif  // RING_BRIDGE_TEST_NAMESPACE_H
