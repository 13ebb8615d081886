// Files and folders that only this program's account may read: a protected
// access list (nothing inherited from the folder above) that grants the current
// user, SYSTEM and the Administrators group, and nobody else.
#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "platform/buffered_writer.h"
#include "platform/files.h"
#include "platform/win32/handles.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/win32_files.h"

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
    }

    void Write(std::span<const std::uint8_t> bytes) override { writer_.Write(bytes); }

    void Finish() override {
        writer_.Flush();
        if (!FlushFileBuffers(file_.get()))
            throw SystemError("cannot flush to disk", path_);
        HANDLE handle = file_.Release();
        if (!CloseHandle(handle))
            throw SystemError("cannot close", path_);
    }

  private:
    static constexpr std::size_t kBufferSize = 1024 * 1024;

    void WriteAll(std::span<const std::uint8_t> bytes) {
        if (!file_)
            throw std::runtime_error("cannot write " + path_ + ": already closed");
        WriteFully(file_.get(), bytes, path_);
    }

    std::string path_;
    win32::FileHandle file_;
    BufferedWriter writer_{kBufferSize, [this](auto bytes) { WriteAll(bytes); }};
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
