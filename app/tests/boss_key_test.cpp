#include <gtest/gtest.h>

#include "app/tests/window_fixture.h"

namespace vessa::testing {
namespace {

using os::HWND;
using os::UINT;

using Events = std::vector<std::string>;

TEST(ChordParsing, Table) {
  struct Case {
    const char* chord;
    UINT modifiers;
    UINT vk;
    const char* error;  // null: ok
  } cases[] = {
      {"Escape", 0, 0x1B, nullptr},
      {"Ctrl+Alt+Z", 0x3, 0x5A, nullptr},
      {" ctrl + alt + z ", 0x3, 0x5A, nullptr},
      {"ctrl+SHIFT+F5", 0x6, 0x74, nullptr},
      {"Cmd+Q", 0x2, 0x51, nullptr},
      {"Control+Win+Super+7", 0xA, 0x37, nullptr},
      {"A+B", 0, 0x42, nullptr},
      {"Ctrl++Space", 0x2, 0x20, nullptr},
      {"\u3000shift\u00a0+\tf12", 0x4, 0x7B, nullptr},
      {"Return", 0, 0x0D, nullptr},
      {"Enter+Tab", 0, 0x09, nullptr},
      {"F10", 0, 0x79, nullptr},
      {"Ctrl+Esc", 0, 0, "不支持的按键: esc"},
      {"Ctrl+F13", 0, 0, "不支持的按键: f13"},
      {"Ctrl+PageUp", 0, 0, "不支持的按键: pageup"},
      {"Ctrl+", 0, 0, "不支持的按键: "},
      {"", 0, 0, "不支持的按键: "},
      {"Alt+AB", 0, 0, "不支持的按键: ab"},
      {"Ctrl+Ä", 0, 0, "不支持的按键: ä"},
      // A stray lead byte is no white space, nor is it one with the blank after it.
      {"Ctrl+Z\xC2 ", 0, 0, "不支持的按键: z\xC2"},
      {"\xC0\xA0Z", 0, 0, "不支持的按键: \xC0\xA0z"},
      {"Shift+\u212A", 0x4, 0x4B, nullptr},  // the Kelvin sign lower-cases to k
      {"Ctrl+0", 0x2, 0x30, nullptr},
      // Every function key has a code of its own.
      {"F1", 0, 0x70, nullptr},
      {"F2", 0, 0x71, nullptr},
      {"F3", 0, 0x72, nullptr},
      {"F4", 0, 0x73, nullptr},
      {"F5", 0, 0x74, nullptr},
      {"F6", 0, 0x75, nullptr},
      {"F7", 0, 0x76, nullptr},
      {"F8", 0, 0x77, nullptr},
      {"F9", 0, 0x78, nullptr},
      {"F10", 0, 0x79, nullptr},
      {"F11", 0, 0x7A, nullptr},
      {"F12", 0, 0x7B, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chord);
    Result<HotkeyChord> got = parseHotkeyCombo(c.chord);
    if (c.error != nullptr) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.status.message(), c.error);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.status.message();
    EXPECT_EQ(got.value.modifiers, c.modifiers);
    EXPECT_EQ(got.value.vk, c.vk);
  }
}

std::vector<sim::Hotkey> ownHotkeys() {
  std::vector<sim::Hotkey> out;
  for (const auto& k : sim::hotkeys()) {
    if (k.threadId != 0) out.push_back(k);
  }
  return out;
}

TEST_F(WindowTest, EscapeHidesTheWindowAndBringsItBackAndNeverReachesOtherApplications) {
  HWND reader = adoptReader(600, 200);
  ASSERT_TRUE(app_.SetBossKey(true, "Escape").ok());
  auto keys = ownHotkeys();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].id, 1);
  EXPECT_EQ(keys[0].modifiers, 0u);
  EXPECT_EQ(keys[0].vk, 0x1Bu);

  EXPECT_FALSE(sim::pressKey(os::VK_ESCAPE));
  sim::releaseKey(os::VK_ESCAPE);
  EXPECT_FALSE(visible(reader));
  EXPECT_EQ(events(), Events{"window:hidden"});
  {
    std::lock_guard lock(winState.mu);
    EXPECT_TRUE(winState.bossHidden);
  }
  EXPECT_FALSE(sim::pressKey(os::VK_ESCAPE));  // held down: repeats toggle
  EXPECT_TRUE(visible(reader));
  EXPECT_FALSE(sim::pressKey(os::VK_ESCAPE));
  EXPECT_FALSE(visible(reader));
  EXPECT_EQ(events(), (Events{"window:hidden", "window:shown", "window:hidden"}));

  // With a modifier held the chord differs: the key passes on.
  sim::releaseKey(os::VK_ESCAPE);
  sim::pressKey(os::VK_CONTROL);
  EXPECT_TRUE(sim::pressKey(os::VK_ESCAPE));
}

