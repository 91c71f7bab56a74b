// Processes: CreateProcessA over posix_spawn, the command line, exit codes, termination, WinExec and the
// shell's "open".
#include "win32/process.h"

#include "module_search.h"
#include "objects.h"
#include "objects_process.h"
#include "objects_thread.h"
#include "pathmap.h"
#include "win32/errors.h"
#include "win32/prefix.h"
#include "win32/registry.h"
#include "win32/sync.h"
#include "win32/testhooks_objects.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace telvio::win32::detail;

namespace telvio::win32::detail {
namespace {

constexpr const char* kCommandLineVariable = "TELVIO_COMMAND_LINE";
constexpr const char* kImagePathVariable = "TELVIO_IMAGE_PATH";
// The show command the parent asked for (STARTF_USESHOWWINDOW), as a decimal number.
constexpr const char* kShowWindowVariable = "TELVIO_SHOW_WINDOW";

// What the parent passed, taken out of the environment before anything else runs, so that programs this one
// starts by other means do not inherit it.
struct Inherited {
    std::string commandLine;
    std::string imagePath;
    // Tells a variable that was present from one that was absent; GetCommandLineA looks at the
    // inherited line only when this is set.
    bool hasCommandLine = false;
    // -1 means the parent gave no show command; accepted values run from 0 to 65535, the range of
    // a WORD.
    int showWindow = -1;
};

Inherited& FromParent() {
    static Inherited* inherited = new Inherited; // immortal: read until the very end of the process
    return *inherited;
}

// One-shot hook that CreateProcessA takes out and calls between spawning a child and recording it,
// so a test can act in that gap.
std::atomic<void (*)(std::uint32_t)> g_afterSpawn{nullptr};

// Adapts ReleaseProcessOnExit to the signature on_exit wants. Unlike an atexit handler, it is
// handed the status given to exit.
void ReleaseOnExit(int status, void*) {
    ReleaseProcessOnExit(status);
}

// Runs before main as a load-time constructor. FromParent builds its object on first call, so this
// does not depend on the order in which static objects are initialised.
__attribute__((constructor)) void TakeInheritedVariables() {
    Inherited& in = FromParent();
    if (const char* c = std::getenv(kCommandLineVariable)) {
        in.commandLine = c;
        in.hasCommandLine = true;
        ::unsetenv(kCommandLineVariable);
    }
    if (const char* i = std::getenv(kImagePathVariable)) {
        in.imagePath = i;
        ::unsetenv(kImagePathVariable);
    }
    if (const char* w = std::getenv(kShowWindowVariable)) {
        char* end = nullptr;
        const long show = std::strtol(w, &end, 10);
        // The whole text must be a number in WORD range: "5" is taken, while "5x", "" and "70000"
        // leave showWindow at -1. The variable is removed in either case.
        if (end != w && *end == '\0' && show >= 0 && show <= 0xFFFF)
            in.showWindow = static_cast<int>(show);
        ::unsetenv(kShowWindowVariable);
    }
    // Registered first, so it runs after the program's own exit handlers and static destructors.
    ::on_exit(&ReleaseOnExit, nullptr);
}

// Reads the real argument vector from the kernel, where a NUL ends each argument. Empty arguments
// survive: "prog", NUL, NUL, "x", NUL gives three entries, the middle one empty.
std::vector<std::string> HostArguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(in, arg, '\0'))
        args.push_back(arg);
    return args;
}

