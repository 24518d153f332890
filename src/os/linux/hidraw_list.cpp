/*
 * Walks the hidraw class directory in sysfs and builds one record for each entry whose uevent
 * yields usable vendor and product ids. Names and serial numbers come first from the USB device
 * directory, found by climbing from the entry, and then from the uevent text. Sound cards are
 * gathered once beforehand and joined to a device when both climbs end in the same canonical
 * directory. Only a failure to open the class directory is reported; a detail missing for one
 * device leaves a field empty or skips that device.
 */
#include "os/linux/hidraw_list.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "common/os_error.hpp"
#include "common/utf8.hpp"

namespace os::linux::hid {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSpace = " \t\n\r\f\v";

// Text of nothing but whitespace returns early, so the second search is sure to find a character.
// For " ab\n" first is 1 and last is 2, which gives a length of 2.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Text that is not valid UTF-8 is dropped whole, so callers handle it like a file that could not
// be opened.
std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !common::is_utf8(text)) return std::nullopt;
  return text;
}

// The whole text has to be one number that fits T. "00000D8C" gives 0x0D8C, while "0x1F" stops at
// the x and "10000" overflows 16 bits, so both give nothing.
template <class T>
std::optional<T> hex(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct Ids {
  std::uint16_t vendor, product;
};

// HID_ID=0003:00000D8C:0000013C: a 16-bit bus type, then vendor and product below 0x10000.
std::optional<Ids> hid_ids(std::string_view uevent) {
  for (std::size_t at = 0; at < uevent.size();) {
    // The min turns "no newline found" into the end of the text, so a last line without a newline
    // is still read and the step past it ends the loop.
    const auto end = std::min(uevent.find('\n', at), uevent.size());
    const std::string_view line = uevent.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with("HID_ID=")) continue;
    const std::string_view value = trim(line.substr(7));
    std::vector<std::string_view> pieces;
    for (std::size_t p = 0;;) {
      const auto colon = value.find(':', p);
      // For the last piece colon is npos, and the huge length npos - p is cut by substr to what
      // remains.
      pieces.push_back(value.substr(p, colon - p));
      if (colon == std::string_view::npos) break;
      p = colon + 1;
    }
    // The first HID_ID line decides. The bus type only has to parse, and pieces after the third
    // are ignored.
    if (pieces.size() < 3 || !hex<std::uint16_t>(pieces[0])) return std::nullopt;
    const auto vendor = hex<std::uint32_t>(pieces[1]), product = hex<std::uint32_t>(pieces[2]);
    if (!vendor || !product || *vendor >= 0x10000 || *product >= 0x10000) return std::nullopt;
    return Ids{static_cast<std::uint16_t>(*vendor), static_cast<std::uint16_t>(*product)};
  }
  return std::nullopt;
}

// Opening the node lets the kernel apply its real access rules; nothing is written and the
// descriptor is closed at once.
bool writable(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// "card0" and "card12" pass; "card" alone and "controlC0" do not.
bool is_card(std::string_view name) {
  if (!name.starts_with("card") || name.size() == 4) return false;
  return name.substr(4).find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::optional<fs::path> usb_device(const fs::path& path) {
  std::error_code ec;
  // Links have to be resolved first, because parent_path only cuts the text of a path and would
  // otherwise climb the class directory instead of the device tree.
  fs::path dir = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  for (;;) {
    if (fs::is_regular_file(dir / "idVendor", ec)) return dir;
    // The root is its own parent, which ends the climb for a device that is not on USB.
    if (dir == dir.parent_path()) return std::nullopt;
    dir = dir.parent_path();
  }
}

std::string read_trimmed(const fs::path& path) {
  const auto text = read_text(path);
  return text ? std::string(trim(*text)) : std::string();
}

std::string uevent_value(std::string_view text, std::string_view key) {
  for (std::size_t at = 0; at < text.size();) {
    const auto end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The '=' has to follow the key directly, so HID_NAME does not match a longer key that begins
    // the same way. The size test keeps that index inside the line.
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=')
      return std::string(trim(line.substr(key.size() + 1)));
  }
  return {};
}

std::vector<SoundCardEntry> sound_cards(const Roots& roots) {
  std::vector<SoundCardEntry> cards;
  std::error_code ec;
  fs::directory_iterator it(roots.sys / "class/sound", ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (!is_card(it->path().filename().string())) continue;
    std::string id = read_trimmed(it->path() / "id");
    auto usb = usb_device(it->path() / "device");
    if (!usb || id.empty()) continue;
    cards.push_back({std::move(*usb), std::move(id)});
  }
  return cards;
}

std::expected<std::vector<HidDevice>, std::string> list(const Roots& roots) {
  std::error_code ec;
  fs::directory_iterator it(roots.sys / "class/hidraw", ec), end;
  // Tested before the general failure, since a missing class directory means no devices, not an
  // error.
  if (ec == std::errc::no_such_file_or_directory) return std::vector<HidDevice>{};
  if (ec) return std::unexpected(fmt::format("could not list HID devices: {}", common::os_error(ec.value())));
  const auto cards = sound_cards(roots);
  std::vector<HidDevice> devices;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string node = common::lossy_utf8(it->path().filename().string());
    const fs::path device = it->path() / "device";
    // An unreadable uevent becomes empty text, in which hid_ids finds nothing, so the device is
    // skipped.
    const std::string uevent = read_text(device / "uevent").value_or("");
    const auto ids = hid_ids(uevent);
    if (!ids) continue;
    HidDevice d;
    d.vendor_id = ids->vendor;
    d.product_id = ids->product;
    const auto usb = usb_device(device);
    if (usb) {
      d.name = read_trimmed(*usb / "product");
      d.serial_number = read_trimmed(*usb / "serial");
      d.manufacturer = read_trimmed(*usb / "manufacturer");
      // When several cards share the USB device, the first in directory order is taken.
      for (const auto& card : cards)
        if (card.usb_path == *usb) {
          d.sound_card = card.id;
          break;
        }
    }
    // The uevent fills in only what USB left empty; the manufacturer has no such fallback.
    if (d.name.empty()) d.name = uevent_value(uevent, "HID_NAME");
    if (d.serial_number.empty()) d.serial_number = uevent_value(uevent, "HID_UNIQ");
    d.path = (roots.dev / node).string();
    d.accessible = writable(d.path);
    devices.push_back(std::move(d));
  }
  return devices;
}

}  // namespace os::linux::hid
