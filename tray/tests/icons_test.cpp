/*
 * Tests for the tray's icon builders and its disguise, run against the simulated desktop. Pixel
 * tests read each icon back from the simulator as 32 × 32 BGRA bytes and compare them with values
 * worked out from the inputs, and encodePng makes PNG input from straight RGBA pixels.
 * DisguiseTest starts the tray over a simulated reader window, then reads the window's title, the
 * single tray icon record and the recorded WM_SETICON messages after each applyDisguise call. The
 * last test checks that a disguise asked for before the 500 ms set-up waits for it, and that only
 * the last request is applied.
 */
#include <gtest/gtest.h>
#include <png.h>

#include "base/base64.h"
#include "tray/tests/tray_fixture.h"

namespace tray::testing {
namespace {

using os::HICON;
using os::HWND;

// An unknown handle fails the expectation and yields an empty vector, so the caller's size
// assertion stops the test instead of indexing past the end.
std::vector<uint8_t> pixelsOf(HICON icon) {
  auto info = sim::icon(icon);
  EXPECT_TRUE(info.has_value());
  return info ? info->bgra : std::vector<uint8_t>{};
}

// A PNG of straight-alpha RGBA pixels, written with libpng.
std::string encodePng(int width, int height, const std::vector<uint8_t>& rgba) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // The first call has no buffer and only asks libpng for the byte count; the zero row stride
  // means packed rows of width × 4 bytes.
  EXPECT_TRUE(png_image_write_get_memory_size(image, size, 0, rgba.data(), 0, nullptr));
  std::string out(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr));
  // The written size can be smaller than the estimate, so the string is trimmed to it.
  out.resize(size);
  return out;
}

class IconTest : public TrayTest {};

// The arguments land reversed in the BGRA bytes: the first (7) in byte 2 and the third (96) in
// byte 0.
TEST_F(IconTest, TheDiscHas616OpaquePixelsOfRadius14InTheMiddle) {
  auto px = pixelsOf(makeSolidCircleIcon(7, 193, 96));
  ASSERT_EQ(px.size(), kIconBytes);
  int opaque = 0;
  std::vector<std::pair<int, int>> rowSpan(32, {-1, -1});
  for (int r = 0; r < 32; ++r) {
    for (int c = 0; c < 32; ++c) {
      const uint8_t* p = &px[(r * 32 + c) * 4];
      // Pixel centres sit at whole coordinates, so the square's centre is 15.5 and 196 is 14². Row
      // 15 spans columns 2 to 29: column 1 gives 14.5² + 0.5² = 210.5 > 196. Row 1 is empty since
      // 14.5² alone exceeds 196.
      bool inside = (c - 15.5) * (c - 15.5) + (r - 15.5) * (r - 15.5) <= 196;
      ASSERT_EQ(p[3], inside ? 255 : 0) << "row " << r << " column " << c;
      if (!inside) {
        EXPECT_EQ(p[0] | p[1] | p[2], 0);
        continue;
      }
      EXPECT_EQ(p[0], 96) << "blue first";
      EXPECT_EQ(p[1], 193);
      EXPECT_EQ(p[2], 7);
      ++opaque;
      if (rowSpan[r].first < 0) rowSpan[r].first = c;
      rowSpan[r].second = c;
    }
  }
  // Rows 0, 1, 30 and 31 hold no pixel, and row 2 only columns 12 to 19: 13.5² + 3.5² = 194.5
  // fits, 4.5² does not.
  EXPECT_EQ(opaque, 616);
  EXPECT_EQ(rowSpan[2], std::make_pair(12, 19));
  EXPECT_EQ(rowSpan[15], std::make_pair(2, 29));
  for (int edge : {0, 1, 30, 31}) EXPECT_EQ(rowSpan[edge].first, -1) << "row " << edge;
}

