#include "platform/linux/registry_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/registry_text.h"

namespace vt {
namespace {

std::string ErrnoText(int error) {
    return std::strerror(error);
}

// A file descriptor that is closed on every path.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now and reports the result (a failed close can lose written data).
    int Close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd);
    }

  private:
    int fd_;
};

// The whole file; empty when it does not exist.
std::string ReadWhole(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return {};
        throw RegistryError(path + ": cannot open: " + ErrnoText(errno));
    }
    std::string text;
    char buffer[8192];
    while (true) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0)
            return text;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw RegistryError(path + ": cannot read: " + ErrnoText(errno));
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// Writes a temporary file beside the target, flushes it to disk and renames it
// over the target, so that a crash leaves either the old or the new file.
void WriteAtomically(const std::string& path, const std::string& text) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path target = path;
    if (fs::is_symlink(target, ec)) {
        const fs::path resolved = fs::canonical(target, ec);
        if (!ec)
            target = resolved;
    }
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    fs::create_directories(folder, ec);
    if (ec)
        throw RegistryError(path + ": cannot create folder " + folder.string() + ": " +
                            ec.message());

    mode_t mode = 0644;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0)
        mode = st.st_mode & 07777;

    std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    Fd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.get() < 0)
        throw RegistryError(path + ": cannot create a temporary file: " + ErrnoText(errno));
    temp = name.data();

    const auto fail = [&](const char* what, int error) {
        ::unlink(temp.c_str());
        throw RegistryError(path + ": " + what + ": " + ErrnoText(error));
    };
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot write", errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd.get(), mode) != 0)
        fail("cannot set permissions", errno);
    if (::fsync(fd.get()) != 0)
        fail("cannot flush", errno);
    if (fd.Close() != 0)
        fail("cannot close", errno);
    if (::rename(temp.c_str(), target.c_str()) != 0)
        fail("cannot replace", errno);
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get()); // make the rename itself durable; best effort
}

class FileRegistry : public Registry {
  public:
    explicit FileRegistry(RegistryFiles files) : files_(std::move(files)) {}

    bool KeyExists(RegistryRoot root, const std::string& key) override {
        return Load(root).HasKey(key);
    }

    std::optional<RegistryValue> ReadValue(RegistryRoot root, const std::string& key,
                                           const std::string& name) override {
        return Load(root).Find(key, name);
    }

    void WriteValue(RegistryRoot root, const std::string& key, const std::string& name,
                    const RegistryValue& value) override {
        WriteValues(root, key, {{name, value}});
    }

    void DeleteValue(RegistryRoot root, const std::string& key, const std::string& name) override {
        regtext::Document doc = Load(root);
        if (!doc.Find(key, name))
            return; // a file that has nothing to lose is not rewritten
        doc.Remove(key, name);
        WriteAtomically(PathOf(root), doc.Text());
    }

    void WriteValues(RegistryRoot root, const std::string& key,
                     const std::vector<NamedValue>& values) override {
        regtext::Document doc = Load(root);
        for (const auto& [name, value] : values)
            doc.Set(key, name, value);
        WriteAtomically(PathOf(root), doc.Text());
    }

  private:
    const std::string& PathOf(RegistryRoot root) const {
        return root == RegistryRoot::LocalMachine ? files_.machine : files_.user;
    }
    regtext::Document Load(RegistryRoot root) const {
        const std::string& path = PathOf(root);
        return regtext::Document::Parse(ReadWhole(path), regtext::HiveName(root), path);
    }

    RegistryFiles files_;
};

std::string NonEmptyEnv(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string HomeFolder() {
    std::string home = NonEmptyEnv("HOME");
    if (!home.empty())
        return home;
    std::vector<char> buffer(16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir)
        return found->pw_dir;
    return ".";
}

} // namespace

RegistryFiles RegistryFilesFromEnvironment() {
    const std::string dir = NonEmptyEnv("VT_REGISTRY_DIR");
    if (!dir.empty())
        return {dir + "/machine.reg", dir + "/user.reg"};
    std::string config = NonEmptyEnv("XDG_CONFIG_HOME");
    if (config.empty() || config.front() != '/') // relative values are to be ignored
        config = HomeFolder() + "/.config";
    return {"/etc/vt700/machine.reg", config + "/vt700/user.reg"};
}

std::unique_ptr<Registry> MakeFileRegistry(const RegistryFiles& files) {
    return std::make_unique<FileRegistry>(files);
}

std::unique_ptr<Registry> MakeRegistryFromEnvironment() {
    return MakeFileRegistry(RegistryFilesFromEnvironment());
}

} // namespace vt
