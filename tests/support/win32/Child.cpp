#include <windows.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "platform/CommandLine.h"
#include "platform/Status.h"
#include "tests/support/Child.h"

namespace qm::test {

namespace {

// Reads `h` to its end into `out` on a thread of its own, so that neither pipe fills up.
class Drain {
  public:
    Drain(HANDLE h, std::string& out)
        : thread_([h, &out] {
              char buf[65536];
              DWORD got = 0;
              while (::ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0)
                  out.append(buf, got);
              ::CloseHandle(h);
          }) {}
    ~Drain() { thread_.join(); }

  private:
    std::thread thread_;
};

struct Pipe {
    HANDLE Read = nullptr, Write = nullptr;
    bool Open() {
        SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
        if (!::CreatePipe(&Read, &Write, &sa, 0))
            return false;
        ::SetHandleInformation(Read, HANDLE_FLAG_INHERIT, 0);  // the child gets the write end
        return true;
    }
};

// The calling process's environment block with `changes` applied, sorted as Windows wants it.
std::string EnvironmentBlock(const std::vector<std::pair<std::string, std::string>>& changes) {
    std::map<std::string, std::string> vars;
    char* block = ::GetEnvironmentStringsA();
    for (const char* p = block; *p != '\0'; p += std::strlen(p) + 1) {
        const std::string entry = p;
        const auto eq = entry.find('=', 1);  // names like "=C:" start with '='
        if (eq != std::string::npos)
            vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    ::FreeEnvironmentStringsA(block);
    for (const auto& [name, value] : changes)
        vars[name] = value;
    std::string out;
    for (const auto& [name, value] : vars)
        out += name + "=" + value + '\0';
    return out + '\0';
}

// The child's standard output as `options` asks. Sets `capture` to the reading end when the
// output is captured. Returns false (with `why`) when it cannot be had.
bool StandardOutputFor(const SpawnOptions& options, HANDLE& child, HANDLE& capture,
                       std::string& why) {
    child = nullptr;
    capture = nullptr;
    switch (options.Stdout) {
        case StdoutMode::Pipe:
        case StdoutMode::ClosedPipe: {
            Pipe p;
            if (!p.Open()) {
                why = "cannot create a pipe";
                return false;
            }
            child = p.Write;
            if (options.Stdout == StdoutMode::ClosedPipe) {
                ::CloseHandle(p.Read);  // nobody will ever read it
            } else {
                capture = p.Read;
            }
            return true;
        }
        case StdoutMode::File: {
            SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
            child = ::CreateFileA(options.StdoutFile.c_str(), FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
            if (child == INVALID_HANDLE_VALUE) {
                why = "cannot create " + options.StdoutFile;
                return false;
            }
            return true;
        }
        case StdoutMode::Closed:
            // An invalid handle: with none at all Wine would give the child a console of its own.
            child = INVALID_HANDLE_VALUE;
            return true;
        case StdoutMode::DevFull:
            break;
    }
    why = "no such standard output on Windows";
    return false;
}

// Starts the child with the given standard handles; returns its process handle or null.
HANDLE Start(const SpawnOptions& options, HANDLE out, HANDLE err, std::string& why) {
    std::string line = options.CommandLine;
    if (line.empty())
        line = platform::BuildCommandLine(options.Args);
    std::string env = EnvironmentBlock(options.Env);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE in = ::CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi = {};
    if (!::CreateProcessA(options.Program.c_str(), line.data(), nullptr, nullptr, TRUE,
                          CREATE_NO_WINDOW, env.data(),
                          options.Cwd.empty() ? nullptr : options.Cwd.c_str(), &si, &pi)) {
        why = "cannot start " + options.Program + ": " + platform::WindowsMessage(::GetLastError());
        if (in != INVALID_HANDLE_VALUE)
            ::CloseHandle(in);
        return nullptr;
    }
    if (in != INVALID_HANDLE_VALUE)
        ::CloseHandle(in);
    ::CloseHandle(pi.hThread);
    return pi.hProcess;
}

}  // namespace

ChildResult Spawn(const SpawnOptions& options) {
    ChildResult r;
    if (options.Limits.AddressSpace != 0 || options.Limits.AddressSpaceHeadroom != 0 ||
        options.Limits.FileSize != 0 || options.RunAsUser >= 0 ||
        options.Stdin != StdinMode::DevNull || options.StderrFd >= 0) {
        r.Failure = "limits, other users and given standard streams are not available on Windows";
        return r;
    }
    HANDLE out = nullptr, capture = nullptr;
    if (!StandardOutputFor(options, out, capture, r.Failure))
        return r;
    Pipe errPipe;
    if (!errPipe.Open()) {
        r.Failure = "cannot create a pipe";
        return r;
    }
    HANDLE process = Start(options, out, errPipe.Write, r.Failure);
    // The child holds its own copies now: only it may keep the writing ends open.
    if (out != nullptr && out != INVALID_HANDLE_VALUE)
        ::CloseHandle(out);
    ::CloseHandle(errPipe.Write);
    {
        // Both drains end when the child and every copy of the writing ends are gone.
        Drain errDrain(errPipe.Read, r.Err);
        std::optional<Drain> outDrain;
        if (capture != nullptr)
            outDrain.emplace(capture, r.Out);
        if (process == nullptr)
            return r;
        const DWORD wait = ::WaitForSingleObject(process, options.TimeoutSeconds * 1000u);
        if (wait != WAIT_OBJECT_0) {
            r.TimedOut = true;
            ::TerminateProcess(process, 1);
            ::WaitForSingleObject(process, INFINITE);
        }
    }
    DWORD code = 0;
    if (!r.TimedOut && ::GetExitCodeProcess(process, &code))
        r.ExitCode = static_cast<int>(code);
    ::CloseHandle(process);
    return r;
}

ChildResult RunInChild(const ResourceLimits&, const std::function<std::string()>&, int) {
    ChildResult r;
    r.Failure = "a forked child is not available on Windows";
    return r;
}

}  // namespace qm::test