// Compares device and inode, so two different spellings or links that lead to one file count as
// equal. If either path can't be examined the answer is false.
bool SameHostFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// A dot counts only after the last separator: "C:\dir.d\prog" has no extension,
// "C:\dir.d\prog.exe" has one.
bool HasExtension(const std::string& name) {
    auto slash = name.find_last_of("\\/:");
    auto dot = name.rfind('.');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

bool EndsWithNoCase(const std::string& s, const char* suffix) {
    std::size_t n = std::strlen(suffix);
    return s.size() >= n && strncasecmp(s.c_str() + s.size() - n, suffix, n) == 0;
}

// The same program under both names: the host path is what gets spawned, the Windows path is what
// the child, the log and the shell code see.
struct Program {
    std::string host;
    std::string windows;
};

// Looks one Windows path up; 0 when it names a program, else the error.
DWORD ProbeProgram(const std::string& windowsPath, Program& out) {
    // The checks go from general to specific, so a missing file is told apart from a missing
    // folder, a directory and a file without execute permission. The output is written only on
    // success, which lets FindProgram reuse one Program across many attempts.
    ResolvedPath r = ResolveWindowsPath(windowsPath.c_str());
    if (!r.ok)
        return r.error;
    if (!r.exists)
        return r.parentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    if (r.isDirectory)
        return ERROR_ACCESS_DENIED;
    if (::access(r.host.c_str(), X_OK) != 0)
        return ERROR_BAD_EXE_FORMAT;
    out.host = r.host;
    out.windows = r.windows;
    return 0;
}

// Finds a program by name: ".exe" added to a name without extension (when asked), a bare name searched in
// the program's folder, the current folder, the system folder and the Windows folder. A host build output has
// no extension, so "X.exe" that is missing is also tried as "X".
DWORD FindProgram(const std::string& name, bool search, bool addExe, Program& out) {
    // The order is the preference. With addExe, "tool" gives "tool.exe" then "tool"; "tool.exe"
    // gives itself and then "tool".
    std::vector<std::string> candidates;
    if (addExe && !HasExtension(name))
        candidates.push_back(name + ".exe");
    candidates.push_back(name);
    if (EndsWithNoCase(name, ".exe"))
        candidates.push_back(name.substr(0, name.size() - 4));

    std::vector<std::string> folders;
    // A name holding a separator or a drive colon is used as given and never searched for in other
    // folders.
    const bool bare = name.find_first_of("\\/:") == std::string::npos;
    if (bare && search) {
        std::string exe = ExecutableWindowsPath();
        auto slash = exe.rfind('\\');
        if (slash != std::string::npos)
            folders.push_back(exe.substr(0, slash));
        folders.push_back(""); // the current folder
        folders.push_back("C:\\Windows\\System32");
        folders.push_back("C:\\Windows");
    } else {
        folders.push_back("");
    }
    DWORD first = 0;
    // Folders form the outer loop, so every spelling is tried in one folder before the next folder
    // is considered.
    for (const auto& folder : folders) {
        for (const auto& candidate : candidates) {
            std::string path = folder.empty() ? candidate : folder + "\\" + candidate;
            DWORD error = ProbeProgram(path, out);
            if (error == 0)
                return 0;
            // Path-not-found gives way to the first later error of another kind; an error of any
            // other kind is kept once it is recorded.
            if (first == 0 || (first == ERROR_PATH_NOT_FOUND && error != ERROR_PATH_NOT_FOUND))
                first = error;
        }
    }
    // A missing file is the answer that counts, unless a worse one (not a program) was met.
    return first == ERROR_PATH_NOT_FOUND && !bare                            ? ERROR_PATH_NOT_FOUND
           : (first == ERROR_BAD_EXE_FORMAT || first == ERROR_ACCESS_DENIED) ? first
                                                                             : ERROR_FILE_NOT_FOUND;
}

// The program of a command line without application name: a quoted first token, or the shortest run of
// blank-separated words that names a program ("C:\Program Files\X\Y.exe /p" is tried as "C:\Program" first).
DWORD ProgramOfCommandLine(const std::string& line, Program& out) {
    std::size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos)
        return ERROR_FILE_NOT_FOUND;
    if (line[i] == '"') {
        std::size_t end = line.find('"', i + 1);
        // A missing closing quote makes the rest of the line the name. Nothing after the quoted
        // token is tried as part of it, so a quoted path with blanks is unambiguous.
        std::string name = line.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
        return FindProgram(name, true, true, out);
    }
    DWORD first = 0;
    std::size_t end = i;
    // Each round lengthens the name by one word. For "C:\Program Files\X\Y.exe /p" the first try
    // is "C:\Program", the second "C:\Program Files\X\Y.exe", which succeeds before "/p" is
    // reached. If no length works, the error of the shortest name is reported.
    for (;;) {
        end = line.find_first_of(" \t", end);
        std::string name = line.substr(i, end == std::string::npos ? std::string::npos : end - i);
        DWORD error = FindProgram(name, true, true, out);
        if (error == 0)
            return 0;
        if (first == 0)
            first = error;
        if (end == std::string::npos)
            return first;
        // Moves to the start of the next word, so that the next search for a blank finds the end
        // of that word and not the same gap again. Trailing blanks end the search.
        end = line.find_first_not_of(" \t", end);
        if (end == std::string::npos)
            return first;
    }
}