TEST_F(WindowTest, ChordRestoresAWindowHiddenByAnyHideKind) {
  HWND reader = adoptReader(0, 100);
  ASSERT_TRUE(app_.SetBossKey(true, "Ctrl+Alt+Z").ok());
  sim::pressKey(os::VK_CONTROL);
  sim::pressKey(os::VK_MENU);
  for (auto hide : {+[](App& a) { a.CollapseToEdge(""); }, +[](App& a) { a.MinimiseWindow(); },
                    +[](App& a) { bossHide(a); }}) {
    hide(app_);
    ASSERT_FALSE(visible(reader));
    sim::pressKey('Z');
    sim::releaseKey('Z');
    EXPECT_TRUE(visible(reader));
    EXPECT_FALSE(hidden());
  }
}

TEST_F(WindowTest, RapidChordChangesThenDisableLeaveNoHotkey) {
  // The loops start on threads of their own; each change stops the newest
  // loop wherever it is, registering or waiting.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(app_.SetBossKey(true, "Ctrl+A").ok());
    ASSERT_TRUE(app_.SetBossKey(true, "Ctrl+B").ok());
    ASSERT_TRUE(app_.SetBossKey(true, "Ctrl+B").ok());
    ASSERT_TRUE(app_.SetBossKey(true, "F7").ok());
    ASSERT_LE(ownHotkeys().size(), 1u);
    ASSERT_TRUE(app_.SetBossKey(false, "").ok());
    ASSERT_TRUE(ownHotkeys().empty());
    ASSERT_EQ(sim::runningThreads(), 0);
  }
  ASSERT_TRUE(app_.SetBossKey(true, "F7").ok());
  auto keys = ownHotkeys();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].vk, 0x76u);
  std::lock_guard lock(bossKey.mu);
  EXPECT_TRUE(bossKey.keyLoopRunning);
}

TEST_F(WindowTest, StopReachesALoopThatHasNotRegisteredYet) {
  sim::holdCalls("RegisterHotKey");
  ASSERT_TRUE(app_.SetBossKey(true, "F2").ok());  // the loop waits before registering
  ASSERT_TRUE(app_.SetBossKey(false, "").ok());   // it has no thread id to post to yet
  sim::releaseCalls();
  EXPECT_TRUE(ownHotkeys().empty());
  EXPECT_EQ(sim::runningThreads(), 0);
  EXPECT_TRUE(sim::calls("GetMessageW").empty()) << "released at once, never waited";
}

TEST_F(WindowTest, StopReachesALoopThatHasRegisteredButNotYetWaited) {
  sim::holdCalls("GetMessageW");
  ASSERT_TRUE(app_.SetBossKey(true, "F2").ok());
  ASSERT_EQ(ownHotkeys().size(), 1u);
  ASSERT_TRUE(app_.SetBossKey(false, "").ok());  // the quit lands in its queue
  sim::releaseCalls();
  EXPECT_TRUE(ownHotkeys().empty());
  EXPECT_EQ(sim::runningThreads(), 0);
}

TEST_F(WindowTest, ALoopStoppedWhileRegisteringLeavesTheNewerLoopAlone) {
  sim::holdCalls("RegisterHotKey");
  ASSERT_TRUE(app_.SetBossKey(true, "F2").ok());
  ASSERT_TRUE(app_.SetBossKey(true, "F3").ok());
  sim::releaseCalls();
  auto keys = ownHotkeys();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].vk, 0x72u);
  std::lock_guard lock(bossKey.mu);
  EXPECT_TRUE(bossKey.keyLoopRunning);
}

