#include "platform/scoped_setting.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vt {
namespace {

struct NameSetting {
    using Value = std::string;
    static Value Default() { return "service_mgr"; }
};
using ScopedName = ScopedSetting<NameSetting>;

struct SinkSetting {
    using Value = const int*;
};
using ScopedSink = ScopedSetting<SinkSetting>;

TEST(ScopedSetting, TheNewestLivingOwnerHoldsAndEachTakesOnlyItsOwnValueAway) {
    EXPECT_EQ(ScopedName::Current(), "service_mgr") << "the default while nobody owns it";
    EXPECT_EQ(ScopedSink::Current(), nullptr);
    {
        const ScopedName outer("localhost/3051:service_mgr");
        {
            const ScopedName inner("localhost/3151:service_mgr");
            EXPECT_EQ(ScopedName::Current(), "localhost/3151:service_mgr");
        }
        EXPECT_EQ(ScopedName::Current(), "localhost/3051:service_mgr");
    }
    EXPECT_EQ(ScopedName::Current(), "service_mgr");

    // Two windows, the first closed while the second is open: the first must not
    // take the second's bar away, nor leave its own behind when the second closes.
    auto first = std::make_unique<int>(1);
    auto second = std::make_unique<int>(2);
    auto firstOwner = std::make_unique<ScopedSink>(first.get());
    auto secondOwner = std::make_unique<ScopedSink>(second.get());
    firstOwner.reset();
    first.reset();
    EXPECT_EQ(ScopedSink::Current(), second.get());
    secondOwner.reset();
    EXPECT_EQ(ScopedSink::Current(), nullptr) << "nothing that ended stays behind";
}

} // namespace
} // namespace vt
