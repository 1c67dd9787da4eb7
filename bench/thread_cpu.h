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

// CPU seconds of the threads that are not among `others` (the scheduler's nanosecond count),
// and of those among them whose name is `named` (a library's worker threads, say).
struct ThreadsCpu {
    double all = 0;
    double named = 0;
};
inline ThreadsCpu CpuOfThreadsBesides(const std::set<int>& others, const std::string& named) {
    ThreadsCpu cpu;
    for (const int id : Threads()) {
        if (others.count(id)) continue;
        const std::string task = "/proc/self/task/" + std::to_string(id);
        std::ifstream stat(task + "/schedstat");
        double run = 0;
        if (!(stat >> run)) continue;
        cpu.all += run * 1e-9;
        std::string name;
        if (std::getline(std::ifstream(task + "/comm"), name) && name == named)
            cpu.named += run * 1e-9;
    }
    return cpu;
}

inline double CpuOfThreadsBesides(const std::set<int>& others) {
    return CpuOfThreadsBesides(others, {}).all;
}

}  // namespace bench
