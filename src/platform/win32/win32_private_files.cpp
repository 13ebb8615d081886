// Files and folders that only this program's account may read: a protected
// access list (nothing inherited from the folder above) that grants the current
// user, SYSTEM and the Administrators group, and nobody else.
#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "platform/files.h"
#include "platform/win32/handles.h"
#include "platform/win32/wide_text.h"

// After <windows.h>, which these need.
#include <sddl.h>

namespace vt {
namespace {

using win32::SystemError;

// The current user's SID as text ("S-1-5-21-...").
std::wstring CurrentUserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        throw SystemError("cannot read the account of", "this program");
    win32::KernelHandle owned(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(std::max<DWORD>(size, sizeof(TOKEN_USER)));
    if (!GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()),
                             &size))
        throw SystemError("cannot read the account of", "this program");
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
        throw SystemError("cannot read the account of", "this program");
    std::wstring sid(text);
    LocalFree(text);
    return sid;
}

// A security descriptor made from its text form, freed in every case.
class PrivateDescriptor {
  public:
    PrivateDescriptor(bool folder, const std::string& path) {
        // "P": protected, the folder above passes nothing down. Folders pass the
        // same grants to what is made in them.
        const std::wstring inherit = folder ? L"OICI" : L"";
        const std::wstring sddl = L"D:P(A;" + inherit + L";FA;;;" + CurrentUserSid() + L")(A;" +
                                  inherit + L";FA;;;SY)(A;" + inherit + L";FA;;;BA)";
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                  &descriptor_, nullptr))
            throw SystemError("cannot restrict", path);
    }
    ~PrivateDescriptor() { LocalFree(descriptor_); }
    PrivateDescriptor(const PrivateDescriptor&) = delete;
    PrivateDescriptor& operator=(const PrivateDescriptor&) = delete;
    PSECURITY_DESCRIPTOR get() const { return descriptor_; }

  private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

class Win32PrivateFile : public PrivateFile {
  public:
    explicit Win32PrivateFile(const std::string& path) : path_(path) {
        PrivateDescriptor descriptor(false, path);
        SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
        // CREATE_NEW: never a file that was already there.
        file_.Reset(CreateFileW(win32::Utf8ToWide(path).c_str(), GENERIC_WRITE, 0, &attributes,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file_)
            throw SystemError("cannot create", path);
        buffer_.reserve(kBufferSize);
    }

    void Write(std::span<const std::uint8_t> bytes) override {
        if (buffer_.size() + bytes.size() > kBufferSize)
            Flush();
        if (bytes.size() >= kBufferSize)
            WriteAll(bytes);
        else
            buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    }

    void Finish() override {
        Flush();
        if (!FlushFileBuffers(file_.get()))
            throw SystemError("cannot flush to disk", path_);
        HANDLE handle = file_.Release();
        if (!CloseHandle(handle))
            throw SystemError("cannot close", path_);
    }

  private:
    static constexpr std::size_t kBufferSize = 1024 * 1024;

    void Flush() {
        WriteAll(buffer_);
        buffer_.clear();
    }

    void WriteAll(std::span<const std::uint8_t> bytes) {
        if (!file_ && !bytes.empty())
            throw std::runtime_error("cannot write " + path_ + ": already closed");
        while (!bytes.empty()) {
            DWORD written = 0;
            const DWORD chunk =
                static_cast<DWORD>(std::min<std::size_t>(bytes.size(), std::size_t{1} << 30));
            if (!WriteFile(file_.get(), bytes.data(), chunk, &written, nullptr))
                throw SystemError("cannot write", path_);
            if (written == 0)
                throw SystemError("cannot write", path_, ERROR_DISK_FULL);
            bytes = bytes.subspan(written);
        }
    }

    std::string path_;
    win32::FileHandle file_;
    std::vector<std::uint8_t> buffer_;
};

} // namespace

std::unique_ptr<PrivateFile> CreatePrivateFile(const std::string& path) {
    return std::make_unique<Win32PrivateFile>(path);
}

void MakePrivateFolder(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(
        std::filesystem::path(std::u8string(path.begin(), path.end())), ec);
    if (ec)
        throw std::runtime_error("cannot create " + path + ": " + ec.message());
    PrivateDescriptor descriptor(true, path);
    if (!SetFileSecurityW(win32::Utf8ToWide(path).c_str(), DACL_SECURITY_INFORMATION,
                          descriptor.get()))
        throw SystemError("cannot restrict", path);
}

std::string FileSystemOf(const std::string& path) {
    wchar_t volume[MAX_PATH + 1] = {};
    if (!GetVolumePathNameW(win32::Utf8ToWide(path).c_str(), volume, MAX_PATH))
        throw SystemError("cannot examine", path);
    return win32::WideToUtf8(volume);
}

} // namespace vt
