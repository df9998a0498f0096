// The icons the tray shows: built from 32 × 32 pixels with an all-zero mask,
// so that the alpha values alone decide what is visible.
#include <png.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "tray/tray_internal.h"

namespace tray {

using namespace os;

namespace {

// Decoded images above this many pixels are refused (the built-in ones are
// 200 × 200).
constexpr uint64_t kMaxPngPixels = 4096 * 4096;

std::atomic<HICON> gReaderIcon{nullptr};

// v × a / 255 on 16-bit channels, as an 8-bit value: the premultiplied
// colour of an 8-bit straight-alpha pixel.
uint8_t premultiply(uint8_t value, uint8_t alpha) {
  uint32_t v = value * 0x101u, a = alpha * 0x101u;
  return static_cast<uint8_t>((v * a / 0xFFFF) >> 8);
}

const unsigned char kReaderIcon[] = {
#include "tray/reader_icon.inc"
};

}  // namespace

std::string_view readerIconBitmap() {
  return {reinterpret_cast<const char*>(kReaderIcon), sizeof kReaderIcon};
}

HICON buildIcon(const uint8_t* pixels) {
  HBITMAP color = CreateBitmap(kIconSize, kIconSize, 1, 32, pixels);
  if (color == nullptr) return nullptr;
  static const uint8_t kMaskBits[kIconSize * kIconSize / 8] = {};
  HBITMAP mask = CreateBitmap(kIconSize, kIconSize, 1, 1, kMaskBits);
  ICONINFO info{TRUE, 0, 0, mask, color};
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(color);
  if (mask != nullptr) DeleteObject(mask);
  return icon;
}

HICON makeReaderIcon() {
  std::string_view bitmap = readerIconBitmap();
  if (bitmap.size() != kIconBytes) return nullptr;
  return buildIcon(reinterpret_cast<const uint8_t*>(bitmap.data()));
}

HICON makeSolidCircleIcon(uint8_t red, uint8_t green, uint8_t blue) {
  uint8_t pixels[kIconBytes] = {};
  for (int r = 0; r < kIconSize; ++r) {
    for (int c = 0; c < kIconSize; ++c) {
      double dx = c - 16 + 0.5, dy = r - 16 + 0.5;
      if (dx * dx + dy * dy > 196) continue;
      uint8_t* p = pixels + (r * kIconSize + c) * 4;
      p[0] = blue;
      p[1] = green;
      p[2] = red;
      p[3] = 255;
    }
  }
  return buildIcon(pixels);
}

HICON makePngIcon(std::string_view png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return nullptr;
  if (static_cast<uint64_t>(image.width) * image.height > kMaxPngPixels) {
    png_image_free(&image);
    return nullptr;
  }
  image.format = PNG_FORMAT_RGBA;  // 8-bit, straight alpha
  std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return nullptr;
  }
  const uint64_t width = image.width, height = image.height;

  // Nearest sample of the premultiplied image, no filtering.
  uint8_t pixels[kIconBytes];
  for (int r = 0; r < kIconSize; ++r) {
    auto sy = static_cast<int64_t>(r * static_cast<double>(height) * 0.03125);
    sy = std::clamp<int64_t>(sy, 0, static_cast<int64_t>(height) - 1);
    for (int c = 0; c < kIconSize; ++c) {
      auto sx = static_cast<int64_t>(c * static_cast<double>(width) * 0.03125);
      sx = std::clamp<int64_t>(sx, 0, static_cast<int64_t>(width) - 1);
      const uint8_t* from = rgba.data() + (sy * width + sx) * 4;
      uint8_t* to = pixels + (r * kIconSize + c) * 4;
      uint8_t alpha = from[3];
      to[0] = premultiply(from[2], alpha);
      to[1] = premultiply(from[1], alpha);
      to[2] = premultiply(from[0], alpha);
      to[3] = alpha;
    }
  }
  return buildIcon(pixels);
}

HICON defaultTrayIcon() {
  if (HWND main = trayMainHwnd(); main != nullptr) {
    // The small icon the shell registered for its window's class; the shell
    // owns it.
    if (auto icon = reinterpret_cast<HICON>(GetClassLongPtrW(main, GCLP_HICONSM));
        icon != nullptr) {
      return icon;
    }
  }
  // The reader icon is made once and kept, however often it is asked for.
  HICON icon = gReaderIcon.load();
  if (icon == nullptr) {
    icon = makeReaderIcon();
    HICON expected = nullptr;
    if (icon != nullptr && !gReaderIcon.compare_exchange_strong(expected, icon)) icon = expected;
  }
  return icon;
}

void forgetIconsForTests() { gReaderIcon.store(nullptr); }

}  // namespace tray
