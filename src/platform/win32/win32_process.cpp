#include "platform/win32/win32_process.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/win32/handles.h"
#include "platform/win32/wide_text.h"

namespace vt {

struct Win32ProcessLauncher::Children {
    std::mutex mutex;
    long next = 1;
    std::map<long, win32::KernelHandle> processes;
    win32::KernelHandle job; // made with the first program that ends with this one
};

namespace {

bool NeedsQuotes(const std::string& arg) {
    return arg.empty() || arg.find_first_of(" \t\n\v\"") != std::string::npos;
}

// Exit codes with both severity bits set are the exception that ended the process.
bool EndedByException(DWORD code) {
    return (code & 0xC0000000u) == 0xC0000000u;
}

bool IsConsole(HANDLE h) {
    DWORD mode = 0;
    return GetConsoleMode(h, &mode) != 0;
}

// This program's standard input, output and error as a started program gets them.
// A windowed program inherits nothing unless it is given its handles explicitly,
// and Windows hands over only inheritable handles: each file or pipe is passed as
// an inheritable duplicate of its own (the caller's handle may well not be
// inheritable, and changing its flag would leak it into every other program this
// process starts). A console is not passed: the started program attaches to its
// parent's console itself, and a console handle of a program that is not attached
// to that console writes nothing on older Windows.
class StandardHandles {
  public:
    StandardHandles() {
        const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
        for (int i = 0; i < 3; ++i) {
            HANDLE own = GetStdHandle(which[i]);
            if (own == nullptr || own == INVALID_HANDLE_VALUE || IsConsole(own))
                continue;
            HANDLE copy = nullptr;
            if (DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                                DUPLICATE_SAME_ACCESS))
                copies_[i].Reset(copy);
        }
    }

    HANDLE Input() const { return copies_[0].get(); }
    HANDLE Output() const { return copies_[1].get(); }
    HANDLE Error() const { return copies_[2].get(); }
    // The handles the started program inherits: these and no other.
    std::vector<HANDLE> List() const {
        std::vector<HANDLE> list;
        for (const auto& h : copies_)
            if (h)
                list.push_back(h.get());
        return list;
    }

  private:
    win32::KernelHandle copies_[3];
};

// The attribute list that restricts inheritance to the given handles.
class HandleListAttribute {
  public:
    explicit HandleListAttribute(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        buffer_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size))
            return;
        list_ = list;
        if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                       handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            DeleteProcThreadAttributeList(list_);
            list_ = nullptr;
        }
    }
    ~HandleListAttribute() {
        if (list_)
            DeleteProcThreadAttributeList(list_);
    }
    HandleListAttribute(const HandleListAttribute&) = delete;
    HandleListAttribute& operator=(const HandleListAttribute&) = delete;

    // Null when the list could not be made.
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

  private:
    std::vector<HANDLE> handles_; // must live as long as the list
    std::vector<unsigned char> buffer_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// A job object that ends its processes when its last handle is closed; null when
// it cannot be made.
win32::KernelHandle MakeKillOnCloseJob() {
    win32::KernelHandle job(CreateJobObjectW(nullptr, nullptr));
    if (!job)
        return job;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits))
        job.Reset();
    return job;
}

} // namespace

std::string QuoteArgument(const std::string& arg) {
    if (!NeedsQuotes(arg))
        return arg;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // The closing quote follows: each backslash before it is doubled.
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string CommandLine(const std::string& path, const std::vector<std::string>& args) {
    std::string line = "\"" + path + "\"";
    for (const auto& a : args)
        line += " " + QuoteArgument(a);
    return line;
}

Win32ProcessLauncher::Win32ProcessLauncher() : children_(std::make_unique<Children>()) {}

Win32ProcessLauncher::~Win32ProcessLauncher() = default;

std::string Win32ProcessLauncher::SelfPath() {
    // Paths may exceed MAX_PATH; the call truncates silently, so grow until it fits.
    std::wstring buffer(MAX_PATH, L'\0');
    while (buffer.size() <= 32768) {
        const DWORD n =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            try {
                return win32::WideToUtf8(buffer);
            } catch (const std::exception&) {
                return {}; // a name that is not text names no file the program can use
            }
        }
        buffer.resize(buffer.size() * 2);
    }
    return {};
}

long Win32ProcessLauncher::Start(const std::string& path, const std::vector<std::string>& args,
                                 ChildLifetime lifetime) {
    std::wstring application, line;
    try {
        application = win32::Utf8ToWide(path);
        line = win32::Utf8ToWide(CommandLine(path, args));
    } catch (const std::exception&) {
        return 0;
    }
    // The started program writes where this one writes: a headless run whose
    // output is redirected to files keeps every line of its relocated copy.
    const StandardHandles standard;
    const std::vector<HANDLE> inherited = standard.List();
    HandleListAttribute attribute(inherited);
    if (!inherited.empty() && !attribute.get())
        return 0; // without the restriction every inheritable handle would leak to it
    STARTUPINFOEXW startup{};
    // The extended size only with the flag that says the structure is the extended one.
    startup.StartupInfo.cb = inherited.empty() ? sizeof startup.StartupInfo : sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = standard.Input();
    startup.StartupInfo.hStdOutput = standard.Output();
    startup.StartupInfo.hStdError = standard.Error();
    startup.lpAttributeList = inherited.empty() ? nullptr : attribute.get();
    const BOOL inherit = inherited.empty() ? FALSE : TRUE;
    const bool tied = lifetime == ChildLifetime::EndsWithThis;
    const DWORD flags =
        (inherited.empty() ? 0 : EXTENDED_STARTUPINFO_PRESENT) | (tied ? CREATE_SUSPENDED : 0);
    PROCESS_INFORMATION info{};
    // The application name is given as well, so that no search along PATH can pick
    // another program of the same name.
    if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, inherit, flags, nullptr,
                        nullptr, &startup.StartupInfo, &info))
        return 0;
    win32::KernelHandle process(info.hProcess);
    win32::KernelHandle thread(info.hThread);
    std::lock_guard lock(children_->mutex);
    if (tied) {
        if (!children_->job)
            children_->job = MakeKillOnCloseJob();
        if (children_->job)
            AssignProcessToJobObject(children_->job.get(), process.get());
        ResumeThread(thread.get());
    }
    const long id = children_->next++;
    children_->processes.emplace(id, std::move(process));
    return id;
}

int Win32ProcessLauncher::Wait(long handle) {
    win32::KernelHandle process;
    {
        std::lock_guard lock(children_->mutex);
        auto it = children_->processes.find(handle);
        if (it == children_->processes.end())
            return 1;
        process = std::move(it->second);
        children_->processes.erase(it);
    }
    DWORD code = 1;
    if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process.get(), &code) || EndedByException(code))
        return 1;
    return static_cast<int>(code);
}

void Win32ProcessLauncher::Interrupt(long, int) {}

} // namespace vt