// Takes the number posix_spawn returns, which is an errno value handed back directly and not
// through errno. Codes without a case become ERROR_GEN_FAILURE.
DWORD Win32ErrorFromSpawn(int error) {
    switch (error) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case ENOEXEC:
        return ERROR_BAD_EXE_FORMAT;
    case ENOMEM:
    case EAGAIN:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_GEN_FAILURE;
    }
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Builds the child's variables from the caller's block, or from this process's own environment
// when the block is null. The four variables this layer owns are removed first and then set
// afresh, so a stale or caller-supplied copy can't reach the child beside the right one.
std::vector<std::string> EnvironmentFor(LPVOID block, bool unicode, const std::string& commandLine,
                                        const std::string& image) {
    std::vector<std::string> env;
    if (block && unicode) {
        // The block is a run of NUL-terminated entries closed by an empty one. The inner loop
        // stops on an entry's NUL, the step after it lands on the next entry, and a NUL there ends
        // the outer loop.
        for (auto* p = static_cast<const char16_t*>(block); *p;) {
            std::string entry;
            for (; *p; ++p)
                AppendUtf8(entry, *p);
            ++p;
            env.push_back(entry);
        }
    } else if (block) {
        // Same layout in bytes: skipping strlen plus one reaches the next entry, or the final
        // empty one.
        for (auto* p = static_cast<const char*>(block); *p; p += std::strlen(p) + 1)
            env.emplace_back(p);
    } else {
        for (char** e = environ; e && *e; ++e)
            env.emplace_back(*e);
    }
    auto named = [](const std::string& entry, const char* name) {
        std::size_t n = std::strlen(name);
        // Requires '=' straight after the name, so "TELVIO_PREFIX_OLD=x" is not mistaken for
        // TELVIO_PREFIX.
        return entry.size() > n && entry.compare(0, n, name) == 0 && entry[n] == '=';
    };
    // The show command is removed here but not added back; CreateProcessA appends it only when its
    // caller asked for one, so a child doesn't pick up a value meant for another process.
    std::erase_if(env, [&](const std::string& e) {
        return named(e, "TELVIO_PREFIX") || named(e, kCommandLineVariable) || named(e, kImagePathVariable) ||
               named(e, kShowWindowVariable);
    });
    // Hands down the root in use here, so parent and child resolve drive letters under the same
    // folder even if the caller's block lacks the variable.
    env.push_back(std::string("TELVIO_PREFIX=") + PrefixRoot());
    env.push_back(std::string(kCommandLineVariable) + "=" + commandLine);
    env.push_back(std::string(kImagePathVariable) + "=" + image);
    return env;
}

// Waits for a child and reports its end with its exit code; one thread per child (children are few).
void ReapChild(ObjectSegment* s, KernelRef child, pid_t pid) {
    int status = 0;
    pid_t r;
    // A signal handler may interrupt the wait; only EINTR is retried, any other failure goes on to
    // the fallback below.
    do {
        r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    // The lock is taken only after the wait. Holding it while the child runs would block everyone
    // else who needs the segment.
    SegmentLock lock(*s);
    std::uint32_t self = s->SelfLocked();
    if (!RefIsLive(*s, child))
        return;
    SharedObject& p = s->object(child.index);
    std::uint32_t code;
    if (r == pid && WIFEXITED(status)) {
        // The host keeps 8 bits; the code the child passed to exit is known in full.
        code = static_cast<std::uint32_t>(WEXITSTATUS(status));
        // The hint is believed only if its low byte agrees with the host status. With exit(300)
        // the host reports 300 & 0xFF = 44; a hint of 300 matches, so 300 is recorded. A hint of
        // 301 would give 45, and 44 would stand.
        if (p.exitHintSet && (p.exitHint & 0xFF) == code)
            code = p.exitHint;
    } else if (r == pid && WIFSIGNALED(status)) {
        // TerminateProcess kills with a signal but stores the wanted code first, so that code wins
        // over the one derived from the signal.
        code = p.terminateRequested ? p.terminateCode : ExitCodeForSignal(WTERMSIG(status));
    } else {
        // The wait gave no usable status, so the best recorded knowledge is used: the termination
        // code, then the exit hint, then 0.
        code = p.terminateRequested ? p.terminateCode : (p.exitHintSet ? p.exitHint : 0);
    }
    ProcessEndedLocked(*s, child.index, true, code);
    if (self != 0)
        ReleaseRefLocked(*s, child.index, self); // the reaper's hold
}

std::string SchemeOf(const std::string& file) {
    // "http://..." and the like; a drive letter ("C:") is not a scheme.
    auto colon = file.find(':');
    // Needs at least two characters before the colon: "C:\x" has its colon at position 1 and
    // yields nothing, while "mailto:a" yields "mailto".
    if (colon == std::string::npos || colon < 2)
        return {};
    for (std::size_t i = 0; i < colon; ++i) {
        char c = file[i];
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'))
            return {};
    }
    return file.substr(0, colon);
}

// Fetches the unnamed value of a key under HKEY_CLASSES_ROOT. A missing key, a value that isn't a
// string and an empty string all return false, so callers can treat them alike as "no
// association".
bool ReadDefaultValue(const std::string& key, std::string& value, DWORD& type) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS)
        return false;
    char buffer[2048];
    // One byte is held back for the terminator written below, since a registry string need not
    // come with its own.
    DWORD size = sizeof buffer - 1;
    LONG rc = RegQueryValueExA(k, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    buffer[size < sizeof buffer ? size : sizeof buffer - 1] = '\0';
    value = buffer;
    return !value.empty();
}

// Replaces %NAME% with the host environment variable of that name. A lone '%', an empty pair "%%"
// and an unknown name are left as they stand.
std::string ExpandVariables(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        std::size_t end = s[i] == '%' ? s.find('%', i + 1) : std::string::npos;
        if (end == std::string::npos || end == i + 1) {
            out += s[i];
            continue;
        }
        const char* v = std::getenv(s.substr(i + 1, end - i - 1).c_str());
        if (!v) {
            // Only the opening '%' is copied; the name follows as ordinary text, and the closing
            // '%' is then examined as a possible opening of another variable.
            out += s[i];
            continue;
        }
        out += v;
        // Jumps to the closing '%', which the loop's own increment then passes. The inserted value
        // isn't scanned again, so a '%' inside it stays literal.
        i = end;
    }
    return out;
}

