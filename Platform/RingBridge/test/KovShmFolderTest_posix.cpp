// The objects' folder and the link count of objects on POSIX: a folder is
// made owner-writable only and used only if it is a directory of ours that
// nobody else can write; an object with a second name is refused untouched.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "KovShmFolder.h"
#include "KovShmRegionTestSupport.h"

namespace {

constexpr std::size_t kSize = 8192;

std::string Path(const std::string& name)
{
    std::string path;
    EXPECT_EQ(kKovWaveOk, KovShmRegion::PathOf(name, &path)) << name;
    return path;
}

// A second name of one of our objects: not a ring of its own, whatever it links to.
TEST(KovShmFolderPosix, ObjectWithASecondNameIsRefusedUntouched)
{
    const std::string first = kovtest::Object(".linked");
    const std::string second = kovtest::Object(".linkname");
    kovtest::MustOpen(first, kSize, true);
    ASSERT_EQ(0, link(Path(first).c_str(), Path(second).c_str()));
    KovShmRegion* region = nullptr;
    bool created = false;
    EXPECT_EQ(kKovWaveNotOwned, KovShmRegion::Open(second, kSize, &region, &created));
    EXPECT_EQ(nullptr, region);
    KovShmRefusal refusal;
    ASSERT_TRUE(KovShmRegion::LastRefusal(&refusal));
    EXPECT_EQ(Path(second), refusal.path);
    EXPECT_EQ(2u, refusal.links);
    struct stat st = {};
    ASSERT_EQ(0, lstat(Path(first).c_str(), &st));
    EXPECT_EQ(2u, static_cast<unsigned>(st.st_nlink));
    KovShmRegion::Unlink(second);
    KovShmRegion::Unlink(first);
}

struct FolderCase {
    const char* what;
    std::function<void(const std::string& path)> make;  // what stands at the folder's name first
    bool usable;
    mode_t mode;  // the folder's mode afterwards, when usable
};

// Made when missing, exactly 0711 whatever the umask; refused when it is not a
// directory of ours only we can write (a link to one is removed and the folder made anew).
TEST(KovShmFolderPosix, FolderIsMadeOrCheckedAtFirstUse)
{
    const std::string base = "/dev/shm/" + kovtest::TestNamespace() + "_folders";
    ASSERT_EQ(0, mkdir(base.c_str(), 0700));
    const FolderCase cases[] = {
        {"missing", [](const std::string&) {}, true, 0711},
        {"ours, 0700", [](const std::string& p) { ASSERT_EQ(0, mkdir(p.c_str(), 0700)); }, true, 0700},
        {"group-writable",
         [](const std::string& p) {
             ASSERT_EQ(0, mkdir(p.c_str(), 0770));
             ASSERT_EQ(0, chmod(p.c_str(), 0770));
         },
         false, 0},
        {"other-writable",
         [](const std::string& p) {
             ASSERT_EQ(0, mkdir(p.c_str(), 0777));
             ASSERT_EQ(0, chmod(p.c_str(), 0703));
         },
         false, 0},
        {"symbolic link to a folder of ours",
         [&](const std::string& p) { ASSERT_EQ(0, symlink(base.c_str(), p.c_str())); }, true, 0711},
        {"file", [](const std::string& p) { close(open(p.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600)); },
         true, 0711},
    };
    const mode_t old = umask(0077);
    int index = 0;
    for (const FolderCase& c : cases) {
        const std::string path = base + "/f" + std::to_string(index++);
        c.make(path);
        ASSERT_EQ(kKovWaveOk, KovShmFolder::SetPath(path.c_str())) << c.what;
        const std::string name = kovtest::Object(".infolder");
        KovShmRegion* region = nullptr;
        bool created = false;
        const int r = KovShmRegion::Open(name, kSize, &region, &created);
        struct stat st = {};
        if (c.usable) {
            EXPECT_EQ(kKovWaveOk, r) << c.what;
            ASSERT_EQ(0, lstat(path.c_str(), &st)) << c.what;
            EXPECT_EQ(static_cast<mode_t>(S_IFDIR | c.mode), st.st_mode) << c.what;
            delete region;
            EXPECT_EQ(kKovWaveOk, KovShmRegion::Unlink(name)) << c.what;
        } else {
            EXPECT_EQ(kKovWaveNotOwned, r) << c.what;
            KovShmRefusal refusal;
            ASSERT_TRUE(KovShmRegion::LastRefusal(&refusal)) << c.what;
            EXPECT_EQ(path, refusal.path) << c.what;
            ASSERT_EQ(0, lstat(path.c_str(), &st)) << c.what;
            EXPECT_EQ(0u, st.st_nlink > 2 ? 1u : 0u) << c.what << ": something was created in it";
        }
        rmdir(path.c_str());
        unlink(path.c_str());
    }
    umask(old);
    KovShmFolder::SetPath(nullptr);
    EXPECT_EQ(0, rmdir(base.c_str()));
}

}  // namespace
