// Build-time helper (runs on the build machine, never shipped):
//   pack IN OUT                 IN compressed into one zlib stream (level 9, 32K window)
//   versioninfo OUT VERSION PRODUCT NAME
//                               a version-information block (the layout of a Windows
//                               version resource) for the program's own ELF section
//   sample OUT VERSION app|dll SIZE SEED NAME
//                               a deterministic stand-in for a program file: a PE image
//                               of SIZE bytes with a version resource and a body of mixed
//                               random and repetitive blocks that compresses to about 80%
//   pe OUT VERSION|none         a minimal valid 32-bit PE program (returns 0) with or
//                               without a version resource, for test data
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void Put16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(Bytes& b, std::uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
void Set16(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Set32(Bytes& b, std::size_t at, std::uint32_t v) {
    Set16(b, at, v & 0xFFFF);
    Set16(b, at + 2, v >> 16);
}
void Align(Bytes& b, std::size_t to) {
    while (b.size() % to != 0)
        b.push_back(0);
}
// ASCII only: every text this tool writes is ASCII.
void PutWide(Bytes& b, const std::string& s) {
    for (char c : s)
        Put16(b, static_cast<unsigned char>(c));
    Put16(b, 0);
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

struct Version {
    std::uint16_t part[4] = {0, 0, 0, 0};
    std::string text;
};

Version ParseVersion(const std::string& text) {
    Version v;
    v.text = text;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4 || a > 0xFFFF || b > 0xFFFF ||
        c > 0xFFFF || d > 0xFFFF)
        throw std::runtime_error("version must be a.b.c.d: " + text);
    v.part[0] = static_cast<std::uint16_t>(a);
    v.part[1] = static_cast<std::uint16_t>(b);
    v.part[2] = static_cast<std::uint16_t>(c);
    v.part[3] = static_cast<std::uint16_t>(d);
    return v;
}

// One node of a version block: wLength, wValueLength, wType, key, padding, value,
// padding, children. Lengths are filled in when the node is closed.
std::size_t OpenNode(Bytes& b, std::uint16_t valueLength, std::uint16_t type,
                     const std::string& key) {
    Align(b, 4);
    std::size_t start = b.size();
    Put16(b, 0);
    Put16(b, valueLength);
    Put16(b, type);
    PutWide(b, key);
    Align(b, 4);
    return start;
}
void CloseNode(Bytes& b, std::size_t start) {
    Set16(b, start, static_cast<std::uint32_t>(b.size() - start));
}

void StringNode(Bytes& b, const std::string& key, const std::string& value) {
    std::size_t n = OpenNode(b, static_cast<std::uint16_t>(value.size() + 1), 1, key);
    PutWide(b, value);
    CloseNode(b, n);
}

constexpr std::uint16_t kRussian = 0x0419;
constexpr std::uint16_t kCodePage1251 = 1251;

// VS_VERSIONINFO with VS_FIXEDFILEINFO, a string table for Russian / 1251 and the
// translation entry.
Bytes VersionInfo(const Version& v, const std::string& product, bool dll, const std::string& name) {
    Bytes b;
    std::size_t root = OpenNode(b, 52, 0, "VS_VERSION_INFO");
    Put32(b, 0xFEEF04BD);                                   // dwSignature
    Put32(b, 0x00010000);                                   // dwStrucVersion
    Put32(b, (std::uint32_t{v.part[0]} << 16) | v.part[1]); // dwFileVersionMS
    Put32(b, (std::uint32_t{v.part[2]} << 16) | v.part[3]); // dwFileVersionLS
    Put32(b, (std::uint32_t{v.part[0]} << 16) | v.part[1]); // dwProductVersionMS
    Put32(b, (std::uint32_t{v.part[2]} << 16) | v.part[3]); // dwProductVersionLS
    Put32(b, 0x3F);                                         // dwFileFlagsMask
    Put32(b, 0);                                            // dwFileFlags
    Put32(b, 0x00040004);                                   // dwFileOS: 32-bit Windows NT
    Put32(b, dll ? 2 : 1);                                  // dwFileType: DLL or application
    Put32(b, 0);                                            // dwFileSubtype
    Put32(b, 0);                                            // dwFileDateMS
    Put32(b, 0);                                            // dwFileDateLS

    std::size_t sfi = OpenNode(b, 0, 1, "StringFileInfo");
    char table[9];
    std::snprintf(table, sizeof table, "%04X%04X", kRussian, kCodePage1251);
    std::size_t st = OpenNode(b, 0, 1, table);
    StringNode(b, "FileDescription", name);
    StringNode(b, "FileVersion", v.text);
    StringNode(b, "InternalName", name);
    StringNode(b, "OriginalFilename", name);
    StringNode(b, "ProductVersion", product);
    CloseNode(b, st);
    CloseNode(b, sfi);

    std::size_t vfi = OpenNode(b, 0, 1, "VarFileInfo");
    std::size_t var = OpenNode(b, 4, 0, "Translation");
    Put16(b, kRussian);
    Put16(b, kCodePage1251);
    CloseNode(b, var);
    CloseNode(b, vfi);
    CloseNode(b, root);
    return b;
}

// A .rsrc section holding one RT_VERSION resource (ID 1, Russian), placed at rva.
Bytes ResourceSection(const Bytes& versionInfo, std::uint32_t rva) {
    Bytes b;
    auto directory = [&b](std::uint32_t id, std::uint32_t target) {
        Put32(b, 0); // Characteristics
        Put32(b, 0); // TimeDateStamp
        Put16(b, 0); // MajorVersion
        Put16(b, 0); // MinorVersion
        Put16(b, 0); // NumberOfNamedEntries
        Put16(b, 1); // NumberOfIdEntries
        Put32(b, id);
        Put32(b, target);
    };
    directory(16, 0x80000000u | 24); // RT_VERSION -> name level
    directory(1, 0x80000000u | 48);  // ID 1 -> language level
    directory(kRussian, 72);         // Russian -> data entry
    Put32(b, rva + 88);              // data RVA
    Put32(b, static_cast<std::uint32_t>(versionInfo.size()));
    Put32(b, kCodePage1251);
    Put32(b, 0);
    b.insert(b.end(), versionInfo.begin(), versionInfo.end());
    return b;
}

constexpr std::uint32_t kFileAlign = 0x200;
constexpr std::uint32_t kSectionAlign = 0x1000;

std::uint32_t RoundUp(std::uint32_t v, std::uint32_t to) {
    return (v + to - 1) / to * to;
}

// A 32-bit PE image: headers, .text (code), and .rsrc when a version block is given.
Bytes PeImage(const Bytes& code, const Bytes* versionInfo, bool dll) {
    const std::uint32_t sections = versionInfo ? 2 : 1;
    const std::uint32_t headersSize = kFileAlign;
    const std::uint32_t textRva = kSectionAlign;
    const std::uint32_t textRaw = RoundUp(static_cast<std::uint32_t>(code.size()), kFileAlign);
    const std::uint32_t rsrcRva =
        textRva + RoundUp(static_cast<std::uint32_t>(code.size()), kSectionAlign);
    Bytes rsrc = versionInfo ? ResourceSection(*versionInfo, rsrcRva) : Bytes{};
    const std::uint32_t rsrcRaw = RoundUp(static_cast<std::uint32_t>(rsrc.size()), kFileAlign);
    const std::uint32_t imageSize =
        versionInfo ? rsrcRva + RoundUp(static_cast<std::uint32_t>(rsrc.size()), kSectionAlign)
                    : rsrcRva;

    Bytes b(0x40, 0);
    b[0] = 'M';
    b[1] = 'Z';
    Set16(b, 0x02, 0x90);   // bytes on last page
    Set16(b, 0x04, 3);      // pages
    Set16(b, 0x08, 4);      // header paragraphs
    Set16(b, 0x0C, 0xFFFF); // max alloc
    Set16(b, 0x10, 0xB8);   // sp
    Set16(b, 0x18, 0x40);   // relocation table offset
    Set32(b, 0x3C, 0x80);   // e_lfanew
    // DOS stub: print the usual line and exit.
    const std::uint8_t stub[] = {0x0E, 0x1F, 0xBA, 0x0E, 0x00, 0xB4, 0x09,
                                 0xCD, 0x21, 0xB8, 0x01, 0x4C, 0xCD, 0x21};
    for (std::uint8_t byte : stub)
        b.push_back(byte);
    for (char c : std::string("This program cannot be run in DOS mode.\r\r\n$"))
        b.push_back(static_cast<std::uint8_t>(c));
    b.resize(0x80, 0);

    for (char c : std::string("PE\0\0", 4))
        b.push_back(static_cast<std::uint8_t>(c));
    Put16(b, 0x014C);                // Machine: i386
    Put16(b, sections);              // NumberOfSections
    Put32(b, 0);                     // TimeDateStamp: reproducible
    Put32(b, 0);                     // PointerToSymbolTable
    Put32(b, 0);                     // NumberOfSymbols
    Put16(b, 0xE0);                  // SizeOfOptionalHeader
    Put16(b, dll ? 0x2102 : 0x0103); // executable, 32-bit; a DLL, or fixed at its base

    Put16(b, 0x010B); // PE32
    b.push_back(2);   // linker version
    b.push_back(25);
    Put32(b, textRaw);                       // SizeOfCode
    Put32(b, rsrcRaw);                       // SizeOfInitializedData
    Put32(b, 0);                             // SizeOfUninitializedData
    Put32(b, textRva);                       // AddressOfEntryPoint
    Put32(b, textRva);                       // BaseOfCode
    Put32(b, rsrcRva);                       // BaseOfData
    Put32(b, dll ? 0x10000000 : 0x00400000); // ImageBase
    Put32(b, kSectionAlign);
    Put32(b, kFileAlign);
    Put16(b, 4); // OS version 4.0
    Put16(b, 0);
    Put16(b, 0); // image version
    Put16(b, 0);
    Put16(b, 4); // subsystem version 4.0
    Put16(b, 0);
    Put32(b, 0); // Win32VersionValue
    Put32(b, imageSize);
    Put32(b, headersSize);
    Put32(b, 0);        // CheckSum
    Put16(b, 2);        // Subsystem: Windows GUI
    Put16(b, 0);        // DllCharacteristics
    Put32(b, 0x100000); // stack reserve
    Put32(b, 0x1000);   // stack commit
    Put32(b, 0x100000); // heap reserve
    Put32(b, 0x1000);   // heap commit
    Put32(b, 0);        // LoaderFlags
    Put32(b, 16);       // NumberOfRvaAndSizes
    for (int i = 0; i < 16; ++i) {
        bool resources = i == 2 && versionInfo;
        Put32(b, resources ? rsrcRva : 0);
        Put32(b, resources ? static_cast<std::uint32_t>(rsrc.size()) : 0);
    }
    auto section = [&b](const char* name, std::uint32_t virtualSize, std::uint32_t rva,
                        std::uint32_t rawSize, std::uint32_t rawPointer, std::uint32_t flags) {
        std::array<char, 8> n{};
        for (std::size_t i = 0; name[i] && i < n.size(); ++i)
            n[i] = name[i];
        for (char c : n)
            b.push_back(static_cast<std::uint8_t>(c));
        Put32(b, virtualSize);
        Put32(b, rva);
        Put32(b, rawSize);
        Put32(b, rawPointer);
        Put32(b, 0);
        Put32(b, 0);
        Put16(b, 0);
        Put16(b, 0);
        Put32(b, flags);
    };
    section(".text", static_cast<std::uint32_t>(code.size()), textRva, textRaw, headersSize,
            0x60000020); // code, execute, read
    if (versionInfo)
        section(".rsrc", static_cast<std::uint32_t>(rsrc.size()), rsrcRva, rsrcRaw,
                headersSize + textRaw, 0x40000040); // initialised data, read
    b.resize(headersSize, 0);
    b.insert(b.end(), code.begin(), code.end());
    b.resize(headersSize + textRaw, 0);
    b.insert(b.end(), rsrc.begin(), rsrc.end());
    b.resize(headersSize + textRaw + rsrcRaw, 0);
    return b;
}

// xorshift64*: deterministic on every machine.
struct Random {
    std::uint64_t state;
    std::uint64_t Next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 2685821657736338717ull;
    }
};

// Blocks of 4 KiB: most are random bytes (incompressible, as packed code and data
// are), the rest repeat a short pattern with sparse changes (tables, padding, text).
Bytes SampleBody(std::size_t size, std::uint64_t seed) {
    Random r{seed * 0x9E3779B97F4A7C15ull + 1};
    Bytes b;
    b.reserve(size);
    b.push_back(0xB8); // mov eax, 0
    for (int i = 0; i < 4; ++i)
        b.push_back(0);
    b.push_back(0xC3); // ret
    while (b.size() < size) {
        std::size_t n = std::min<std::size_t>(4096, size - b.size());
        if (r.Next() % 100 < 79) {
            for (std::size_t i = 0; i < n; ++i)
                b.push_back(static_cast<std::uint8_t>(r.Next() >> 56));
        } else {
            std::uint8_t pattern[32];
            std::size_t len = 4 + r.Next() % 28;
            for (std::size_t i = 0; i < len; ++i)
                pattern[i] = static_cast<std::uint8_t>(r.Next() >> 56);
            for (std::size_t i = 0; i < n; ++i) {
                std::uint8_t v = pattern[i % len];
                if (r.Next() % 64 == 0)
                    v = static_cast<std::uint8_t>(r.Next() >> 56);
                b.push_back(v);
            }
        }
    }
    return b;
}

Bytes Pack(const Bytes& in) {
    z_stream s{};
    if (deflateInit2(&s, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    Bytes out(deflateBound(&s, static_cast<uLong>(in.size())));
    s.next_in = const_cast<Bytef*>(in.data());
    s.avail_in = static_cast<uInt>(in.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("deflate did not finish");
    if (out.size() < 2 || out[0] != 0x78 || out[1] != 0xDA)
        throw std::runtime_error("unexpected zlib header");
    return out;
}

int Run(const std::vector<std::string>& a) {
    if (a.size() == 3 && a[0] == "pack") {
        WriteFile(a[2], Pack(ReadFile(a[1])));
        return 0;
    }
    if (a.size() == 5 && a[0] == "versioninfo") {
        WriteFile(a[1], VersionInfo(ParseVersion(a[2]), a[3], false, a[4]));
        return 0;
    }
    if (a.size() == 7 && a[0] == "sample") {
        bool dll = a[3] == "dll";
        std::size_t size = std::stoul(a[4]);
        Bytes info = VersionInfo(ParseVersion(a[2]), "700", dll, a[6]);
        // The body fills the file up to SIZE beside the headers and the resource section.
        const std::size_t rest =
            kFileAlign + RoundUp(static_cast<std::uint32_t>(88 + info.size()), kFileAlign);
        if (size < rest + 16 * kFileAlign || size % kFileAlign != 0)
            throw std::runtime_error("sample size must be a multiple of 512, at least 12 KiB");
        Bytes image = PeImage(SampleBody(size - rest, std::stoull(a[5])), &info, dll);
        if (image.size() != size)
            throw std::runtime_error("sample size mismatch");
        WriteFile(a[1], image);
        return 0;
    }
    if (a.size() == 3 && a[0] == "pe") {
        const Bytes code = {0x31, 0xC0, 0xC3}; // xor eax, eax; ret
        if (a[2] == "none") {
            WriteFile(a[1], PeImage(code, nullptr, false));
        } else {
            Bytes info = VersionInfo(ParseVersion(a[2]), "700", false, "versioned.exe");
            WriteFile(a[1], PeImage(code, &info, false));
        }
        return 0;
    }
    std::cerr << "usage: payload_tool pack|versioninfo|sample|pe ... (see the source)\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        std::cerr << "payload_tool: " << e.what() << "\n";
        return 1;
    }
}