// The target pixel (c, r) samples source (c × 40 / 32, r × 24 / 32) with integer division, and
// each colour is premultiplied as value × alpha / 255, cut. At (16, 16) the source is (20, 12)
// with alpha 51, so red is 120 × 51 / 255 = 24 and blue is 200 × 51 / 255 = 40.
TEST_F(IconTest, APngIsPremultipliedAndScaledByTheNearestSample) {
  // 40 × 24: red = column × 6, green = row × 10, blue 200; alpha by column
  // band: opaque, one fifth, transparent.
  const int w = 40, h = 24;
  std::vector<uint8_t> rgba(w * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rgba[(y * w + x) * 4];
      p[0] = x * 6;
      p[1] = y * 10;
      p[2] = 200;
      // Target columns 0 to 15 read source columns 0 to 18, all opaque; column 16 is the first to
      // reach the 51 band and column 24 the first transparent one.
      p[3] = x < 20 ? 255 : x < 30 ? 51 : 0;
    }
  }
  auto px = pixelsOf(makePngIcon(encodePng(w, h, rgba)));
  ASSERT_EQ(px.size(), kIconBytes);
  struct Case {
    int c, r;    // target pixel
    int sx, sy;  // its source: c × 40 / 32 and r × 24 / 32, cut
    int alpha;
  } cases[] = {{0, 0, 0, 0, 255},    {1, 1, 1, 0, 255},  {3, 3, 3, 2, 255}, {15, 31, 18, 23, 255},
               {16, 16, 20, 12, 51}, {20, 5, 25, 3, 51}, {24, 8, 30, 6, 0}, {31, 31, 38, 23, 0}};
  for (const auto& c : cases) {
    const uint8_t* p = &px[(c.r * 32 + c.c) * 4];
    EXPECT_EQ(p[3], c.alpha) << c.c << "," << c.r;
    // The expected value is the source red premultiplied; it sits in byte 2 because the icon is
    // BGRA.
    EXPECT_EQ(p[2], c.sx * 6 * c.alpha / 255) << "red of " << c.c << "," << c.r;
    EXPECT_EQ(p[1], c.sy * 10 * c.alpha / 255) << "green of " << c.c << "," << c.r;
    EXPECT_EQ(p[0], 200 * c.alpha / 255) << "blue of " << c.c << "," << c.r;
  }

  std::string png = encodePng(w, h, rgba);
  // Half a PNG, a foreign signature and empty input all give no icon.
  EXPECT_EQ(makePngIcon(png.substr(0, png.size() / 2)), nullptr) << "cut short";
  EXPECT_EQ(makePngIcon("GIF89a"), nullptr);
  EXPECT_EQ(makePngIcon(""), nullptr);
  // With the simulator's bitmap creation failing, both builders return null even for the valid
  // PNG.
  sim::failBitmaps(true);
  EXPECT_EQ(makePngIcon(png), nullptr);
  EXPECT_EQ(makeSolidCircleIcon(1, 2, 3), nullptr);
}

TEST_F(IconTest, TheReaderIconIsABlackAntiAliasedOutline) {
  // The built-in picture as raw BGRA bytes, the same size as a built icon.
  std::string_view bitmap = readerIconBitmap();
  ASSERT_EQ(bitmap.size(), kIconBytes);
  int partial = 0, opaque = 0;
  for (size_t i = 0; i < bitmap.size(); i += 4) {
    // Every colour byte is zero, so only alpha draws the shape.
    EXPECT_EQ(bitmap[i] | bitmap[i + 1] | bitmap[i + 2], 0) << "black at " << i / 4;
    auto alpha = static_cast<uint8_t>(bitmap[i + 3]);
    partial += alpha > 0 && alpha < 255;
    opaque += alpha == 255;
  }
  EXPECT_GT(partial, 50) << "anti-aliased edges";
  EXPECT_GT(opaque, 100);
  auto alphaAt = [&](int c, int r) { return static_cast<uint8_t>(bitmap[(r * 32 + c) * 4 + 3]); };
  EXPECT_EQ(alphaAt(0, 0), 0) << "rounded corner";
  EXPECT_EQ(alphaAt(24, 16), 0) << "the right page is empty";
  // The spine straddles columns 15 and 16, so neither alone need be opaque but their sum exceeds
  // 255.
  EXPECT_GT(alphaAt(16, 16) + alphaAt(15, 16), 255) << "the spine";
  EXPECT_EQ(alphaAt(16, 26), 0) << "the spine stops above the dip";
  // The built icon carries exactly these bytes.
  EXPECT_EQ(pixelsOf(makeReaderIcon()), std::vector<uint8_t>(bitmap.begin(), bitmap.end()));
}