// The page sets the boss key twice as it starts. On a busy machine the loop
// being replaced may not have run since its stop, so it still holds the chord
// when its successor registers the same one: the successor waits for it
// instead of leaving the reader without a boss key.
TEST_F(WindowTest, ALoopWaitsForTheLoopItReplacesToLetGoOfTheChord) {
  HWND reader = adoptReader(600, 200);
  sim::holdCalls("GetMessageW");
  ASSERT_TRUE(app_.SetBossKey(true, "F2").ok());
  ASSERT_EQ(ownHotkeys().size(), 1u);
  ASSERT_TRUE(app_.SetBossKey(true, "F2").ok());  // the first loop is still held
  sim::releaseCalls();
  sim::advance(1000);
  auto keys = ownHotkeys();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].vk, 0x71u);
  EXPECT_EQ(sim::runningThreads(), 1);
  EXPECT_FALSE(sim::pressKey(os::VK_F1 + 1));
  EXPECT_FALSE(visible(reader));
}

TEST_F(WindowTest, EnablingAgainWithTheSameChordRegistersItAgain) {
  HWND reader = adoptReader(600, 200);
  ASSERT_TRUE(app_.SetBossKey(true, "F9").ok());
  ASSERT_TRUE(app_.SetBossKey(true, "F9").ok());
  ASSERT_EQ(ownHotkeys().size(), 1u);
  ASSERT_TRUE(app_.SetBossKey(false, "F9").ok());
  EXPECT_TRUE(ownHotkeys().empty());
  EXPECT_TRUE(sim::pressKey(os::VK_F1 + 8));
  sim::releaseKey(os::VK_F1 + 8);
  ASSERT_TRUE(app_.SetBossKey(true, "F9").ok());
  EXPECT_EQ(ownHotkeys().size(), 1u);
  EXPECT_FALSE(sim::pressKey(os::VK_F1 + 8));
  EXPECT_FALSE(visible(reader));
}

TEST_F(WindowTest, BadChordReleasesTheOldHotkeyAndReportsTheKey) {
  ASSERT_TRUE(app_.SetBossKey(true, "Escape").ok());
  Status s = app_.SetBossKey(true, "Ctrl+Esc");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "不支持的按键: esc");
  EXPECT_TRUE(ownHotkeys().empty());
  EXPECT_TRUE(app_.SetBossKey(false, "Ctrl+Esc").ok()) << "disabled: any chord is fine";
  EXPECT_TRUE(app_.SetBossKey(false, "").ok());
}

TEST_F(WindowTest, ChordTakenByAnotherProgramEndsTheLoopQuietly) {
  sim::registerForeignHotkey(os::MOD_CONTROL, 'Q');
  ASSERT_TRUE(app_.SetBossKey(true, "Cmd+Q").ok());
  EXPECT_EQ(sim::runningThreads(), 0);
  EXPECT_TRUE(ownHotkeys().empty());
  {
    std::lock_guard lock(bossKey.mu);
    EXPECT_FALSE(bossKey.keyLoopRunning);
  }
  // A failing loop that ends after a newer one started leaves the newer alone.
  ASSERT_TRUE(app_.SetBossKey(true, "Cmd+Q").ok());
  ASSERT_TRUE(app_.SetBossKey(true, "F2").ok());
  auto keys = ownHotkeys();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].vk, 0x71u);
  {
    std::lock_guard lock(bossKey.mu);
    EXPECT_TRUE(bossKey.keyLoopRunning);
  }
  ASSERT_TRUE(app_.SetBossKey(false, "").ok());
  EXPECT_TRUE(ownHotkeys().empty());
}

TEST_F(WindowTest, BossHideWithoutAHandleIsRecordedAndTheWindowStays) {
  ASSERT_TRUE(app_.SetBossKey(true, "Escape").ok());
  sim::pressKey(os::VK_ESCAPE);
  EXPECT_TRUE(hidden());
  EXPECT_EQ(events(), Events{"window:hidden"});
  sim::pressKey(os::VK_ESCAPE);
  EXPECT_FALSE(hidden());
  EXPECT_EQ(events(), (Events{"window:hidden", "window:shown"}));
}

}  // namespace
}  // namespace vessa::testing
