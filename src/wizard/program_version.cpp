// GetProgramVersion: the version resource of an executable file, read from the file.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <system_error>
#include <utility>

#include "platform/paths.h"
#include "wizard/exe_version.h"
#include "wizard/program_files.h"

namespace vt {

namespace fs = std::filesystem;

namespace {

// A file read where the reader asks, never whole: the program carries the suite's
// program files inside itself, and reading its own version must not hold all of
// them in memory.
class FileImageSource final : public ImageSource {
  public:
    FileImageSource(std::ifstream in, std::uint64_t size) : in_(std::move(in)), size_(size) {}
    std::uint64_t Size() const override { return size_; }
    bool Read(std::uint64_t offset, std::span<std::uint8_t> out) override {
        if (offset > size_ || out.size() > size_ - offset)
            return false;
        in_.clear();
        if (!in_.seekg(static_cast<std::streamoff>(offset)))
            return false;
        in_.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
        return in_.gcount() == static_cast<std::streamsize>(out.size());
    }

  private:
    std::ifstream in_;
    std::uint64_t size_;
};

} // namespace

std::unique_ptr<ImageSource> OpenImageFile(const std::string& path) {
    std::error_code ec;
    if (!fs::is_regular_file(FsPath(path), ec))
        return nullptr;
    const auto size = fs::file_size(FsPath(path), ec);
    std::ifstream in(FsPath(path), std::ios::binary);
    if (ec || !in)
        return nullptr;
    return std::make_unique<FileImageSource>(std::move(in), size);
}

void GetProgramVersion(const std::string& path, ProgramVersion& version) {
    version = ProgramVersion{};
    auto file = OpenImageFile(path);
    if (!file)
        return;
    if (auto v = ReadImageVersion(*file)) {
        version.Major = v->Major;
        version.Minor = v->Minor;
        version.ServicePack = v->ServicePack;
        version.Build = v->Build;
    }
}

} // namespace vt
