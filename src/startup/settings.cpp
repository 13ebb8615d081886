#include "startup/settings.h"

namespace vt {

TvtSetting& vtSetting() {
    static TvtSetting setting;
    return setting;
}

std::string& ServerOrdersPath() {
    static std::string path;
    return path;
}

} // namespace vt
