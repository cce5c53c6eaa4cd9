/*
 * Finds the volume folder of a path, reads the mount table and asks sysfs about the device behind
 * a mount. A caller usually goes from a path to its volume folder, from there to the mount at that
 * point, and with the mount's major and minor numbers to the block device. Paths are compared as
 * lists of names, without touching the disk; only the sysfs lookup resolves links. The table is
 * read afresh on each request, and the read counter is the only state that changes.
 */
#include "platform/volumes.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

namespace vedeve::platform {

namespace {

namespace fs = std::filesystem;

// The names of a lexically normal absolute path, without the root and without empty names.
std::vector<std::string> names_of(const fs::path& path) {
    // A trailing separator yields an empty last name, which is dropped, so "/media/ann/" and
    // "/media/ann" compare equal.
    std::vector<std::string> names;
    for (const auto& part : path.lexically_normal().relative_path()) {
        auto name = part.string();
        if (!name.empty() && name != ".") names.push_back(std::move(name));
    }
    return names;
}

// `count` must not exceed the number of names.
fs::path join_names(const std::vector<std::string>& names, std::size_t count) {
    fs::path out = "/";
    for (std::size_t i = 0; i < count; ++i) out /= names[i];
    return out;
}

// The whole file, read to its end (proc and sysfs files report no size).
Result<std::string> read_all(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail_io(errno);
    std::string text;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0) {
            // A read interrupted by a signal (EINTR) matches none of the branches and is simply
            // tried again.
            break;
        } else if (errno != EINTR) {
            // Saved first, because close may overwrite errno.
            const int code = errno;
            ::close(fd);
            return fail_io(code);
        }
    }
    ::close(fd);
    return text;
}

// The fields are views into `line` and are valid only as long as its text. Runs of spaces yield no
// empty fields.
std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

std::optional<unsigned> whole(std::string_view text) {
    unsigned n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The number must fill the whole text: "8x", an empty text and a value too large for unsigned
    // all give nothing.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return n;
}

// Buses whose devices a photographer plugs in and out.
bool external_subsystem(const std::string& name) {
    return name == "usb" || name == "mmc" || name == "firewire" || name == "thunderbolt";
}

}  // namespace

std::optional<fs::path> volume_folder(const fs::path& path, const std::vector<fs::path>& roots) {
    if (!path.is_absolute()) return std::nullopt;
    const auto names = names_of(path);
    for (const auto& root : roots) {
        if (!root.is_absolute()) continue;
        const auto root_names = names_of(root);
        // Leaves out the root itself and also keeps names[i] below within bounds.
        if (names.size() <= root_names.size()) continue;
        bool below = true;
        for (std::size_t i = 0; i < root_names.size() && below; ++i) below = names[i] == root_names[i];
        // One name more than the root: "/media/ann/CARD/DCIM" under "/media/ann" gives
        // "/media/ann/CARD".
        if (below) return join_names(names, root_names.size() + 1);
    }
    return std::nullopt;
}

