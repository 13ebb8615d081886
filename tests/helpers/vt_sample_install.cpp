// Creates a sample installation of the suite in a folder, for trying the upgrade by
// hand and for scripts/demo. Prints where everything is and the environment the
// upgrade program needs to find it.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#include "fixtures/sample_installation.h"

namespace {

void Usage(std::FILE* out) {
    std::fputs(
        "usage: vt_sample_install [options] FOLDER\n"
        "  --service-pack N        level of every database (0..6, default 0)\n"
        "  --edition N             edition number (default 12; databases owned by vt5.N)\n"
        "  --no-extended-modules   ExtendedModules = 0 in the installation key\n"
        "  --no-server-orders      no server orders database, alias line or flag\n"
        "  --orders-tmp            also create Orders/TMP/OrdersTMP*.fdb\n"
        "  --indy                  also an old indy70.bpl in the program folder\n"
        "  --forced-writes         databases with forced writes (as installed; slower DDL)\n"
        "  --products N  --p-razmer N  --o-paid N   sample row counts of the orders databases\n",
        out);
}

int Number(const char* text) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!end || *end != '\0' || v < 0 || v > 100000000)
        throw std::invalid_argument(std::string("not a number: ") + text);
    return static_cast<int>(v);
}

} // namespace

int main(int argc, char** argv) {
    vt::test::SampleOptions options;
    std::string folder;
    try {
        for (int i = 1; i < argc; ++i) {
            std::string a = argv[i];
            auto next = [&]() -> const char* {
                if (i + 1 >= argc)
                    throw std::invalid_argument(a + " needs a value");
                return argv[++i];
            };
            if (a == "--help" || a == "-h") {
                Usage(stdout);
                return 0;
            } else if (a == "--service-pack") {
                options.servicePack = Number(next());
                if (options.servicePack > 6)
                    throw std::invalid_argument("service pack must be 0..6");
            } else if (a == "--edition") {
                options.edition = Number(next());
            } else if (a == "--no-extended-modules") {
                options.extendedModules = false;
            } else if (a == "--no-server-orders") {
                options.serverOrders = false;
            } else if (a == "--orders-tmp") {
                options.ordersTmp = true;
            } else if (a == "--indy") {
                options.indy = true;
            } else if (a == "--forced-writes") {
                options.forcedWrites = true;
            } else if (a == "--products") {
                options.rows.products = Number(next());
            } else if (a == "--p-razmer") {
                options.rows.pRazmerKindA = Number(next());
            } else if (a == "--o-paid") {
                options.rows.oPaid = Number(next());
            } else if (!a.empty() && a[0] == '-') {
                throw std::invalid_argument("unknown option " + a);
            } else if (folder.empty()) {
                folder = a;
            } else {
                throw std::invalid_argument("one folder only");
            }
        }
        if (folder.empty())
            throw std::invalid_argument("no folder given");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vt_sample_install: %s\n", e.what());
        Usage(stderr);
        return 2;
    }

    try {
        namespace fs = std::filesystem;
        fs::path root = fs::absolute(folder);
        if (fs::exists(root) && !fs::is_empty(root)) {
            std::fprintf(stderr, "vt_sample_install: %s exists and is not empty\n", root.c_str());
            return 1;
        }
        auto inst = vt::test::BuildSampleInstallation(root, options);
        std::cout << "Sample installation at service pack " << options.servicePack << " in "
                  << inst.root.string() << "\n"
                  << "  program folder:   " << inst.programDir.string() << "\n"
                  << "  data folder:      " << inst.dataRoot.string() << "\n"
                  << "  databases:        " << inst.baseDir.string() << " (user " << inst.UserName()
                  << ")\n"
                  << "  server orders:    "
                  << (inst.serverOrdersPath.empty() ? "(none)" : inst.serverOrdersPath.string())
                  << "\n"
                  << "  registry files:   " << inst.registryDir.string() << "\n"
                  << "export VT_REGISTRY_DIR=" << inst.registryDir.string() << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vt_sample_install: %s\n", e.what());
        return 1;
    }
}
