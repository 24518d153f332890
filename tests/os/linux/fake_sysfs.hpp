#pragma once
// A small sysfs and /dev of the test's own: USB devices with their HID interfaces, hidraw
// nodes (regular files standing in for the device nodes) and ALSA cards, linked as the kernel
// links them.

#include <filesystem>
#include <string>

#include "os/linux/hidraw_list.hpp"
#include "scratch_dir.hpp"

namespace os::linux::hid::test {

namespace fs = std::filesystem;

class FakeSysfs {
 public:
  FakeSysfs() {
    fs::create_directories(root_ / "sys/devices");
    fs::create_directories(root_ / "dev");
  }

  Roots roots() const { return {root_ / "sys", root_ / "dev"}; }
  fs::path dev(const std::string& node) const { return root_ / "dev" / node; }

  // A USB device directory with its attributes; empty ones are left out.
  fs::path usb(const std::string& name, const std::string& product = "", const std::string& manufacturer = "",
               const std::string& serial = "") {
    const fs::path dir = root_ / "sys/devices/pci0000:00/usb1" / name;
    fs::create_directories(dir);
    write(dir / "idVendor", "0d8c\n");
    if (!product.empty()) write(dir / "product", product);
    if (!manufacturer.empty()) write(dir / "manufacturer", manufacturer);
    if (!serial.empty()) write(dir / "serial", serial);
    return dir;
  }

  // hidraw `node` for a HID device below `parent` (a USB device, or any directory) with this
  // uevent text; the node itself is made unless told otherwise.
  void hidraw(const std::string& node, const fs::path& parent, const std::string& uevent, bool make_node = true) {
    const fs::path device = parent / (":1.3/" + node + "-hid");
    fs::create_directories(device);
    write(device / "uevent", uevent);
    const fs::path entry = root_ / "sys/class/hidraw" / node;
    fs::create_directories(entry);
    fs::create_directory_symlink(device, entry / "device");
    if (make_node) write(dev(node), "");
  }

  // ALSA card `cardN` with `id` on the USB device `usb_dir` (its sound interface).
  void card(const std::string& entry_name, const fs::path& usb_dir, const std::string& id) {
    const fs::path iface = usb_dir / ":1.0";
    fs::create_directories(iface / "sound" / entry_name);
    const fs::path entry = root_ / "sys/class/sound" / entry_name;
    fs::create_directories(entry);
    write(entry / "id", id + "\n");
    fs::create_directory_symlink(iface, entry / "device");
  }

  // A class/sound entry that is not a card.
  void sound_entry(const std::string& name, const fs::path& usb_dir) {
    const fs::path entry = root_ / "sys/class/sound" / name;
    fs::create_directories(entry);
    write(entry / "id", "Other\n");
    fs::create_directory_symlink(usb_dir, entry / "device");
  }

  static void write(const fs::path& path, const std::string& text) { test_support::write_file(path, text); }

 private:
  test_support::ScratchDir scratch_;
  fs::path root_ = scratch_.path();
};

}  // namespace os::linux::hid::test
