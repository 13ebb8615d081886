#pragma once
// Paths as the program holds them: UTF-8 text, folders ending with the separator
// of the system the program was built for (the suite's "ends with a backslash").
#include <filesystem>
#include <string>

namespace vt {

#ifdef _WIN32
inline constexpr char kFolderSeparator = '\\';
#else
inline constexpr char kFolderSeparator = '/';
#endif

// A UTF-8 path for the standard library's file functions. A plain narrow string
// would be taken in the ANSI code page on Windows and lose every Cyrillic folder.
inline std::filesystem::path FsPath(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The UTF-8 text of a path.
inline std::string Utf8Path(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The separator that joins names to a database folder: the one the folder itself
// uses. A networked base folder may name a folder on a server of the other
// system ("srv:/data/base/" on a Linux server seen from Windows, "srv:C:\base\"
// the other way); a folder with neither takes this system's.
inline char DatabaseSeparator(const std::string& folder) {
    if (folder.find('\\') != std::string::npos)
        return '\\';
    if (folder.find('/') != std::string::npos)
        return '/';
    return kFolderSeparator;
}

// The last name of a path: what follows its last separator of either system
// ("Base.fdb" of "srv:C:\\base\\Base.fdb" and of "/data/base/Base.fdb").
inline std::string FileNameOf(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace vt
