#pragma once
// A fresh folder under /tmp named after the running test, removed with everything
// in it when the object goes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/paths.h"

namespace vt::test {

class TempFolder {
  public:
    TempFolder() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string test =
            info ? std::string(info->test_suite_name()) + "." + info->name() : "test";
        for (char& c : test)
            if (c == '/')
                c = '_';
        // A new folder of a random name in the system's temporary folder ("/tmp"
        // here; the user's temporary folder on Windows).
        std::random_device random;
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, "%08x", random());
            const std::filesystem::path candidate =
                std::filesystem::temp_directory_path() / ("vt-" + test + "." + suffix);
            if (std::filesystem::create_directory(candidate))
                path_ = Utf8Path(candidate);
        }
        if (path_.empty())
            throw std::runtime_error("cannot create a temporary folder for " + test);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(FsPath(path_), ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + relative
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

    // Writes bytes to a file below the folder, creating its parent folders.
    void Write(const std::string& relative, const std::string& bytes) const {
        const std::filesystem::path p = FsPath(*this / relative);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << bytes;
        if (!out.flush())
            throw std::runtime_error("cannot write " + p.string());
    }
    std::string Read(const std::string& relative) const {
        std::ifstream in(FsPath(*this / relative), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    std::string path_;
};

} // namespace vt::test
