/*
 * Writes the files from which Linux code learns about disks and mounts, so tests need no real
 * devices. A disk becomes a folder chain with attribute files and a link by device number, a
 * partition is placed inside its disk, and a mount adds a line to the table. Disks must come
 * before their partitions; mounts are not checked against either, so a test can also mount a
 * device that has no node.
 */
#include "fakes/volume_fixture.hpp"

#include <fstream>
#include <stdexcept>

#include "support/testkit.hpp"

namespace vedeve::testkit {

namespace fs = std::filesystem;

namespace {

// Fields of a mountinfo line are separated by spaces, so a raw space would split one: "/media/my
// card" becomes "/media/my\040card". The backslash is escaped too, so that a name containing a
// literal "\040" stays distinct.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case ' ': out += "\\040"; break;
        case '\t': out += "\\011"; break;
        case '\n': out += "\\012"; break;
        case '\\': out += "\\134"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

VolumeFixture::VolumeFixture(fs::path dir) : dir_(std::move(dir)) {
    fs::create_directories(sysfs() / "dev" / "block");
    // Starts the table afresh. Mount 25, the root, is the parent that mount() gives to each line
    // it adds.
    write_file(mountinfo(),
               "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
               "25 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n");
}

void VolumeFixture::disk(const std::string& name, unsigned major, unsigned minor, bool removable,
                         const std::string& device_path) {
    fs::path dir = sysfs() / "devices";
    std::size_t at = 0;
    while (at <= device_path.size()) {
        auto end = device_path.find('/', at);
        if (end == std::string::npos) end = device_path.size();
        std::string part = device_path.substr(at, end - at);
        at = end + 1;
        // Doubled, leading or trailing slashes give empty parts, which add no folder.
        if (part.empty()) continue;
        std::string subsystem;
        if (auto open = part.find('['); open != std::string::npos) {
            // The closing bracket must be the last character: "usb2[usb]" has 9 characters with
            // "[" at 4, so 9 - 4 - 2 = 3 characters, "usb", are taken.
            subsystem = part.substr(open + 1, part.size() - open - 2);
            part.resize(open);
        }
        dir /= part;
        fs::create_directories(dir);
        // Disks may share the start of their path, and creating the link twice would throw. The
        // link itself is tested because its target is not created here.
        if (!subsystem.empty() && !fs::is_symlink(dir / "subsystem"))
            fs::create_symlink(fs::path("../../bus") / subsystem, dir / "subsystem");
    }
    const fs::path node = dir / "block" / name;
    fs::create_directories(node);
    write_file(node / "removable", removable ? "1\n" : "0\n");
    disks_[name] = node;
    link_node(major, minor, node);
}

void VolumeFixture::partition(const std::string& disk, const std::string& name, unsigned major, unsigned minor) {
    const auto found = disks_.find(disk);
    if (found == disks_.end()) throw std::runtime_error("no fixture disk " + disk);
    // The partition lies inside the disk's folder, so its parent folder is the disk.
    const fs::path node = found->second / name;
    fs::create_directories(node);
    write_file(node / "partition", "1\n");
    link_node(major, minor, node);
}

void VolumeFixture::link_node(unsigned major, unsigned minor, const fs::path& node) {
    const fs::path link = sysfs() / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor));
    // The link sits in "dev/block", so "../.." leads back to the sysfs root: "8:240" points to
    // "../../devices/…/block/sdz". Using a device number twice throws, as the link exists.
    fs::create_symlink(fs::path("../..") / node.lexically_relative(sysfs()), link);
}

void VolumeFixture::mount(unsigned major, unsigned minor, const fs::path& point, const std::string& type,
                          const std::string& source) {
    std::ofstream out(mountinfo(), std::ios::app);
    // Each line gets its own mount id, from 30 up, clear of the two written at the start; it also
    // serves as the shared group number.
    const int id = next_id_++;
    out << id << " 25 " << major << ":" << minor << " / " << escaped(point.string())
        << " rw,nosuid,nodev,relatime shared:" << id << " - " << type << " " << escaped(source) << " rw\n";
}

void usb_card(VolumeFixture& f, const fs::path& point) {
    // The disk claims not to be removable, so only the "[usb]" marks along its path show that it
    // is a USB one.
    f.disk("sdz", 8, 240, false,
           "pci0000:00/0000:00:14.0[pci]/usb2[usb]/2-1[usb]/2-1:1.0[usb]/host6[scsi]/target6:0:0[scsi]/6:0:0:0[scsi]");
    f.partition("sdz", "sdz1", 8, 241);
    f.mount(8, 241, point, "exfat", "/dev/sdz1");
}

}  // namespace vedeve::testkit