// Fills a command template of the registry: %1 and %L the file, %* the parameters, %% a percent sign.
std::string FillCommand(const std::string& command, const std::string& file, const std::string& parameters) {
    std::string out;
    bool usedFile = false;
    for (std::size_t i = 0; i < command.size(); ++i) {
        if (command[i] != '%' || i + 1 == command.size()) {
            out += command[i];
            continue;
        }
        char c = command[++i];
        if (c == '1' || c == 'L' || c == 'l') {
            out += file;
            usedFile = true;
        } else if (c == '*') {
            out += parameters;
        } else if (c == '%') {
            out += '%';
        } else if (!(c >= '2' && c <= '9')) {
            out += '%';
            out += c;
        }
    }
    // A template with no place for the file still gets it, quoted, at the end: "view.exe /p"
    // becomes view.exe /p "C:\a b.txt".
    if (!usedFile)
        out += " \"" + file + "\"";
    return out;
}

} // namespace

// --- command lines --------------------------------------------------------------------------------------------

std::vector<std::string> SplitCommandLine(const std::string& line) {
    // Splits by the usual Windows rules and is the counterpart of QuoteArgument. The first word
    // follows simpler rules than the rest, because a program path such as "C:\dir\" must keep its
    // backslashes even before a quote. A blank line gives an empty list.
    std::vector<std::string> args;
    std::size_t i = 0;
    const std::size_t n = line.size();
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (i < n && blank(line[i]))
        ++i;
    if (i == n)
        return args;
    // The program name: quotes group, backslashes are plain.
    std::string first;
    bool quoted = false;
    for (; i < n && (quoted || !blank(line[i])); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else
            first += line[i];
    }
    args.push_back(first);
    for (;;) {
        while (i < n && blank(line[i]))
            ++i;
        if (i == n)
            break;
        std::string arg;
        bool inQuotes = false;
        // Each round consumes a run of backslashes and then at most one quote or plain character.
        // A blank ends the argument only outside quotes, and a lone pair of quotes yields an empty
        // argument.
        while (i < n && (inQuotes || !blank(line[i]))) {
            std::size_t backslashes = 0;
            while (i < n && line[i] == '\\') {
                ++backslashes;
                ++i;
            }
            if (i < n && line[i] == '"') {
                // Backslashes are special only before a quote, where two make one. Three and a
                // quote give one backslash and a literal quote; two and a quote give one
                // backslash, and the quote opens or closes a group.
                arg.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    arg += '"';
                    ++i;
                } else if (inQuotes && i + 1 < n && line[i + 1] == '"') {
                    // A doubled quote inside a group stands for one literal quote, and the group
                    // stays open.
                    arg += '"';
                    i += 2;
                } else {
                    inQuotes = !inQuotes;
                    ++i;
                }
            } else {
                // No quote follows, so the backslashes are literal: "C:\a\b" comes through
                // unchanged.
                arg.append(backslashes, '\\');
                if (i < n && (inQuotes || !blank(line[i])))
                    arg += line[i++];
            }
        }
        args.push_back(arg);
    }
    return args;
}

// Writes an argument so that SplitCommandLine reads back the same text when it isn't the program
// name. An empty argument must be quoted or it would vanish; one without blanks or quotes needs no
// change, since its backslashes are already literal.
std::string QuoteArgument(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos)
        return argument;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Backslashes before a quote are doubled and one more escapes the quote: a\"b holds
            // one backslash and a quote, so three backslashes and the quote are written.
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

const std::string& StartedImageWindowsPath() {
    static const std::string* path = [] {
        const std::string& image = FromParent().imagePath;
        HostPath host = image.empty() ? HostPath{} : MapWindowsPath(image.c_str());
        // The inherited name is used only if it leads to the file this process is really running;
        // otherwise the result is an empty string. The string is built once and never freed, so
        // the returned reference stays good during exit.
        bool valid = host.ok && SameHostFile(host.path, "/proc/self/exe");
        return new std::string(valid ? image : std::string());
    }();
    return *path;
}

} // namespace telvio::win32::detail

LPSTR GetCommandLineA() {
    static std::string* line = [] {
        const Inherited& in = FromParent();
        std::vector<std::string> args = HostArguments();
        // The inherited text keeps the parent's exact spacing and quoting, but it is used only if
        // it splits into the arguments this process really received. A mismatch means it doesn't
        // describe this start.
        if (in.hasCommandLine && SplitCommandLine(in.commandLine) == args)
            return new std::string(in.commandLine);
        // Started from a host shell: the program's Windows path, then the arguments quoted.
        std::string built = QuoteArgument(ExecutableWindowsPath());
        // The program name is quoted even when it has no blanks, so C:\x.exe appears as
        // "C:\x.exe".
        if (built.front() != '"')
            built = "\"" + built + "\"";
        for (std::size_t i = 1; i < args.size(); ++i)
            built += " " + QuoteArgument(args[i]);
        return new std::string(built);
    }();
    // Callers share one writable buffer that lives as long as the process, so a change made
    // through the pointer is seen by later callers.
    return line->data();
}

