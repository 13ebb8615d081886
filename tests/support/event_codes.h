#pragma once
// Reading event codes back from an event log, in the order they were written.
#include <istream>
#include <regex>
#include <string>
#include <vector>

namespace vt::test {

inline std::vector<int> EventCodes(std::istream& log) {
    static const std::regex code(R"(: \*(\d{3,}) )");
    std::vector<int> codes;
    std::string line;
    while (std::getline(log, line)) {
        std::smatch m;
        if (std::regex_search(line, m, code))
            codes.push_back(std::stoi(m[1]));
    }
    return codes;
}

} // namespace vt::test
