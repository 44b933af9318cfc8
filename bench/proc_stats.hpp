#pragma once
// What the start-up benchmarks read from /proc: process start times on the boot-time clock,
// process trees, PSS and CPU time.
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace qv::bench {

inline std::string read_text(const std::string& path) {
    std::string out;
    if (std::FILE* f = std::fopen(path.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

// Fields after the command name of /proc/PID/stat, numbered as proc(5) numbers them.
inline std::vector<std::string> stat_fields(const std::string& pid) {
    const std::string stat = read_text("/proc/" + pid + "/stat");
    std::vector<std::string> out(3);
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream rest(stat.substr(close + 2));
    for (std::string f; rest >> f;) out.push_back(f);
    return out;
}

inline double boottime_now_ms() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return double(now.tv_sec) * 1000 + double(now.tv_nsec) / 1e6;
}

// When the process started, on the boot-time clock.
inline double process_start_ms(const std::string& pid = "self") {
    const auto f = stat_fields(pid);
    if (f.size() <= 22) return 0;
    return double(std::stoull(f[22])) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

inline std::map<int, int> parents() {
    std::map<int, int> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const auto name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto f = stat_fields(name);
        if (f.size() > 4) out[std::stoi(name)] = std::stoi(f[4]);
    }
    return out;
}

// The process and all its descendants.
inline std::vector<int> family_of(int root) {
    const auto tree = parents();
    std::vector<int> out{root};
    for (std::size_t i = 0; i < out.size(); ++i) {
        for (const auto& [pid, ppid] : tree) {
            if (ppid == out[i]) out.push_back(pid);
        }
    }
    return out;
}

inline long pss_kb(int pid) {
    std::istringstream in(read_text("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
    }
    return 0;
}

// Sums of smaps_rollup fields in kB: "Pss", "Private_Clean", "Private_Dirty"...
inline std::map<std::string, long> rollup_kb(int pid) {
    std::map<std::string, long> out;
    std::istringstream in(read_text("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    for (std::string line; std::getline(in, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos || line.find(" kB") == std::string::npos) continue;
        out[line.substr(0, colon)] = std::stol(line.substr(colon + 1));
    }
    return out;
}

// The memory only this process holds (Private_Clean + Private_Dirty).
inline long uss_kb(int pid) {
    auto r = rollup_kb(pid);
    return r["Private_Clean"] + r["Private_Dirty"];
}

// PSS and USS in kB by mapping name (a file's base name, [heap], [anon], ...), from smaps.
struct MappingUse {
    long pss_kb = 0;
    long uss_kb = 0;
};
inline std::map<std::string, MappingUse> use_by_mapping(int pid) {
    std::map<std::string, MappingUse> out;
    std::istringstream in(read_text("/proc/" + std::to_string(pid) + "/smaps"));
    std::string name;
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        const auto colon = line.find(':');
        const bool field =
            colon != std::string::npos && line.find(' ') > colon && line.find(" kB") != std::string::npos;
        if (!field) {
            // A mapping header: address perms offset dev inode [path].
            std::istringstream h(line);
            std::string addr, perms, off, dev, inode, path;
            h >> addr >> perms >> off >> dev >> inode;
            std::getline(h, path);
            path.erase(0, path.find_first_not_of(' '));
            if (path.empty()) path = "[anon]";
            const auto slash = path.rfind('/');
            name = path.front() == '[' || slash == std::string::npos ? path : path.substr(slash + 1);
            if (name.rfind("memfd:", 0) == 0) name = "[memfd]";
            continue;
        }
        const std::string key = line.substr(0, colon);
        const long kb = std::stol(line.substr(colon + 1));
        if (key == "Pss") out[name].pss_kb += kb;
        if (key == "Private_Clean" || key == "Private_Dirty") out[name].uss_kb += kb;
    }
    return out;
}

inline std::string comm(int pid) {
    std::string s = read_text("/proc/" + std::to_string(pid) + "/comm");
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

inline long thread_count(int pid) {
    std::istringstream in(read_text("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Threads:", 0) == 0) return std::stol(line.substr(8));
    }
    return 0;
}

// User and system CPU seconds.
inline double cpu_seconds(int pid) {
    const auto f = stat_fields(std::to_string(pid));
    if (f.size() <= 15) return 0;
    return (std::stod(f[14]) + std::stod(f[15])) / double(sysconf(_SC_CLK_TCK));
}

}  // namespace qv::bench
