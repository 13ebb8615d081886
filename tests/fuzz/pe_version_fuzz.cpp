// libFuzzer target for the executable version reader (PE resources, the ELF section,
// the version block itself). Build on its own:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc \
//       tests/fuzz/pe_version_fuzz.cpp src/wizard/exe_version.cpp -o pe_version_fuzz
// Seeds (tests/fuzz/corpus/pe_version_fuzz): the two small PE programs of
// tests/wizard/data, with and without a version resource; the program's own version
// block (payload_tool versioninfo ... 7.0.6.5 700 upgrade_7_06_h); and that block in
// the .vt_version section of a stripped 64-bit and 32-bit ELF object (the program's
// generated program_version.cpp compiled with gcc, and gcc -m32).
#include <cstddef>
#include <cstdint>
#include <span>

#include "wizard/exe_version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (auto v = vt::ReadImageVersion(bytes))
        (void)(v->Major + v->Minor + v->ServicePack + v->Build);
    if (auto v = vt::ParseVersionBlock(bytes))
        (void)(v->Major + v->Minor + v->ServicePack + v->Build);
    return 0;
}
