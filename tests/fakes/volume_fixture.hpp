// A fixture mount table and sysfs tree below a test's folder, for the volume layer: block devices
// with their device paths (each folder marked with its subsystem, "usb2[usb]"), their "removable"
// flag and partitions, "dev/block/MAJ:MIN" links, and mountinfo lines with the kernel's escapes.
// Used from the test's thread only.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace vedeve::testkit {

class VolumeFixture {
public:
    explicit VolumeFixture(std::filesystem::path dir);

    // A whole disk at "devices/{device_path}/block/{name}". `device_path` is "/"-separated; a name
    // followed by "[subsystem]" gets a "subsystem" link to that subsystem.
    void disk(const std::string& name, unsigned major, unsigned minor, bool removable, const std::string& device_path);
    // A partition of an earlier disk.
    void partition(const std::string& disk, const std::string& name, unsigned major, unsigned minor);
    // One mountinfo line for `point` on major:minor.
    void mount(unsigned major, unsigned minor, const std::filesystem::path& point, const std::string& type = "vfat",
               const std::string& source = "/dev/fixture");

    std::filesystem::path mountinfo() const { return dir_ / "mountinfo"; }
    std::filesystem::path sysfs() const { return dir_ / "sys"; }

private:
    void link_node(unsigned major, unsigned minor, const std::filesystem::path& node);
    std::filesystem::path dir_;
    std::map<std::string, std::filesystem::path> disks_;
    int next_id_ = 30;
};

// A USB disk "sdz" (8:240, "removable" 0) with its partition "sdz1" (8:241) mounted at `point`.
void usb_card(VolumeFixture& f, const std::filesystem::path& point);

}  // namespace vedeve::testkit