// Reports only what the parent handed down, the show command; the other fields stay zero. Without
// a show command the flag is left clear, so wShowWindow isn't to be read.
void GetStartupInfoA(LPSTARTUPINFOA lpStartupInfo) {
    if (!lpStartupInfo)
        return;
    *lpStartupInfo = STARTUPINFOA{};
    lpStartupInfo->cb = sizeof *lpStartupInfo;
    const Inherited& in = FromParent();
    if (in.showWindow >= 0) {
        lpStartupInfo->dwFlags = STARTF_USESHOWWINDOW;
        lpStartupInfo->wShowWindow = static_cast<WORD>(in.showWindow);
    }
}

namespace {

// The prefix's process log: when "C:\WINDOWS\Process.log" exists, every start is appended to it as one line,
// "<pid> <show command> <program> | <command line>", so that a person or a test sees what was started and how.
void LogProcessStart(pid_t pid, const std::string& program, const std::string& commandLine,
                     const STARTUPINFOA* startup) {
    const ResolvedPath log = ResolveWindowsPath("C:\\WINDOWS\\Process.log");
    if (!log.ok || !log.exists || log.isDirectory)
        return;
    // -1 marks a start without a show command, which keeps it distinct from an explicit 0.
    const int show = startup && (startup->dwFlags & STARTF_USESHOWWINDOW) ? startup->wShowWindow : -1;
    // Opened for appending at each start, and in binary mode so that the "\r\n" is written as it
    // stands.
    std::ofstream out(log.host, std::ios::app | std::ios::binary);
    out << pid << ' ' << show << ' ' << program << " | " << commandLine << "\r\n";
}

} // namespace

