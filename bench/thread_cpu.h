#pragma once

// CPU of the threads a component started, apart from the stand-ins running in the same
// process: note the threads before the component starts, count the others afterwards.

#include <dirent.h>

#include <fstream>
#include <set>
#include <string>

namespace bench {

// The process's threads now.
inline std::set<int> Threads() {
    std::set<int> ids;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(d)) {
            if (e->d_name[0] != '.') ids.insert(std::stoi(e->d_name));
        }
        ::closedir(d);
    }
    return ids;
}

// CPU seconds of the threads that are not among `others` (the scheduler's nanosecond count).
inline double CpuOfThreadsBesides(const std::set<int>& others) {
    double ns = 0;
    for (const int id : Threads()) {
        if (others.count(id)) continue;
        std::ifstream stat("/proc/self/task/" + std::to_string(id) + "/schedstat");
        double run = 0;
        if (stat >> run) ns += run;
    }
    return ns * 1e-9;
}

}  // namespace bench
