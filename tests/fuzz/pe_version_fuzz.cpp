// libFuzzer target for the executable version reader (PE resources, the ELF section,
// the version block itself). Build on its own:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc \
//       tests/fuzz/pe_version_fuzz.cpp src/wizard/exe_version.cpp -o pe_version_fuzz
// Seeds: tests/wizard/data/*.exe and the built program.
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