// Finds the program, spawns it, records process and thread objects in the shared segment, and
// leaves a detached thread to collect the exit code. Everything that can be refused cheaply is
// checked before the spawn; after it, a failure has to kill the child again.
BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                    DWORD dwCreationFlags, LPVOID lpEnvironment, LPCSTR lpCurrentDirectory,
                    LPSTARTUPINFOA lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation) {
    if ((!lpApplicationName || !*lpApplicationName) && (!lpCommandLine || !*lpCommandLine)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // These starts need control over the child before its first instruction, which this path
    // doesn't offer, so they are refused and not silently run as normal starts.
    if (dwCreationFlags & (CREATE_SUSPENDED | DEBUG_PROCESS | DEBUG_ONLY_THIS_PROCESS)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    // The application name serves as the command line when none is given, so the child always gets
    // a nonempty line to report.
    const std::string commandLine = lpCommandLine && *lpCommandLine ? lpCommandLine : lpApplicationName;
    Program program;
    // A given application name is neither searched for nor extended with ".exe"; only a name taken
    // from the command line gets both.
    DWORD error = lpApplicationName && *lpApplicationName ? FindProgram(lpApplicationName, false, false, program)
                                                          : ProgramOfCommandLine(commandLine, program);
    if (error != 0) {
        SetLastError(error);
        return FALSE;
    }
    std::string directory;
    if (lpCurrentDirectory && *lpCurrentDirectory) {
        ResolvedPath dir = ResolveWindowsPath(lpCurrentDirectory);
        if (!dir.ok || !dir.exists || !dir.isDirectory) {
            SetLastError(ERROR_DIRECTORY);
            return FALSE;
        }
        directory = dir.host;
    }
    ObjectSegment* s = ObjectSegment::Current();
    if (!s) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    {
        // Attached before the child exists: attaching takes back what ended processes held, and a child quick
        // enough to have ended before it is recorded below would lose its object, and its exit code, with them.
        SegmentLock lock(*s);
        if (s->SelfLocked() == 0) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
    }

    std::vector<std::string> args = SplitCommandLine(commandLine);
    // Reached when an application name comes with a command line made only of blanks; the child
    // still needs an argv[0].
    if (args.empty())
        args.push_back(program.windows);
    // These pointers refer into the strings of args, so args must not change until the spawn has
    // returned. The same holds for envp and env, which is why the show command is added before
    // envp is built.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = EnvironmentFor(lpEnvironment, (dwCreationFlags & CREATE_UNICODE_ENVIRONMENT) != 0,
                                                  commandLine, program.windows);
    if (lpStartupInfo && (lpStartupInfo->dwFlags & STARTF_USESHOWWINDOW))
        env.push_back(std::string(kShowWindowVariable) + "=" + std::to_string(lpStartupInfo->wShowWindow));
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    // The change of folder happens in the child only; this process keeps its own current folder.
    if (!directory.empty())
        ::posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    posix_spawnattr_t attr;
    ::posix_spawnattr_init(&attr);
    // A child inherits the signal mask of the thread that starts it. Starting with an empty mask
    // keeps signals this thread happens to block from staying blocked in the new program.
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, program.host.c_str(), &actions, &attr, argv.data(), envp.data());
    ::posix_spawnattr_destroy(&attr);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        SetLastError(Win32ErrorFromSpawn(rc));
        return FALSE;
    }

    // The exchange clears the hook as it fetches it, so it runs for one spawn only, even if
    // several threads start processes at once.
    if (void (*hook)(std::uint32_t) = g_afterSpawn.exchange(nullptr))
        hook(static_cast<std::uint32_t>(pid));
    LogProcessStart(pid, program.windows, commandLine, lpStartupInfo);
    std::uint64_t startTime = 0;
    bool ended = false;
    // Read before anything here waits for the child. The start time, together with the pid, tells
    // this process from a later one that gets the same number.
    HostProcessInfo(pid, startTime, ended);
    KernelRef processRef{s, 0, 0, FullAccess(Kind::Process)};
    KernelRef threadRef{s, 0, 0, FullAccess(Kind::Thread)};
    {
        SegmentLock lock(*s);
        std::uint32_t self = s->SelfLocked();
        // A child that ended already may have been taken back by another process's clean-up; its object stays
        // until this process waits for it, with its whole exit code.
        std::uint32_t p = self != 0 ? FindOrCreateProcessLocked(*s, pid, startTime, true) : 0;
        std::uint32_t t = p != 0 ? FindOrCreateThreadLocked(*s, p, static_cast<std::uint32_t>(pid)) : 0;
        if (t != 0 && s->object(p).cleaned && !s->object(t).ended) {
            // Its threads ended with it; the clean-up that would end this one has run.
            s->object(t).ended = 1;
            // When the process has no recorded end yet, the thread gets 1 as its exit code.
            s->object(t).exitCode = s->object(p).ended ? s->object(p).exitCode : 1;
        }
        // The process handle, the reaper's hold on the process, the thread handle.
        bool ok = t != 0 && AddRefLocked(*s, p, self);
        ok = ok && AddRefLocked(*s, p, self);
        ok = ok && AddRefLocked(*s, t, self);
        if (!ok) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            // The child was already waited for just above, since no reaper thread exists on this
            // path; its object is marked ended with code 1 so that no one waits on it for good.
            if (p != 0)
                ProcessEndedLocked(*s, p, true, 1);
            CollectDeadProcessesLocked(*s);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
        SharedObject& po = s->object(p);
        // The process holds its own object from its start, as it would once it attached itself: the object
        // outlives a starter that ends first, and goes when the process is seen ended.
        if (!po.selfRef) {
            // The flag keeps this reference from being counted twice.
            po.selfRef = 1;
            ++po.refs;
        }
        // Names this process as the one that will report the exit code. The generation goes with
        // the index because an index alone could come to mean another object.
        po.reaper = self;
        po.reaperGeneration = s->object(self).generation;
        processRef.index = p;
        processRef.generation = po.generation;
        threadRef.index = t;
        threadRef.generation = s->object(t).generation;
    }
    // Started only once the references are held, and outside the lock that the thread will itself
    // need. It works on its own copy of the reference and is never joined.
    std::thread(&ReapChild, s, processRef, pid).detach();

    HANDLE hProcess = InsertKernelObject(processRef);
    HANDLE hThread = InsertKernelObject(threadRef);
    if (lpProcessInformation) {
        lpProcessInformation->hProcess = hProcess;
        lpProcessInformation->hThread = hThread;
        lpProcessInformation->dwProcessId = static_cast<DWORD>(pid);
        // On Linux the first thread of a process has the process id as its thread id, so one
        // number serves for both.
        lpProcessInformation->dwThreadId = static_cast<DWORD>(pid);
    } else {
        // With nowhere to return them, the handles are closed at once; the reaper's own hold keeps
        // the process object for the exit code.
        CloseHandle(hProcess);
        CloseHandle(hThread);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

UINT WinExec(LPCSTR lpCmdLine, UINT uCmdShow) {
    if (!lpCmdLine) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // CreateProcessA takes a writable command line, so it is given a copy and not the caller's
    // constant string.
    std::string line = lpCmdLine;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = static_cast<WORD>(uCmdShow);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        // Callers of WinExec read any result above 31 as success. ERROR_BAD_EXE_FORMAT is 193 and
        // would pass for one, so it is turned into ERROR_BAD_FORMAT, 11; errors without a case
        // give 0.
        switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
            return ERROR_FILE_NOT_FOUND;
        case ERROR_PATH_NOT_FOUND:
            return ERROR_PATH_NOT_FOUND;
        case ERROR_BAD_EXE_FORMAT:
            return ERROR_BAD_FORMAT;
        default:
            return 0;
        }
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // Any value above 31 means success; it is not a handle.
    return 33;
}

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
    if (!lpExitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    LockedObject lo(hProcess, Kind::Process, 0);
    if (!lo)
        return FALSE;
    // A recorded end comes first because it carries the real code. Only without one is the host
    // asked whether the process still lives.
    if (lo.object().ended)
        *lpExitCode = lo.object().exitCode;
    else if (!ProcessAliveLocked(lo.segment(), lo.index()))
        *lpExitCode = 1; // gone without a reaper that knew its status
    else
        *lpExitCode = STILL_ACTIVE;
    return TRUE;
}

