// The helper that starts the program: what of the test's own environment the child
// gets. A clean environment, except the sanitizers' settings, which the sanitizer
// build's runtime in the program reads (its suppressions among them).
#include <set>

#include "e2e/e2e_support.h"
#include "support/scoped_env.h"

namespace vt::test {
namespace {

std::set<std::string> Lines(const std::string& text) {
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.insert(line);
    return lines;
}

TEST(E2eSupport, TheProgramGetsTheSanitizersSettingsAndNothingElseOfTheTestsEnvironment) {
    ScopedEnv env;
    env.Set("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=1");
    env.Set("UBSAN_OPTIONS", "halt_on_error=1");
    env.Set("LSAN_OPTIONS", nullptr);
    env.Set("VT_REGISTRY_DIR", "/of/the/test"); // the test's own, not the program's
    env.Set("DISPLAY", ":99");

    ProgramProcess p({"/usr/bin/env"}, {"VT_REGISTRY_DIR=/given"});
    ASSERT_EQ(p.Wait(), 0) << p.err;
    EXPECT_EQ(Lines(p.out),
              (std::set<std::string>{"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "LANG=C.UTF-8",
                                     "HOME=/tmp", "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1",
                                     "UBSAN_OPTIONS=halt_on_error=1", "VT_REGISTRY_DIR=/given"}));
}

} // namespace
} // namespace vt::test
