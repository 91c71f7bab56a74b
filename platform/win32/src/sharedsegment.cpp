#include "win32/sharedsegment.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace telvio::win32::shm {
namespace {

std::uint64_t Hash64(const std::string& s) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::string NameStart(const SegmentLayout& layout) {
    return std::string("telvio-") + layout.kind + "-";
}

} // namespace

void* Map(const SegmentLayout& layout, const std::string& prefix, std::string* nameOut) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(Hash64(prefix)));
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string name = "/" + NameStart(layout) + hex;
        if (attempt > 0)
            name += "-" + std::to_string(attempt);
        int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return nullptr;
        ::flock(fd, LOCK_EX);
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            ::close(fd);
            return nullptr;
        }
        bool fresh = st.st_size == 0;
        if (fresh && ::ftruncate(fd, static_cast<off_t>(layout.size)) != 0) {
            ::close(fd);
            return nullptr;
        }
        if (!fresh && static_cast<std::size_t>(st.st_size) != layout.size) {
            ::close(fd); // another layout under our name: take the next name
            continue;
        }
        void* p = ::mmap(nullptr, layout.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            ::close(fd);
            return nullptr;
        }
        Found found = fresh ? Found::Unfinished : layout.validate(p, prefix);
        if (found == Found::Unfinished)
            layout.initialise(p, prefix);
        ::flock(fd, LOCK_UN);
        ::close(fd);
        if (found == Found::Foreign) {
            ::munmap(p, layout.size);
            continue;
        }
        if (nameOut)
            *nameOut = name;
        return p;
    }
    errno = EEXIST;
    return nullptr;
}

void RemoveStale(const SegmentLayout& layout) {
    DIR* dir = ::opendir("/dev/shm");
    if (!dir)
        return;
    const std::string start = NameStart(layout);
    std::vector<std::string> stale;
    while (dirent* entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, start.c_str(), start.size()) != 0)
            continue;
        std::string name = std::string("/") + entry->d_name;
        int fd = ::shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
        if (fd < 0)
            continue;
        struct stat st {};
        // A segment being created is locked; leave it alone.
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 &&
            static_cast<std::size_t>(st.st_size) >= layout.headerSize) {
            void* p = ::mmap(nullptr, layout.headerSize, PROT_READ, MAP_SHARED, fd, 0);
            if (p != MAP_FAILED) {
                std::string prefix = layout.prefixOf(p);
                std::error_code ec;
                if (!prefix.empty() && !std::filesystem::exists(prefix, ec) && !ec)
                    stale.push_back(name);
                ::munmap(p, layout.headerSize);
            }
        }
        ::close(fd);
    }
    ::closedir(dir);
    for (const auto& name : stale)
        ::shm_unlink(name.c_str());
}

void InitRobustMutex(pthread_mutex_t& mutex) {
    pthread_mutexattr_t attr;
    ::pthread_mutexattr_init(&attr);
    ::pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    ::pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    ::pthread_mutex_init(&mutex, &attr);
    ::pthread_mutexattr_destroy(&attr);
}

bool LockRobustMutex(pthread_mutex_t& mutex, const char* what) {
    int r = ::pthread_mutex_lock(&mutex);
    if (r == EOWNERDEAD) {
        ::pthread_mutex_consistent(&mutex);
        return true;
    }
    if (r != 0) {
        std::fprintf(stderr, "telvio: %s lock unusable (%d)\n", what, r);
        std::abort();
    }
    return false;
}

} // namespace telvio::win32::shm
