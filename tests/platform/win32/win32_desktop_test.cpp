// The desktop facts the start-up checks read: the screen size, and Ctrl held down
// as opposed to Ctrl merely toggled.
#include <gtest/gtest.h>

#include "platform/win32/desktop.h"
#include "platform/win32/win32_api.h"

namespace vt {
namespace {

TEST(Win32Desktop, ScreenSizeIsThePrimaryDisplays) {
    HDC screen = GetDC(nullptr);
    ASSERT_NE(screen, nullptr);
    const int width = GetDeviceCaps(screen, HORZRES);
    const int height = GetDeviceCaps(screen, VERTRES);
    ReleaseDC(nullptr, screen);
    EXPECT_EQ(Win32ScreenWidth(), width);
    EXPECT_EQ(Win32ScreenHeight(), height);
}

// The thread's keyboard state is set directly, as the system sets it from input.
class Win32CtrlTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(GetKeyboardState(saved_)); }
    void TearDown() override { SetKeyboardState(saved_); }
    void SetCtrl(BYTE state) {
        BYTE keys[256];
        ASSERT_TRUE(GetKeyboardState(keys));
        keys[VK_CONTROL] = keys[VK_LCONTROL] = state;
        ASSERT_TRUE(SetKeyboardState(keys));
    }

  private:
    BYTE saved_[256] = {};
};

TEST_F(Win32CtrlTest, HeldMeansDownNotToggled) {
    const struct {
        BYTE state;
        bool held;
    } cases[] = {{0x00, false}, {0x01, false}, {0x80, true}, {0x81, true}};
    for (const auto& c : cases) {
        SetCtrl(c.state);
        EXPECT_EQ(Win32CtrlHeld(), c.held) << "key state " << int(c.state);
    }
}

} // namespace
} // namespace vt
