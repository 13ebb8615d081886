// upgrade_7_06_h: brings the suite's databases and program files up to this release.
#include <cstring>
#include <iostream>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::cout << "upgrade_7_06_h 7.0.6.5\n";
            return 0;
        }
    }
    std::cerr << "upgrade_7_06_h: start-up sequence not built yet\n";
    return 3;
}
