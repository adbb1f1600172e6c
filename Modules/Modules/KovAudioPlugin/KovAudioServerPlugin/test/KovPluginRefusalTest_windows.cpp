// Windows: a load that meets a file-backed section at the session object's
// name fails, and its level-1 refusal line names the section (its owner's RID
// and its section attributes, SEC_FILE among them).
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>

#include "DaxWaveHostControl.h"
#include "KovAudioServerPlugin.h"
#include "KovFakeHost.h"
#include "KovLogCapture.h"
#include "KovPluginFixture.h"
#include "KovShmSecurityTestSupport_windows.h"

namespace kovtest {

std::string ObjectPrefix()
{
    char prefix[64];
    int isPrivate = 0;
    return DaxWaveGetObjectNamespace(prefix, sizeof prefix, &isPrivate) == 0 ? std::string(prefix) : std::string("?");
}

}  // namespace kovtest

namespace {

class PluginRefusal : public KovPluginFixture {};

// A section at `object` that a temporary file backs, with our owner, DACL and
// label, so that only its backing can refuse it; gone with the scope.
class FileSection {
public:
    explicit FileSection(const std::wstring& object)
    {
        wchar_t folder[MAX_PATH];
        wchar_t path[MAX_PATH];
        if (GetTempPathW(MAX_PATH, folder) == 0 || GetTempFileNameW(folder, L"kov", 0, path) == 0) {
            return;
        }
        m_file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        kovtest::SddlAttributes security(kovtest::OwnerOnlySddl());
        if (m_file != INVALID_HANDLE_VALUE && security.Valid()) {
            m_section = CreateFileMappingW(m_file, security.Get(), PAGE_READWRITE, 0, 65536, object.c_str());
        }
    }
    ~FileSection()
    {
        if (m_section != nullptr) {
            CloseHandle(m_section);
        }
        if (m_file != INVALID_HANDLE_VALUE) {
            CloseHandle(m_file);
        }
    }
    FileSection(const FileSection&) = delete;
    FileSection& operator=(const FileSection&) = delete;
    bool Made() const { return m_section != nullptr; }

private:
    HANDLE m_file = INVALID_HANDLE_VALUE;
    HANDLE m_section = nullptr;
};

TEST_F(PluginRefusal, FileBackedSessionObjectIsNamedInTheRefusalLine)
{
    const int32_t sessionId = KovTestNextSessionId();
    char where[256];
    ASSERT_EQ(0, DaxWaveObjectPath(sessionId, nullptr, where, sizeof where));
    const std::wstring object = kovtest::WinObjectName("map", where, "#0.0");
    FileSection squatter(object);
    ASSERT_TRUE(squatter.Made());

    KovLogCapture log;
    KovFakeHost host(sessionId);
    EXPECT_EQ(-10000, KovAudioServerModuleLoad(&host.ctx));
    char path[512];
    unsigned owner = 0;
    unsigned mode = 0;
    unsigned links = 0;
    ASSERT_EQ(0, DaxWaveLastRefusal(path, sizeof path, &owner, &mode, &links));
    EXPECT_EQ(std::string(object.begin(), object.end()), path);
    EXPECT_EQ(kovtest::TokenUserRid(), owner);
    EXPECT_NE(0u, mode & SEC_FILE) << std::hex << mode;
    char line[768];
    std::snprintf(line, sizeof line, "audio svr sessionID[%d], refused object[%s] owner[%u] mode[%06o] links[0].",
                  sessionId, path, owner, mode);
    bool found = false;
    for (const KovLogLine& l : log.Lines()) {
        found = found || (l.level == 1 && l.text == line);
    }
    EXPECT_TRUE(found) << line;
    EXPECT_EQ(0, DaxWaveRemove(sessionId));
}

}  // namespace
