// Writing the main program's payload (VT7H) with f_ResourceToFile, against the floor
// of inflating the same stream into memory with zlib in the same run, and the peak
// resident memory growth while the file is written.
//   payload_bench [folder]   (default: a new folder under /tmp)
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"

#include "startup/settings.h"
#include "support/scripted_views.h"
#include "wizard/payloads.h"
#include "wizard/program_files.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Peak resident set so far (VmHWM), in KiB.
long PeakRssKiB() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The same replacing write without the flush to disk (std::ofstream, then rename):
// shows what durability costs on the folder's disk.
class UnflushedWriters : public vt::FileWriters {
    struct File : vt::ReplacingFile {
        explicit File(std::string target) : target(std::move(target)) {}
        ~File() override {
            if (out.is_open()) {
                out.close();
                fs::remove(temp);
            }
        }
        // Gathered into 64 KiB writes as the system writer does.
        void Write(std::span<const std::uint8_t> bytes) override {
            pending.insert(pending.end(), bytes.begin(), bytes.end());
            if (pending.size() >= 64 * 1024)
                Flush();
        }
        void Commit() override {
            Flush();
            out.close();
            fs::rename(temp, target);
        }
        void Flush() {
            out.write(reinterpret_cast<const char*>(pending.data()),
                      static_cast<std::streamsize>(pending.size()));
            pending.clear();
        }
        std::vector<std::uint8_t> pending;
        std::string target;
        std::string temp = target + ".tmp";
        std::ofstream out{temp, std::ios::binary};
    };

  public:
    std::unique_ptr<vt::ReplacingFile> CreateReplacing(const std::string& target) override {
        return std::make_unique<File>(target);
    }
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    vt::test::ScopedViews views; // the event log's clock
    const vt::EmbeddedPayload* payload = vt::FindPayload("VT7H", "EXE");
    if (!payload) {
        std::fprintf(stderr, "payload VT7H/EXE is not carried\n");
        return 1;
    }
    const fs::path dir = argc > 1 ? fs::path(argv[1]) / "payload_bench"
                                  : fs::temp_directory_path() / "payload_bench";
    fs::remove_all(dir);
    fs::create_directories(dir);
    vt::vtSetting().Dir.ProgramDir = dir.string() + "/";
    vt::vtSetting().Dir.InfoDir = dir.string() + "/";
    vt::vtSetting().File.LogFile = (dir / "Register bench.log").string();

    // Bring the program's own pages of the stream into memory first, so that the
    // growth below is the write path's own and not the mapped program file's.
    const uLong sum = adler32(1, payload->Data, static_cast<uInt>(payload->Size));

    constexpr int kRuns = 7;
    const long before = PeakRssKiB();
    std::vector<double> write;
    for (int i = 0; i < kRuns; ++i) {
        auto t0 = Clock::now();
        int rc = vt::f_ResourceToFile(1, "VT7H", "EXE", true, "vt700_h.exe");
        write.push_back(Ms(Clock::now() - t0));
        if (rc != 0) {
            std::fprintf(stderr, "f_ResourceToFile gave %d\n", rc);
            return 1;
        }
    }
    const long growth = PeakRssKiB() - before;

    UnflushedWriters unflushed;
    std::vector<double> noFlush;
    {
        const vt::ScopedPlatform writers(
            vt::PlatformWith<vt::FileWriters>(&vt::Platform::writers, &unflushed));
        for (int i = 0; i < kRuns; ++i) {
            auto t0 = Clock::now();
            vt::f_ResourceToFile(1, "VT7H", "EXE", true, "vt700_h.exe");
            noFlush.push_back(Ms(Clock::now() - t0));
        }
    }
    const auto inflatedSize = fs::file_size(dir / "vt700_h.exe");

    std::vector<std::uint8_t> memory(inflatedSize);
    std::vector<double> floor;
    for (int i = 0; i < kRuns; ++i) {
        auto t0 = Clock::now();
        z_stream z{};
        inflateInit(&z);
        z.next_in = const_cast<Bytef*>(payload->Data);
        z.avail_in = static_cast<uInt>(payload->Size);
        z.next_out = memory.data();
        z.avail_out = static_cast<uInt>(memory.size());
        int rc = inflate(&z, Z_FINISH);
        inflateEnd(&z);
        floor.push_back(Ms(Clock::now() - t0));
        if (rc != Z_STREAM_END) {
            std::fprintf(stderr, "inflate into memory failed: %d\n", rc);
            return 1;
        }
    }

    // The same stream through a 1024-byte buffer and no file: what the block size
    // itself costs (inflate's fast path stops short of each block end, and every
    // block is also copied into the 32 KiB window).
    std::vector<double> blocks;
    for (int i = 0; i < kRuns; ++i) {
        auto t0 = Clock::now();
        z_stream z{};
        inflateInit(&z);
        z.next_in = const_cast<Bytef*>(payload->Data);
        z.avail_in = static_cast<uInt>(payload->Size);
        std::uint8_t block[1024];
        int rc = Z_OK;
        while (rc == Z_OK) {
            z.next_out = block;
            z.avail_out = sizeof block;
            rc = inflate(&z, Z_NO_FLUSH);
        }
        inflateEnd(&z);
        blocks.push_back(Ms(Clock::now() - t0));
    }

    std::printf("payload VT7H: %zu bytes compressed (adler %08lx), %ju bytes inflated, folder %s\n",
                payload->Size, sum, static_cast<std::uintmax_t>(inflatedSize), dir.c_str());
    std::printf("f_ResourceToFile: median %.1f ms, best %.1f ms (%d runs)\n", Median(write),
                *std::min_element(write.begin(), write.end()), kRuns);
    std::printf("  the same without the flush to disk: median %.1f ms\n", Median(noFlush));
    std::printf("inflate into memory (floor): median %.1f ms, best %.1f ms\n", Median(floor),
                *std::min_element(floor.begin(), floor.end()));
    std::printf("inflate through a 1024-byte buffer, no file: median %.1f ms\n", Median(blocks));
    std::printf("ratio to floor: %.2fx (goal 1.3x)\n", Median(write) / Median(floor));
    std::printf("peak resident growth while writing: %ld KiB (goal under 1024 KiB)\n", growth);
    fs::remove_all(dir);
    return 0;
}
