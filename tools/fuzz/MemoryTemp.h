// The fuzz targets' temporary files (the prefix, the one file each input is written to and read back from, the
// prefix's hives and shared objects) live in memory where the machine has a memory file system: on a disk every
// input waits for the file system's writes.
#pragma once

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace fuzz {

inline void TemporaryFilesInMemory() {
    struct stat st {};
    if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK | X_OK) == 0)
        ::setenv("TMPDIR", "/dev/shm", 1);
}

} // namespace fuzz
