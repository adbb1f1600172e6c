/*
 * Counts this process's threads by listing a procfs directory.
 */
#include "KovThreadCount.h"

#include <dirent.h>

// One entry per thread under /proc/self/task.
int KovThreadCount()
{
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) {
        return -1;
    }
    int n = 0;
    while (const dirent* entry = readdir(dir)) {
        // Skips the "." and ".." entries, which are not threads.
        n += entry->d_name[0] != '.' ? 1 : 0;
    }
    closedir(dir);
    return n;
}
