#pragma once
// The licence agreement (resources/licence_ru.txt, UTF-8), compiled into the
// program by the build so that the program stays one file.
#include <string_view>

namespace vt {

std::string_view CarriedLicenceText();

} // namespace vt
