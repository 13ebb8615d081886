// GetProgramVersion: the version resource of an executable file, read from the file.
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "platform/paths.h"
#include "wizard/exe_version.h"
#include "wizard/program_files.h"

namespace vt {

namespace fs = std::filesystem;

void GetProgramVersion(const std::string& path, ProgramVersion& version) {
    version = ProgramVersion{};
    std::error_code ec;
    if (!fs::is_regular_file(FsPath(path), ec))
        return;
    const auto size = fs::file_size(FsPath(path), ec);
    std::ifstream in(FsPath(path), std::ios::binary);
    if (ec || !in)
        return;
    std::vector<std::uint8_t> image(size);
    in.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(size));
    image.resize(static_cast<std::size_t>(in.gcount()));
    if (auto v = ReadImageVersion(image)) {
        version.Major = v->Major;
        version.Minor = v->Minor;
        version.ServicePack = v->ServicePack;
        version.Build = v->Build;
    }
}

} // namespace vt
