// The program that holds the card's codec (tools/mjpgholder), started by a test with its output and input on
// pipes, and ended by it: the test reads what the holder prints and tells it when to answer.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace telvio::testing {

class CodecHolder {
public:
    CodecHolder(const std::string& path, const std::vector<std::string>& args) {
        int outFds[2], inFds[2];
        if (::pipe(outFds) != 0)
            return;
        if (::pipe(inFds) != 0) {
            ::close(outFds[0]);
            ::close(outFds[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, outFds[1], 1);
        posix_spawn_file_actions_addclose(&actions, outFds[0]);
        posix_spawn_file_actions_adddup2(&actions, inFds[0], 0);
        posix_spawn_file_actions_addclose(&actions, inFds[1]);
        std::vector<std::string> all{path};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(outFds[1]);
        ::close(inFds[0]);
        out_ = ::fdopen(outFds[0], "r");
        in_ = inFds[1];
    }
    ~CodecHolder() {
        End();
        if (out_)
            std::fclose(out_);
        if (in_ >= 0)
            ::close(in_);
    }
    CodecHolder(const CodecHolder&) = delete;
    CodecHolder& operator=(const CodecHolder&) = delete;

    // Tells a holder started with --answer-when-told to answer now.
    bool Tell() { return in_ >= 0 && ::write(in_, "answer\n", 7) == 7; }
    // The holder's next line ("holding 5", "asked", ...), empty at its end.
    std::string Line() {
        char buffer[256];
        if (!out_ || !std::fgets(buffer, sizeof buffer, out_))
            return {};
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        return line;
    }
    // Ends the holder and returns what it printed that was not read yet.
    std::vector<std::string> EndAndRest() {
        End();
        std::vector<std::string> rest;
        for (std::string line = Line(); !line.empty(); line = Line())
            rest.push_back(line);
        return rest;
    }

private:
    void End() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    pid_t pid_ = -1;
    FILE* out_ = nullptr;
    int in_ = -1;
};

} // namespace telvio::testing
