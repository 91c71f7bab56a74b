/*
 * Counts the process's threads, the caller included, from procfs; 0 if the folder cannot be
 * opened.
 */
#include "testing/Threads.h"

#include <dirent.h>

namespace telvio::testing {

int ThreadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

} // namespace telvio::testing
