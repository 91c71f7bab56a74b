// Runs a built program of the host in a child process (posix_spawn) and collects its exit code and output: the
// tools a test drives from outside, as a user or a script runs them.
#pragma once

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace telvio::testing {

struct ToolResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

class ToolProcess {
public:
    ToolProcess(const std::string& path, const std::vector<std::string>& args) {
        int outPipe[2], errPipe[2];
        if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(path.c_str()));
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(outPipe[1]);
        ::close(errPipe[1]);
        out_ = outPipe[0];
        err_ = errPipe[0];
    }

    // Reads both outputs until the tool has exited and they are drained, however long the tool stays silent; a
    // child the tool left running with the pipes open does not hold the caller once the tool itself has ended.
    ToolResult Wait() {
        ToolResult r;
        r.out = early_;
        waited_ = true;
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        std::string* sinks[2] = {&r.out, &r.err};
        int open = (out_ >= 0) + (err_ >= 0);
        int status = 0;
        bool exited = pid_ <= 0;
        while (open > 0) {
            const int ready = ::poll(fds, 2, exited ? 0 : 100);
            if (ready < 0 && errno != EINTR)
                break;
            if (ready == 0) {
                if (exited)
                    break; // the tool has ended and nothing more is there to read
                if (::waitpid(pid_, &status, WNOHANG) == pid_)
                    exited = true;
                continue;
            }
            for (int i = 0; i < 2 && ready > 0; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                char buf[4096];
                ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    sinks[i]->append(buf, static_cast<size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
        for (auto& f : fds)
            if (f.fd >= 0)
                ::close(f.fd);
        if (!exited)
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        if (pid_ > 0 && WIFEXITED(status))
            r.exitCode = WEXITSTATUS(status);
        pid_ = -1;
        return r;
    }

    ~ToolProcess() {
        if (!waited_)
            Wait();
    }

    // Reads the tool's standard output until it holds `text` (kept for Wait) or the tool closes it; true when
    // the text came.
    bool WaitForOutput(const std::string& text) {
        while (out_ >= 0 && early_.find(text) == std::string::npos) {
            char buf[4096];
            const ssize_t n = ::read(out_, buf, sizeof buf);
            if (n > 0)
                early_.append(buf, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR)
                return false;
        }
        return early_.find(text) != std::string::npos;
    }

    // Sends the tool a signal, as the system does at log-off (SIGTERM).
    void Signal(int signal) {
        if (pid_ > 0)
            ::kill(pid_, signal);
    }

    // Ends a tool that would not end by itself (a program that stays open), before the wait collects it.
    void Kill() {
        if (pid_ > 0)
            ::kill(pid_, SIGKILL);
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    bool waited_ = false;
    std::string early_; // output read before the wait
};

inline ToolResult RunTool(const std::string& path, const std::vector<std::string>& args) {
    return ToolProcess(path, args).Wait();
}

} // namespace telvio::testing
