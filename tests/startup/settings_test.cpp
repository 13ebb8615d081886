/*
 * Checks that the shared settings start at zero: edition 0, service mode off and event detail 0.
 */
#include <gtest/gtest.h>

#include "startup/settings.h"

TEST(Settings, StartsEmptyWithNoFlags) {
    const auto& s = vt::vtSetting();
    EXPECT_EQ(s.Profile.EditionNumber, 0);
    EXPECT_FALSE(s.Profile.ServiceMode);
    EXPECT_EQ(s.EventDetail, 0);
}
