#include "testing/LeftPrograms.h"

#include "win32/testhooks_objects.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace telvio::testing {
namespace {

struct HostProcess {
    bool exists = false;
    bool zombie = false;
    std::uint32_t parent = 0;
    std::uint64_t startTime = 0;
    std::string name;
};

HostProcess ReadHostProcess(std::uint32_t pid) {
    HostProcess p;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return p;
    // "pid (name) state ppid ...": the name may hold blanks and parentheses; the start time is the 22nd field.
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return p;
    p.exists = true;
    p.name = line.substr(open + 1, close - open - 1);
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    for (int i = 3; fields >> field; ++i) {
        if (i == 3)
            p.zombie = field == "Z" || field == "X";
        else if (i == 4)
            p.parent = static_cast<std::uint32_t>(std::strtoul(field.c_str(), nullptr, 10));
        else if (i == 22) {
            p.startTime = std::strtoull(field.c_str(), nullptr, 10);
            break;
        }
    }
    return p;
}

// Gone, a zombie (its parent collects it), or its pid now another process's.
bool Ended(std::uint32_t pid, std::uint64_t startTime) {
    const HostProcess p = ReadHostProcess(pid);
    return !p.exists || p.zombie || (startTime != 0 && p.startTime != 0 && p.startTime != startTime);
}

// The prefix a process was started in (the TELVIO_PREFIX its starter gave it), or empty.
std::string StartedInPrefix(std::uint32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    static const std::string kName = "TELVIO_PREFIX=";
    for (std::string entry; std::getline(in, entry, '\0');)
        if (entry.compare(0, kName.size(), kName) == 0)
            return entry.substr(kName.size());
    return {};
}

// This process's descendants, and the programs started in one of its prefixes: a program whose starter ended
// belongs to no one in the host's tree, but still names the prefix it was started in.
void AddDescendants(RunningPrograms& out) {
    const std::vector<std::string> used = win32::UsedPrefixesForTesting();
    const std::set<std::string> prefixes(used.begin(), used.end());
    std::map<std::uint32_t, std::vector<std::pair<std::uint32_t, std::uint64_t>>> children;
    const auto self = static_cast<std::uint32_t>(::getpid());
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* entry = ::readdir(proc)) {
            char* end = nullptr;
            const unsigned long pid = std::strtoul(entry->d_name, &end, 10);
            if (end == entry->d_name || *end != '\0' || pid == self)
                continue;
            const HostProcess p = ReadHostProcess(static_cast<std::uint32_t>(pid));
            if (!p.exists || p.zombie)
                continue;
            children[p.parent].emplace_back(static_cast<std::uint32_t>(pid), p.startTime);
            if (!prefixes.empty() && prefixes.count(StartedInPrefix(static_cast<std::uint32_t>(pid))))
                out.emplace(static_cast<std::uint32_t>(pid), p.startTime);
        }
        ::closedir(proc);
    }
    std::vector<std::uint32_t> parents{static_cast<std::uint32_t>(::getpid())};
    while (!parents.empty()) {
        const std::uint32_t parent = parents.back();
        parents.pop_back();
        for (const auto& child : children[parent])
            if (out.insert(child).second)
                parents.push_back(child.first);
    }
}

// Kills what runs in `now` and not in `before`, then waits until each is gone.
void EndNew(const RunningPrograms& now, const RunningPrograms& before, std::vector<std::string>& ended) {
    std::vector<std::pair<std::uint32_t, std::uint64_t>> ending;
    for (const auto& program : now) {
        if (before.count(program))
            continue;
        const HostProcess p = ReadHostProcess(program.first);
        if (!p.exists || p.zombie || (program.second != 0 && p.startTime != program.second))
            continue;
        if (::kill(static_cast<pid_t>(program.first), SIGKILL) == 0) {
            ending.emplace_back(program.first, p.startTime);
            ended.push_back(p.name + " (" + std::to_string(program.first) + ")");
        }
    }
    // SIGKILL cannot be refused; only a process stuck in the kernel takes long, and that is worth a failure.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (const auto& program : ending) {
        while (!Ended(program.first, program.second)) {
            if (std::chrono::steady_clock::now() > until) {
                ADD_FAILURE() << "process " << program.first << " did not end after SIGKILL";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}

} // namespace

RunningPrograms ProgramsRunningNow() {
    RunningPrograms running;
    for (const win32::PrefixProcess& p : win32::RunningPrefixProcessesForTesting())
        running.emplace(p.id, p.startTime != 0 ? p.startTime : ReadHostProcess(p.id).startTime);
    AddDescendants(running);
    return running;
}

std::vector<std::string> EndProgramsStartedSince(const RunningPrograms& before) {
    std::vector<std::string> ended;
    // This process's own descendants first, by the host's tree alone: one of them may have stopped inside a
    // prefix's lock (a test of its repair), and the prefixes' lists are read under that lock.
    RunningPrograms descendants;
    AddDescendants(descendants);
    EndNew(descendants, before, ended);
    EndNew(ProgramsRunningNow(), before, ended);
    return ended;
}

} // namespace telvio::testing