std::string unescape_mount_field(std::string_view field) {
    // The bounds test lets a backslash near the end of the field pass through as an ordinary
    // character.
    auto octal = [&](std::size_t k) { return k < field.size() && field[k] >= '0' && field[k] <= '7'; };
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            // For "\040" this is 0 * 64 + 4 * 8 + 0 = 32, a space.
            const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            // Three octal digits reach 511; a value that does not fit in a byte, such as "\777",
            // stays as written.
            if (value < 256) {
                out.push_back(static_cast<char>(value));
                // Together with the loop's own step this skips all four characters of the escape.
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

std::vector<Mount> parse_mountinfo(std::string_view text) {
    std::vector<Mount> mounts;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // id parent major:minor root mount-point options [optional fields…] - type source super-options
        const auto fields = split_fields(line);
        if (fields.size() < 6) continue;
        // The number of optional fields varies, so the lone "-" is searched for from the first
        // place it can stand. In "36 35 8:17 / /media/ann/CARD rw shared:1 - vfat /dev/sdb1 rw" it
        // is field 7, with the type in field 8 and the source in field 9.
        std::size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-") ++dash;
        // The type after the dash is required; a missing source only leaves that member empty.
        if (dash + 1 >= fields.size()) continue;
        const auto numbers = fields[2];
        const auto colon = numbers.find(':');
        if (colon == std::string_view::npos) continue;
        auto major = whole(numbers.substr(0, colon));
        auto minor = whole(numbers.substr(colon + 1));
        if (!major || !minor) continue;
        Mount m;
        m.major = *major;
        m.minor = *minor;
        // Unescaped only after the split, since a space decoded earlier would cut the mount point
        // in two.
        m.mount_point = unescape_mount_field(fields[4]);
        m.fs_type = std::string(fields[dash + 1]);
        if (dash + 2 < fields.size()) m.source = unescape_mount_field(fields[dash + 2]);
        mounts.push_back(std::move(m));
    }
    return mounts;
}

Volumes::Volumes(fs::path mountinfo, fs::path sysfs) : mountinfo_(std::move(mountinfo)), sysfs_(std::move(sysfs)) {}

Result<std::vector<Mount>> Volumes::mounts() const {
    // Counts the attempt, so a read that fails is included.
    ++reads_;
    auto text = TRY(read_all(mountinfo_));
    return parse_mountinfo(text);
}

std::optional<Mount> Volumes::mount_at(const fs::path& point) const {
    auto table = mounts();
    // An unreadable table looks the same to the caller as a point with nothing mounted.
    if (!table) return std::nullopt;
    const auto wanted = names_of(point);
    // Each match replaces the one before, so the last and therefore topmost mount wins.
    std::optional<Mount> found;
    for (auto& m : *table)
        if (names_of(m.mount_point) == wanted) found = std::move(m);
    return found;
}

std::optional<BlockDevice> Volumes::block_device(unsigned major, unsigned minor) const {
    if (major == 0) return std::nullopt;  // anonymous: tmpfs, proc, network and fuse file systems
    std::error_code ec;
    const fs::path top = fs::canonical(sysfs_, ec);
    if (ec) return std::nullopt;
    // The entry under dev/block is a link; resolving it leads to the device's real directory,
    // where a partition lies inside its disk. For 8:17 that may end in "sdb/sdb1", so the parent
    // folder is the disk "sdb".
    const fs::path node = fs::canonical(sysfs_ / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor)), ec);
    if (ec) return std::nullopt;
    const bool partition = fs::exists(node / "partition", ec);
    const fs::path disk = partition ? node.parent_path() : node;
    // The flag is read from the disk's directory, also when the mount is on a partition.
    auto flag = read_all(disk / "removable");
    if (!flag) return std::nullopt;

    auto dev_name = [](const fs::path& dir) {
        std::string name = dir.filename().string();
        for (auto& c : name)
            if (c == '!') c = '/';  // sysfs spells "/" in device names as "!"
        return "/dev/" + name;
    };
    BlockDevice out;
    out.device = dev_name(node);
    out.disk = dev_name(disk);
    // The file's text ends in a newline, which is cut off before the comparison.
    out.removable = flag->substr(0, flag->find_first_of(" \n")) == "1";
    // Walk up the device path to the sysfs top, asking each device which subsystem it belongs to.
    const std::string above = top.string() + "/";
    // Both paths are canonical, so the prefix test holds for every folder below the top and ends
    // the walk at the top itself. The added "/" keeps a sibling such as "/sysother" from matching
    // "/sys".
    for (fs::path dir = disk; dir.string().starts_with(above); dir = dir.parent_path()) {
        // The last name of the link's target is the subsystem, such as "usb". A folder without
        // this link sets `ec` and is passed over, and the walk goes on to its parent.
        auto subsystem = fs::read_symlink(dir / "subsystem", ec);
        if (!ec && external_subsystem(subsystem.filename().string())) {
            out.external_bus = true;
            break;
        }
    }
    return out;
}

std::optional<MountSignal> Volumes::open_mount_signal() const {
    struct statfs on{};
    // Only a file on a proc file system signals mount changes through POLLPRI; with an ordinary
    // fixture file the caller gets no signal to wait on.
    if (::statfs(mountinfo_.c_str(), &on) != 0 || on.f_type != PROC_SUPER_MAGIC) return std::nullopt;
    const int fd = ::open(mountinfo_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return MountSignal{fd, POLLPRI, false};
}

}  // namespace vedeve::platform