class DisguiseTest : public TrayTest {
 protected:
  // Starts the tray over a new reader window and keeps the icon set-up installed, so each test can
  // check that a disguise restores it.
  void SetUp() override {
    TrayTest::SetUp();
    reader_ = createReader();
    startTray(reader_);
    initial_ = icon().icon;
  }
  std::u16string title() { return sim::window(reader_)->title; }
  // The icons last given to the window, small and big.
  std::pair<HICON, HICON> windowIcons() {
    std::pair<HICON, HICON> icons{nullptr, nullptr};
    for (const auto& c : sim::calls("SendMessageW")) {
      if (c.args[0] != reinterpret_cast<intptr_t>(reader_) ||
          c.args[1] != static_cast<intptr_t>(os::WM_SETICON))
        continue;
      auto* icon = reinterpret_cast<HICON>(c.args[3]);
      (c.args[2] == static_cast<intptr_t>(os::ICON_SMALL) ? icons.first : icons.second) = icon;
    }
    return icons;
  }
  void writeIcon(const std::string& path) {
    // A valid icon file: one 16 × 16 PNG image.
    std::string png = encodePng(1, 1, {1, 2, 3, 255});
    // The fixed header bytes, then two 32-bit values written low byte first, then the PNG itself.
    std::string ico("\0\0\1\0\1\0\x10\x10\0\0\1\0\x20\0", 14);
    for (uint32_t v : {static_cast<uint32_t>(png.size()), 22u}) {
      for (int i = 0; i < 4; ++i) ico += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    // Binary mode keeps the bytes from any newline translation.
    std::ofstream(path, std::ios::binary) << ico << png;
  }

  HWND reader_ = nullptr;
  HICON initial_ = nullptr;
};

TEST_F(DisguiseTest, PresetsSetTitleTooltipAndIcon) {
  // A preset ignores the name argument.
  applyDisguise("edge", "ignored", "");
  EXPECT_EQ(title(), u"Microsoft Edge");
  EXPECT_EQ(icon().tip, u"Microsoft Edge");
  HICON edge = icon().icon;
  // Handles differ between builds, so the picture is compared by its pixels.
  EXPECT_EQ(pixelsOf(edge), pixelsOf(makePngIcon(edgePng()))) << "the Edge picture, 32 × 32";
  EXPECT_EQ(windowIcons(), std::make_pair(edge, edge)) << "the window's icon too";

  applyDisguise("wechat", "", "");
  EXPECT_EQ(title(), u"微信 WeChat");
  EXPECT_EQ(icon().tip, u"微信 WeChat");
  EXPECT_EQ(pixelsOf(icon().icon), pixelsOf(makePngIcon(wechatPng())));
  EXPECT_NE(pixelsOf(icon().icon), pixelsOf(edge));

  // Going back to a preset reuses its earlier icon handle instead of building another.
  applyDisguise("edge", "", "");
  EXPECT_EQ(icon().icon, edge) << "made once";
  applyDisguise("none", "", "");
  EXPECT_EQ(title(), u"Vessa阅读器");
  EXPECT_EQ(icon().tip, u"Vessa阅读器");
  EXPECT_EQ(icon().icon, initial_);
  EXPECT_EQ(windowIcons(), std::make_pair(initial_, initial_));
}

TEST_F(DisguiseTest, ModesOutsideThePresetsShowTheDefaultIcon) {
  // Mode names match exactly and case-sensitively, so capitalised variants, the empty string and a
  // trailing space all fall back to the defaults; switching to a preset first makes each fallback
  // a real change.
  for (const char* mode : {"Edge", "", "WECHAT", "none "}) {
    applyDisguise("wechat", "", "");
    applyDisguise(mode, "", "");
    EXPECT_EQ(title(), u"Vessa阅读器") << mode;
    EXPECT_EQ(icon().tip, u"Vessa阅读器") << mode;
    EXPECT_EQ(icon().icon, initial_) << mode;
  }
}

TEST_F(DisguiseTest, CustomTakesTheNameAndTheSavedIconEachWhenPresent) {
  const std::string saved = file(kDisguiseIconName);
  struct Case {
    const char* label;
    std::string name;
    bool iconFile;
    std::u16string title, tip;  // expected
    bool iconChanges;
  } cases[] = {
      {"name, no file", "记事本", false, u"记事本", u"记事本", false},
      {"no name, no file: nothing", "", false, u"Vessa阅读器", u"Vessa阅读器", false},
      {"no name, a file", "", true, u"Vessa阅读器", u"", true},
      {"name and file", "Notes", true, u"Notes", u"Notes", true},
  };
  for (const auto& c : cases) {
    // Each case starts from the defaults with no saved file, so no case's icon or title leaks into
    // the next.
    applyDisguise("none", "", "");
    std::filesystem::remove(saved);
    if (c.iconFile) writeIcon(saved);
    // An icon file with no name changes the icon and empties the tooltip but leaves the title at
    // its default.
    applyDisguise("custom", c.name, "");
    EXPECT_EQ(title(), c.title) << c.label;
    EXPECT_EQ(icon().tip, c.tip) << c.label;
    EXPECT_EQ(icon().icon != initial_, c.iconChanges) << c.label;
    if (c.iconChanges) {
      // The simulator records the file each icon was loaded from.
      EXPECT_EQ(sim::icon(icon().icon)->file, saved) << c.label;
    }
  }

  // A file that is no icon, and a path given by the caller.
  applyDisguise("none", "", "");
  // A saved file that is no icon leaves the default icon while the name still applies.
  std::ofstream(saved) << "not an icon";
  applyDisguise("custom", "X", "");
  EXPECT_EQ(title(), u"X");
  EXPECT_EQ(icon().icon, initial_);
  const std::string other = file("other.ico");
  writeIcon(other);
  // A path passed as the third argument is loaded instead of the saved file.
  applyDisguise("custom", "", other);
  EXPECT_EQ(sim::icon(icon().icon)->file, other);
}

TEST_F(DisguiseTest, ALongNameIsWholeInTheTitleAndCutInTheTooltip) {
  std::string name;
  // Each of these characters is one UTF-16 unit, so the name is 200 units long.
  for (int i = 0; i < 200; ++i) name += "读";
  applyDisguise("custom", name, "");
  EXPECT_EQ(title().size(), 200u);
  // The tooltip buffer holds 128 units, which leaves 127 for text before the terminating zero.
  EXPECT_EQ(icon().tip, std::u16string(127, u'读'));
}

TEST_F(DisguiseTest, WithoutBitmapsOnlyTitleAndTooltipChange) {
  sim::failBitmaps(true);
  applyDisguise("edge", "", "");
  EXPECT_EQ(title(), u"Microsoft Edge");
  EXPECT_EQ(icon().tip, u"Microsoft Edge");
  // No icon can be built, so the tray keeps its first icon.
  EXPECT_EQ(icon().icon, initial_);
}

TEST_F(TrayTest, ADisguiseAskedForBeforeTheTrayIsSetUpIsAppliedWhenItIs) {
  HWND reader = createReader();
  host_.window = reader;
  startTrayLoop(host_);
  // 100 ms is still inside the tray's 500 ms start delay, so the window and icon are not yet set
  // up.
  sim::advance(100);
  applyDisguise("edge", "", "");
  applyDisguise("custom", "周报", "");  // the last one counts
  EXPECT_EQ(sim::window(reader)->title, u"Vessa阅读器");
  EXPECT_TRUE(sim::calls("SetWindowTextW").empty());
  // Reaching 500 ms runs set-up, which applies the stored request.
  sim::advance(400);
  EXPECT_EQ(sim::window(reader)->title, u"周报");
  EXPECT_EQ(icon().tip, u"周报");
  EXPECT_EQ(icon().icon, initialTrayIcon());
  // The disguise touches the icon record through one NIM_MODIFY after set-up's NIM_ADD.
  EXPECT_EQ(sim::calls("Shell_NotifyIconW").size(), 2u) << "added, then modified once";
}

}  // namespace
}  // namespace tray::testing