// Ends this process directly, or another one with SIGKILL. The lock covers only the bookkeeping:
// it is released before the process gives up its own objects or signals another.
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode) {
    pid_t pid = 0;
    std::uint64_t startTime = 0;
    {
        LockedObject lo(hProcess, Kind::Process, 0);
        if (!lo)
            return FALSE;
        SharedObject& p = lo.object();
        if (lo.index() == lo.segment().SelfLocked()) {
            // -1 marks "this process"; a real target has a positive id.
            pid = -1;
        } else {
            if (p.ended || p.cleaned) {
                SetLastError(ERROR_ACCESS_DENIED);
                return FALSE;
            }
            // Stored before the signal is sent, so that ReapChild finds the requested code however
            // quickly the target dies.
            p.terminateRequested = 1;
            p.terminateCode = uExitCode;
            pid = static_cast<pid_t>(p.id);
            startTime = p.startTime;
        }
    }
    if (pid == -1) {
        // _exit skips the exit handlers, ReleaseOnExit among them, so the release has to be called
        // by hand first.
        ReleaseProcessOnExit(static_cast<int>(uExitCode));
        ::_exit(static_cast<int>(uExitCode));
    }
    std::uint64_t nowStart = 0;
    bool ended = false;
    // The pid may have passed to an unrelated process since the object was recorded. Differing
    // start times show this and stop the kill; a start time of 0 means unknown and isn't compared.
    if (!HostProcessInfo(pid, nowStart, ended) || (nowStart != 0 && startTime != 0 && nowStart != startTime)) {
        SetLastError(ERROR_ACCESS_DENIED); // gone already
        return FALSE;
    }
    // A process that has ended but not been waited for needs no signal, and the call still
    // succeeds.
    if (!ended && ::kill(pid, SIGKILL) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

namespace {

// The compositor asks for every window of every composite; a fork's child forgets the parent's id.
std::atomic<DWORD> s_processId{0};

// Registers the fork handler during static initialisation. Without it, a child forked after the
// parent had cached 100 would go on reporting 100 as its own id.
[[maybe_unused]] const bool s_processIdForget = [] {
    ::pthread_atfork(nullptr, nullptr, [] { s_processId.store(0, std::memory_order_relaxed); });
    return true;
}();

} // namespace

DWORD GetCurrentProcessId() {
    // 0 means not cached yet. Relaxed order is enough, because threads that race here all store
    // the same id and no other data depends on it.
    DWORD id = s_processId.load(std::memory_order_relaxed);
    if (id == 0) {
        id = static_cast<DWORD>(::getpid());
        s_processId.store(id, std::memory_order_relaxed);
    }
    return id;
}

HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL, DWORD dwProcessId) {
    std::uint64_t startTime = 0;
    bool ended = false;
    // A process that has ended but still has a host entry is refused like one that doesn't exist.
    if (dwProcessId == 0 || !HostProcessInfo(static_cast<pid_t>(dwProcessId), startTime, ended) || ended) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ObjectSegment* s = ObjectSegment::Current();
    if (!s) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // SYNCHRONIZE is added to whatever was asked for, so the handle can be waited on.
    KernelRef ref{s, 0, 0, dwDesiredAccess | SYNCHRONIZE};
    {
        SegmentLock lock(*s);
        const std::uint32_t self = s->SelfLocked();
        const std::uint32_t p =
            self != 0 ? FindOrCreateProcessLocked(*s, static_cast<pid_t>(dwProcessId), startTime) : 0;
        // The reference taken here belongs to the handle made below. Index and generation are
        // copied under the same lock, so they describe the same object.
        if (p == 0 || !AddRefLocked(*s, p, self)) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        ref.index = p;
        ref.generation = s->object(p).generation;
    }
    return InsertKernelObject(ref);
}

void ExitProcess(UINT uExitCode) {
    // Goes through the normal exit path, so exit handlers and static destructors run, and then
    // ReleaseOnExit receives the code.
    std::exit(static_cast<int>(uExitCode));
}

// Turns a file, program or URL into a command line and starts it through CreateProcessA. A program
// opened directly needs no registry; anything else goes from extension or scheme to a class, and
// from the class to its command template.
BOOL ShellExecuteExA(LPSHELLEXECUTEINFOA info) {
    if (!info || info->cbSize == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Cleared first so that the caller finds no stale handle after a failure, or when it didn't
    // ask for one.
    info->hProcess = nullptr;
    // Reports a failure in both places callers look: the last error, and hInstApp, where the
    // SE_ERR codes are 32 or below.
    auto fail = [&](DWORD error, int code) {
        info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<std::intptr_t>(code));
        SetLastError(error);
        return FALSE;
    };
    const std::string verb = info->lpVerb && *info->lpVerb ? info->lpVerb : "open";
    if (!info->lpFile || !*info->lpFile)
        return fail(ERROR_FILE_NOT_FOUND, SE_ERR_FNF);
    const std::string file = info->lpFile;
    const std::string parameters = info->lpParameters ? info->lpParameters : "";
    const std::string folder = info->lpDirectory && *info->lpDirectory ? info->lpDirectory : "";
    // A leading separator or a drive such as "C:" makes the name independent of lpDirectory; only
    // other names are joined to that folder.
    const bool relative = !(file[0] == '\\' || file[0] == '/' || (file.size() > 1 && file[1] == ':'));
    const std::string inFolder = folder.empty() || !relative ? file : folder + "\\" + file;

    std::string command;
    const std::string scheme = SchemeOf(file);
    std::string className;
    std::string target = file;
    if (scheme.empty()) {
        bool program = EndsWithNoCase(file, ".exe") || EndsWithNoCase(file, ".com");
        if (program && strcasecmp(verb.c_str(), "open") == 0) {
            Program found;
            DWORD error = FindProgram(inFolder, false, false, found);
            // The given folder has precedence; the wider search is a second try, and applies only
            // to relative names.
            if (error != 0 && relative)
                error = FindProgram(file, true, false, found);
            if (error != 0)
                return fail(error, error == ERROR_PATH_NOT_FOUND ? SE_ERR_PNF : SE_ERR_FNF);
            command = QuoteArgument(found.windows);
            // Quotes are forced so that CreateProcessA takes the path as one token and doesn't try
            // shorter runs of words.
            if (command.front() != '"')
                command = "\"" + command + "\"";
            if (!parameters.empty())
                command += " " + parameters;
        } else {
            ResolvedPath r = ResolveWindowsPath(inFolder.c_str());
            if (!r.ok || !r.exists)
                return fail(r.ok && !r.parentExists ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND,
                            r.ok && !r.parentExists ? SE_ERR_PNF : SE_ERR_FNF);
            // The resolved path replaces the name as given, because the handler may run in another
            // folder and couldn't find a relative one.
            target = r.windows;
            auto slash = file.find_last_of("\\/");
            auto dot = file.rfind('.');
            // Only a dot in the last path component starts an extension: "notes.d\readme" has none
            // and so no association.
            if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
                return fail(ERROR_NO_ASSOCIATION, SE_ERR_NOASSOC);
            DWORD type = 0;
            // The default value of the extension's key names the class: for "a.txt" the key is
            // ".txt", and its value is used as className.
            if (!ReadDefaultValue(file.substr(dot), className, type))
                return fail(ERROR_NO_ASSOCIATION, SE_ERR_NOASSOC);
        }
    } else {
        className = scheme;
    }
    // SEE_MASK_CLASSKEY (3) contains the bit of SEE_MASK_CLASSNAME (1), so both masks are compared
    // whole; testing the single bit would take a class key request for a class name.
    if ((info->fMask & SEE_MASK_CLASSNAME) == SEE_MASK_CLASSNAME && info->lpClass && *info->lpClass &&
        (info->fMask & SEE_MASK_CLASSKEY) != SEE_MASK_CLASSKEY)
        className = info->lpClass;
    // Skipped when a program's command was built above. Otherwise the template is read from the
    // verb's key, such as "txtfile\shell\open\command" for the verb "open".
    if (command.empty()) {
        std::string templ;
        DWORD type = 0;
        if (!ReadDefaultValue(className + "\\shell\\" + verb + "\\command", templ, type))
            return fail(ERROR_NO_ASSOCIATION, SE_ERR_NOASSOC);
        // Variables are expanded before the file is filled in, so a '%' in the file name or the
        // parameters is not taken for a variable.
        if (type == REG_EXPAND_SZ)
            templ = ExpandVariables(templ);
        command = FillCommand(templ, target, parameters);
    }

    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = static_cast<WORD>(info->nShow);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &si, &pi)) {
        DWORD error = GetLastError();
        return fail(error, error == ERROR_PATH_NOT_FOUND   ? SE_ERR_PNF
                           : error == ERROR_FILE_NOT_FOUND ? SE_ERR_FNF
                                                           : SE_ERR_ASSOCINCOMPLETE);
    }
    CloseHandle(pi.hThread);
    // The process handle passes to the caller, who must close it, only if the mask asks for it;
    // otherwise it is closed here.
    if (info->fMask & SEE_MASK_NOCLOSEPROCESS)
        info->hProcess = pi.hProcess;
    else
        CloseHandle(pi.hProcess);
    // 33 is above 32, which is how callers recognise success; it is not an instance handle.
    info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<std::intptr_t>(33));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

namespace telvio::win32 {

// A second call before the next spawn replaces the waiting hook, and null removes it.
void AfterNextSpawnForTesting(void (*hook)(std::uint32_t pid)) {
    detail::g_afterSpawn.store(hook);
}

} // namespace telvio::win32
