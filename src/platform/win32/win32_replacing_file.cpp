// Files written beside their target and moved over it once complete and on disk.
#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "platform/aside_replacement.h"
#include "platform/buffered_writer.h"
#include "platform/files.h"
#include "platform/win32/handles.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/win32_files.h"

namespace vt {

namespace {

using win32::SystemError;

// Where the file name starts: after the last separator or drive colon; 0 for a bare name.
std::size_t NameStart(const std::string& path) {
    const auto at = path.find_last_of("\\/:");
    return at == std::string::npos ? 0 : at + 1;
}

// ".<name>.<pid><counter>": unique among the running processes, and never the
// target's own name, so that a half-written file is never taken for the target.
std::wstring TempName(const std::wstring& folder, const std::wstring& name) {
    static std::atomic<unsigned> counter{0};
    wchar_t suffix[32];
    std::swprintf(suffix, 32, L".%lx%04x", GetCurrentProcessId(), counter++ & 0xFFFF);
    return folder + L"." + name + suffix;
}

class Win32ReplacingFile : public ReplacingFile {
  public:
    explicit Win32ReplacingFile(const std::string& target) : target_(target) {
        const std::size_t split = NameStart(target);
        std::wstring folder, name;
        try {
            wideTarget_ = win32::Utf8ToWide(target);
            folder = win32::Utf8ToWide(target.substr(0, split));
            name = win32::Utf8ToWide(target.substr(split));
        } catch (const std::exception& e) {
            throw std::runtime_error("cannot create a file beside " + target + ": " + e.what());
        }
        // A name taken by a leftover of an earlier run is passed over.
        DWORD error = ERROR_FILE_EXISTS;
        for (int attempt = 0; attempt < 100 && error == ERROR_FILE_EXISTS; ++attempt) {
            temp_ = TempName(folder, name);
            file_.Reset(CreateFileW(temp_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
            error = file_ ? ERROR_SUCCESS : GetLastError();
        }
        if (!file_) {
            temp_.clear();
            throw SystemError("cannot create a file beside", target, error);
        }
    }

    ~Win32ReplacingFile() override {
        file_.Reset();
        if (!committed_ && !temp_.empty())
            DeleteFileW(temp_.c_str());
    }

    void Write(std::span<const std::uint8_t> bytes) override { writer_.Write(bytes); }

    void Commit() override {
        if (!file_)
            throw std::runtime_error("cannot commit " + target_ + " twice");
        writer_.Flush();
        if (!FlushFileBuffers(file_.get()))
            throw SystemError("cannot flush to disk", target_);
        if (!CloseHandle(file_.Release()))
            throw SystemError("cannot close", target_);
        // Write-through: the call returns once the new name is on disk.
        if (!MoveFileExW(temp_.c_str(), wideTarget_.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            const DWORD error = GetLastError();
            if (!InUse(error))
                throw SystemError("cannot replace", target_, error);
            ReplaceInUse(error);
        }
        committed_ = true;
    }

  private:
    // Small writes are gathered so that the disk sees few, large ones.
    static constexpr std::size_t kBufferSize = 64 * 1024;

    static bool InUse(DWORD error) {
        return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
    }

    // A running program or a loaded library (another session of a terminal server
    // runs the suite) cannot be replaced but can be renamed: the old file steps
    // aside under <name>.old, which the next run removes, and the new one takes
    // its name. If the new one then cannot, the old one gets its name back.
    void ReplaceInUse(DWORD replaceError) {
        ReplaceThroughAside(win32::WideToUtf8(temp_), target_, win32::SystemErrorText(replaceError),
                            MoveWriteThrough);
    }

    // Write-through: the call returns once the new name is on disk.
    static std::string MoveWriteThrough(const std::string& from, const std::string& to,
                                        bool replace) {
        const std::wstring wideFrom = win32::Utf8ToWide(from), wideTo = win32::Utf8ToWide(to);
        const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
        if (MoveFileExW(wideFrom.c_str(), wideTo.c_str(), flags))
            return {};
        return win32::SystemErrorText(GetLastError());
    }

    void WriteAll(std::span<const std::uint8_t> bytes) {
        if (!file_)
            throw std::runtime_error("cannot write " + target_ + ": already committed");
        WriteFully(file_.get(), bytes, target_);
    }

    std::string target_;
    std::wstring wideTarget_;
    std::wstring temp_;
    win32::FileHandle file_;
    bool committed_ = false;
    BufferedWriter writer_{kBufferSize, [this](auto bytes) { WriteAll(bytes); }};
};

class Win32FileWriters : public FileWriters {
  public:
    std::unique_ptr<ReplacingFile> CreateReplacing(const std::string& target) override {
        return std::make_unique<Win32ReplacingFile>(target);
    }
};

} // namespace

FileWriters& SystemFileWriters() {
    static Win32FileWriters writers;
    return writers;
}

bool PublishFile(const std::string& written, const std::string& target) {
    const std::wstring wideWritten = win32::Utf8ToWide(written);
    {
        win32::FileHandle file(CreateFileW(wideWritten.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file)
            throw SystemError("cannot open", written);
        if (!FlushFileBuffers(file.get()))
            throw SystemError("cannot flush to disk", written);
    }
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists;
    // write-through returns once the new name is on disk.
    if (!MoveFileExW(wideWritten.c_str(), win32::Utf8ToWide(target).c_str(),
                     MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = GetLastError();
        if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
            return false;
        throw SystemError("cannot name", target, code);
    }
    return true;
}

namespace {

struct CopyProgress {
    const std::function<bool(std::uintmax_t)>* going;
    bool stopped = false;
};

DWORD CALLBACK AskGoing(LARGE_INTEGER, LARGE_INTEGER copied, LARGE_INTEGER, LARGE_INTEGER, DWORD,
                        DWORD, HANDLE, HANDLE, LPVOID data) {
    auto* progress = static_cast<CopyProgress*>(data);
    if (*progress->going && !(*progress->going)(static_cast<std::uintmax_t>(copied.QuadPart))) {
        progress->stopped = true;
        return PROGRESS_CANCEL;
    }
    return PROGRESS_CONTINUE;
}

} // namespace

void CopyFileForReplacement(const std::string& source, const std::string& target,
                            const std::function<bool(std::uintmax_t)>& going) {
    const std::wstring wideTarget = win32::Utf8ToWide(target);
    CopyProgress progress{&going};
    BOOL cancel = FALSE;
    // The attributes go with the bytes; the new file takes the access list of
    // its folder, which is the database's own folder.
    if (!CopyFileExW(win32::Utf8ToWide(source).c_str(), wideTarget.c_str(), AskGoing, &progress,
                     &cancel, COPY_FILE_FAIL_IF_EXISTS)) {
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS)
            DeleteFileW(wideTarget.c_str());
        if (progress.stopped)
            throw CopyStopped();
        throw SystemError("cannot copy into", target, code);
    }
}

void SyncFile(const std::string& path) {
    win32::FileHandle file(CreateFileW(win32::Utf8ToWide(path).c_str(), GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file || !FlushFileBuffers(file.get()))
        throw SystemError("cannot flush to disk", path, GetLastError());
}

void ReplaceKeeping(const std::string& replacement, const std::string& target,
                    const std::string& kept) {
    const std::wstring wideTarget = win32::Utf8ToWide(target);
    const std::wstring wideKept = win32::Utf8ToWide(kept);
    if (!CreateHardLinkW(wideKept.c_str(), wideTarget.c_str(), nullptr)) {
        const DWORD code = GetLastError();
        if (code != ERROR_INVALID_FUNCTION && code != ERROR_NOT_SUPPORTED)
            throw SystemError("cannot keep", target + " as " + kept, code);
        // A file system without second names (FAT, some shares).
        if (!MoveFileExW(wideTarget.c_str(), wideKept.c_str(), MOVEFILE_WRITE_THROUGH))
            throw SystemError("cannot keep", target + " as " + kept);
    }
    if (!MoveFileExW(win32::Utf8ToWide(replacement).c_str(), wideTarget.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = GetLastError();
        if (GetFileAttributesW(wideTarget.c_str()) == INVALID_FILE_ATTRIBUTES)
            MoveFileExW(wideKept.c_str(), wideTarget.c_str(), MOVEFILE_WRITE_THROUGH);
        else
            DeleteFileW(wideKept.c_str());
        throw SystemError("cannot put in place", target, code);
    }
}

namespace {

// A file opened without sharing: nobody else opens it until the handle closes,
// which the system does when the process ends in any way.
class UnsharedFileLock : public FileLock {
  public:
    explicit UnsharedFileLock(win32::FileHandle file) : file_(std::move(file)) {}

  private:
    win32::FileHandle file_;
};

} // namespace

std::unique_ptr<FileLock> TryLockFile(const std::string& path) {
    win32::FileHandle file(CreateFileW(win32::Utf8ToWide(path).c_str(),
                                       GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD code = GetLastError();
        if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION)
            return nullptr;
        throw SystemError("cannot lock", path, code);
    }
    return std::make_unique<UnsharedFileLock>(std::move(file));
}

} // namespace vt
