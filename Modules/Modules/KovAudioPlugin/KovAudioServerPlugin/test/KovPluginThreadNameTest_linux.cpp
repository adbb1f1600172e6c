// The workers carry their session in their names, as top -H shows them.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "KovPluginFixture.h"
#include "KovTestSession.h"

namespace {

// Linux lists each thread of the process as a directory under /proc/self/task, with its name in
// the file comm. Threads that share a name appear once in the set.
std::set<std::string> ThreadNames()
{
    std::set<std::string> names;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) {
        return names;
    }
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        // A thread may end between the listing and the read; its file then gives no line and it is
        // skipped.
        if (std::getline(comm, name)) {
            names.insert(name);
        }
    }
    closedir(dir);
    return names;
}

// Polls until one snapshot shows both names, or neither if `present` is false. One name alone
// satisfies neither case, and after 20 seconds the answer is false.
bool WaitForNames(const std::string& a, const std::string& b, bool present)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::set<std::string> names = ThreadNames();
        const bool hasA = names.count(a) > 0;
        const bool hasB = names.count(b) > 0;
        if (present ? hasA && hasB : !hasA && !hasB) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

class WorkerNames : public KovPluginFixture {};

TEST_F(WorkerNames, PlayAndCommandThreadsAreNamedAfterTheirSession)
{
    KovTestSession s;
    ASSERT_EQ(s.loadResult, 0);
    const std::string id = std::to_string(s.host.ctx.sessionId);
    EXPECT_TRUE(WaitForNames("kovplay" + id, "kovcmd" + id, true));
    EXPECT_EQ(s.Unload(), 0);
    // Waits rather than looking once, because the kernel may list a thread for a moment after it
    // was joined.
    EXPECT_TRUE(WaitForNames("kovplay" + id, "kovcmd" + id, false));
}

}  // namespace
