/*
 * Probes output paths by opening them, compares paths in resolved form and writes whole texts. The
 * probes leave existing content as it was, while KovHostWriteFile truncates.
 */
#include "KovHostFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

bool KovHostProbeWritable(const std::string& path, std::string* error)
{
    std::error_code ec;
    const bool existed = std::filesystem::exists(path, ec);
    if (existed && std::filesystem::is_directory(path, ec)) {
        *error = "is a directory";
        return false;
    }
    // Append mode creates a missing file but keeps what an existing one holds; "wb" would empty
    // it.
    FILE* f = std::fopen(path.c_str(), "ab");
    if (f == nullptr) {
        *error = std::strerror(errno);
        return false;
    }
    std::fclose(f);
    if (!existed) {
        std::filesystem::remove(path, ec);
    }
    return true;
}

bool KovHostProbeReportPath(const std::string& path, std::string* error)
{
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // Tested before the probe opens anything, since opening a pipe, for example, can block. A path
    // that does not exist yet passes on to the probe.
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        *error = "exists and is not a regular file";
        return false;
    }
    return KovHostProbeWritable(path, error);
}

bool KovHostSamePath(const std::string& a, const std::string& b)
{
    std::error_code ecA;
    std::error_code ecB;
    const std::filesystem::path pa = std::filesystem::weakly_canonical(a, ecA);
    const std::filesystem::path pb = std::filesystem::weakly_canonical(b, ecB);
    return ecA || ecB ? a == b : pa == pb;
}

int KovHostWriteFile(const std::string& path, const std::string& text, std::string* error)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        *error = std::strerror(errno);
        return -1;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Saved because fclose may change errno. The close is checked as well: buffered bytes may
    // reach the disk only then, so a full disk can first show there.
    const int savedErrno = errno;
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        *error = std::strerror(written ? errno : savedErrno);
        return -1;
    }
    return 0;
}
