// Ejecting: which volumes count as external, the refusal while a job uses the drive, and the real
// eject tool run against a recording fake of udisksctl (real child processes).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "app/dispatcher.hpp"
#include "db/store.hpp"
#include "eject/eject.hpp"
#include "eject/imp.hpp"
#include "fakes/volume_fixture.hpp"
#include "jobs/job_world.hpp"
#include "pipeline/control.hpp"
#include "platform/desktop_services.hpp"
#include "platform/recording.hpp"
#include "support/testkit.hpp"
#include "util/ids.hpp"

namespace vedeve::eject {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds one fake disk per kind of connection and asks which mounts count as external. The
// removable flag alone doesn't decide: the SD card and the USB disk sdy have it off and still
// count, while sdc counts through the flag although it hangs on an ATA port.
TEST(External, TellsRemovableAndExternalDisksFromInternalAndVirtualOnes) {
    testkit::TempDir tmp;
    const auto root = tmp / "volumes";
    testkit::VolumeFixture f(tmp / "fixture");
    testkit::usb_card(f, root / "USB");
    f.disk("mmcblk0", 179, 0, false,
           "pci0000:00/0000:00:1c.0[pci]/0000:02:00.0[pci]/mmc_host/mmc0[mmc_host]/mmc0:aaaa[mmc]");
    f.partition("mmcblk0", "mmcblk0p1", 179, 1);
    f.mount(179, 1, root / "SD");
    f.disk("sdc", 8, 32, true, "pci0000:00/0000:00:17.0[pci]/ata3[ata]/host2[scsi]/target2:0:0[scsi]/2:0:0:0[scsi]");
    f.partition("sdc", "sdc1", 8, 33);
    f.mount(8, 33, root / "READER");
    f.disk("sda", 8, 0, false, "pci0000:00/0000:00:17.0[pci]/ata1[ata]/host0[scsi]/target0:0:0[scsi]/0:0:0:0[scsi]");
    f.partition("sda", "sda3", 8, 3);
    f.mount(8, 3, root / "INTERNAL", "ext4");
    // A loop device sits under "virtual" with no bus behind it, and tmpfs below has no disk at
    // all, so neither can be ejected.
    f.disk("loop0", 7, 0, false, "virtual");
    f.mount(7, 0, root / "IMAGE", "iso9660");
    f.mount(0, 60, root / "RAM", "tmpfs", "tmpfs");
    f.disk("sdy", 8, 224, false, "pci0000:00/0000:00:14.0[pci]/usb3[usb]/3-2[usb]/3-2:1.0[usb]/host7[scsi]");
    f.partition("sdy", "sdy1", 8, 225);
    f.mount(8, 225, root / "EOS DIGITAL");
    f.mount(8, 225, root);  // the root itself is never a volume
    platform::Volumes volumes(f.mountinfo(), f.sysfs());
    const std::vector<fs::path> roots = {root};

    // Expected answers by path. PLAIN is never mounted, and DCIM lies inside a volume, so both are
    // false even though USB itself is true.
    struct Case {
        fs::path root;
        bool external;
    } cases[] = {
        {root / "USB", true},           {root / "SD", true},      {root / "READER", true},
        {root / "INTERNAL", false},     {root / "IMAGE", false},  {root / "RAM", false},
        {root / "PLAIN", false},        {root / "EOS DIGITAL", true}, {root, false},
        {root / "USB" / "DCIM", false},  // not a volume root
    };
    for (const auto& c : cases) EXPECT_EQ(imp::external(c.root, roots, volumes), c.external) << c.root;

    // The counter is noted before asking about paths outside the roots, to show that they are
    // turned down by path alone without reading the mount table.
    const auto reads = volumes.mount_reads();
    EXPECT_FALSE(imp::external("/", roots, volumes));
    EXPECT_FALSE(imp::external(tmp / "home", roots, volumes));
    EXPECT_EQ(volumes.mount_reads(), reads);  // off the roots: no lookup

    // The volume is the first folder below a root, however deep the path goes. The root itself and
    // anything outside it fall back to "/".
    EXPECT_EQ(imp::volume_root(root / "EOS DIGITAL" / "DCIM" / "100CANON", roots), root / "EOS DIGITAL");
    EXPECT_EQ(imp::volume_root(root, roots), "/");
    EXPECT_EQ(imp::volume_root("/home/kim/Pictures", roots), "/");
}

// The path asked for lies on sdz2, so that partition is unmounted first and sdz1 after it.
// Power-off has to come last, once nothing on the disk is mounted. sdz3 has no mount and gets no
// call, and sdz1 gets one call despite its two mounts.
TEST(EjectPlan, UnmountsEveryMountedPartitionOfTheDiskTheRootsOwnFirst) {
    testkit::TempDir tmp;
    const auto root = tmp / "volumes";
    testkit::VolumeFixture f(tmp / "fixture");
    f.disk("sdz", 8, 240, false, "pci0000:00/usb2[usb]");
    f.partition("sdz", "sdz1", 8, 241);
    f.partition("sdz", "sdz2", 8, 242);
    f.partition("sdz", "sdz3", 8, 243);  // not mounted
    f.mount(8, 241, root / "PHOTOS");
    f.mount(8, 242, root / "BACKUP");
    f.mount(8, 241, tmp / "bind");  // a second mount of the same partition
    platform::Volumes volumes(f.mountinfo(), f.sysfs());
    platform::RecordingEjectTool tool;

    ASSERT_TRUE(eject_volume((root / "BACKUP" / "x").string(), {root}, volumes, tool));
    const auto log = tool.log().to_json();
    EXPECT_EQ(log.dump(),
              R"([{"action":"unmount","target":"/dev/sdz2"},{"action":"unmount","target":"/dev/sdz1"},)"
              R"({"action":"power_off","target":"/dev/sdz"}])");
}

// A copy of the fake udisksctl in a folder of its own, which its control files go beside.
struct FakeTool {
    // Must stay declared before path, whose initializer copies the tool into this folder.
    testkit::TempDir dir;
    fs::path path = [this] {
        const auto p = dir / "udisksctl";
        fs::copy_file(fs::path(VEDEVE_SOURCE_DIR) / "tests" / "fakes" / "udisksctl", p);
        return p;
    }();
    void set(const std::string& file, const std::string& text) { testkit::write_file(dir / file, text); }
    // A file that doesn't exist reads as empty text, so a test can compare a record the tool never
    // wrote without failing on the read.
    std::string read(const std::string& file) const {
        std::error_code ec;
        return fs::exists(dir / file, ec) ? testkit::read_file(dir / file) : "";
    }
};

// A USB card mounted at ROOT/{name} in a fixture, ejected through the fake tool.
struct Card {
    // Members are built in this order: root and f need tmp, and the constructor then mounts the
    // card in f before it creates volumes.
    testkit::TempDir tmp;
    fs::path root = tmp / "volumes";
    testkit::VolumeFixture f{tmp / "fixture"};
    FakeTool fake;
    std::unique_ptr<platform::Volumes> volumes;

    explicit Card(const std::string& name = "CARD") {
        fs::create_directories(root / name / "DCIM");
        testkit::usb_card(f, root / name);
        volumes = std::make_unique<platform::Volumes>(f.mountinfo(), f.sysfs());
    }
    // Passes the DCIM folder rather than the mount point, so the volume has to be worked out from
    // a path inside it. Gives "null" on success, otherwise the message a user would see. The bound
    // limits how long the tool may run.
    std::string eject(const std::string& name = "CARD", std::chrono::milliseconds bound = std::chrono::minutes(2)) {
        platform::UdisksEjectTool tool(fake.path.string(), bound);
        auto r = eject_volume((root / name / "DCIM").string(), {root}, *volumes, tool);
        return r ? "null" : r.error().display();
    }
};

TEST(EjectWithTheTool, UnmountsThePartitionThenPowersOffTheDiskWhateverTheFolderIsCalled) {
    // The second name is full of shell syntax. The recorded calls are the same for both names
    // because they carry device nodes, not the folder.
    for (const std::string name : {"CARD", "my card; $(x) `y`"}) {
        Card c(name);
        EXPECT_EQ(c.eject(name), "null") << name;
        EXPECT_EQ(c.fake.read("calls"),
                  "unmount --block-device /dev/sdz1 --no-user-interaction\n"
                  "power-off --block-device /dev/sdz --no-user-interaction\n")
            << name;
    }
}

// The fake's output and exit status are set through files beside it. The busy wording is
// recognised on either stream, as the second row shows with stdout; any other text, or none, gives
// the general refusal.
TEST(EjectWithTheTool, WordsEachFailure) {
    struct Case {
        const char* stdout_text;
        const char* stderr_text;
        const char* message;
    } cases[] = {
        {"", "Error unmounting /dev/sdz1: target is busy\n", "Couldn't eject CARD: a program is still using it. Close it and try again."},
        {"the device is in use\n", "", "Couldn't eject CARD: a program is still using it. Close it and try again."},
        {"", "Error: Not authorized to perform operation\n", "Couldn't eject CARD: the system refused to eject it."},
        {"", "", "Couldn't eject CARD: the system refused to eject it."},
    };
    for (const auto& k : cases) {
        Card c;
        c.fake.set("unmount.stdout", k.stdout_text);
        c.fake.set("unmount.stderr", k.stderr_text);
        c.fake.set("unmount.status", "1");
        EXPECT_EQ(c.eject(), k.message) << k.stderr_text;
        // A refused unmount powers nothing off.
        EXPECT_EQ(c.fake.read("calls"), "unmount --block-device /dev/sdz1 --no-user-interaction\n");
    }
}

// The path leads to no program, so the failure comes from starting it and the system's own error
// text (ENOENT, 2) takes the place of the tool's wording.
TEST(EjectWithTheTool, AMissingToolIsNamedByItsStartError) {
    Card c;
    platform::UdisksEjectTool tool((c.tmp / "no-such-tool").string());
    auto r = eject_volume((c.root / "CARD").string(), {c.root}, *c.volumes, tool);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Couldn't eject CARD: No such file or directory (os error 2)");
}

// Once the unmount has worked, the power-off result doesn't change the answer. The recorded call
// shows that it was still tried.
TEST(EjectWithTheTool, AFailedPowerOffAfterAGoodUnmountIsStillAnEject) {
    Card c;
    c.fake.set("power-off.stderr", "Error powering off drive: not supported\n");
    c.fake.set("power-off.status", "1");
    EXPECT_EQ(c.eject(), "null");
    EXPECT_NE(c.fake.read("calls").find("power-off"), std::string::npos);
}

TEST(EjectWithTheTool, AHangingToolIsKilledAtTheBoundAndReaped) {
    Card c;
    c.fake.set("unmount.hang", "");
    const auto started = std::chrono::steady_clock::now();
    // The 1.5 second bound ends the wait. The 30 seconds allowed below are slack for a slow
    // machine, while still far under the default bound of two minutes.
    EXPECT_EQ(c.eject("CARD", 1500ms), "Couldn't eject CARD: the system refused to eject it.");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    const pid_t pid = std::atoi(c.fake.read("unmount.pid").c_str());
    // atoi gives 0 for missing text, and kill with pid 0 would address the test's own process
    // group, so this must hold before the next call.
    ASSERT_GT(pid, 0);
    // Signal 0 only probes. A killed child that nobody had waited for would still exist as a
    // zombie and the probe would succeed, so ESRCH proves that it was reaped as well.
    EXPECT_EQ(::kill(pid, 0), -1);  // killed and reaped: nothing left behind
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(c.fake.read("calls"), "unmount --block-device /dev/sdz1 --no-user-interaction\n");
}

TEST(EjectWithTheTool, TheChildReadsNothingAndInheritsNoStrayDescriptor) {
    Card c;
    const int stray = ::open("/dev/null", O_RDONLY);  // no close-on-exec
    ASSERT_GE(stray, 0);
    // dup2 leaves close-on-exec off on the new descriptor, so a plain fork and exec would hand 213
    // on to the child.
    ASSERT_EQ(::dup2(stray, 213), 213);
    ::close(stray);
    EXPECT_EQ(c.eject(), "null");
    ::close(213);
    EXPECT_EQ(c.fake.read("unmount.stdin"), "/dev/null\n");
    const auto fds = c.fake.read("unmount.fds");
    // Finding descriptor 0 shows that the list was really written, so the missing 213 below means
    // something.
    EXPECT_NE(fds.find("0\n"), std::string::npos) << fds;
    // The added leading newline lets 213 match as a whole line, even the first one, and not as the
    // tail of a longer number.
    EXPECT_EQ(("\n" + fds).find("\n213\n"), std::string::npos) << fds;
}

// The command over a real store: the running-job test comes first.
struct EjectCommand {
    // Order matters among these members: root and f use w's folder, app's initializer uses w, f
    // and tool, and d takes app.
    jobs::testing::World w;
    fs::path root = w.dir / "volumes";
    testkit::VolumeFixture f{w.dir / "fixture"};
    // Shared with the app's services, so a test can read the log after the command has run.
    std::shared_ptr<platform::RecordingEjectTool> tool = std::make_shared<platform::RecordingEjectTool>();
    app::AppHandle app = [this] {
        platform::Services services = w.t.doubles.services();
        services.eject = tool;
        // Built before the constructor body mounts the card in the fixture, so the eject tests
        // also rely on mounts being read when asked for and not at construction.
        services.volumes = std::make_shared<const platform::Volumes>(f.mountinfo(), f.sysfs());
        auto handle = std::make_shared<app::App>(w.t.emitter, services);
        handle->manage(w.state, {});
        return handle;
    }();
    app::Dispatcher d{app, app::command_table()};

    // The variable points the command at the fixture's volumes folder. It is process-wide, so the
    // destructor removes it before another test runs.
    EjectCommand() {
        ::setenv("VUSK_VEDEVE_VOLUMES", root.c_str(), 1);
        fs::create_directories(root / "CARD" / "DCIM");
        testkit::usb_card(f, root / "CARD");
    }
    ~EjectCommand() { ::unsetenv("VUSK_VEDEVE_VOLUMES"); }

    // Stores a job over `source` and `destinations`; `running` puts its control in the table.
    void job(const fs::path& source, const std::vector<fs::path>& destinations, bool running) {
        db::NewJob job;
        job.id = util::new_uuid_hex();
        job.source = source.string();
        job.folder_name = "Shoot";
        for (const auto& d : destinations) job.destinations.push_back(d.string());
        ASSERT_TRUE(w.store().create_job(job, {}));
        // The control enters the table in either case; the argument only sets its flag, so being
        // listed is not enough to make a job count as running.
        auto control = std::make_shared<pipeline::Control>(destinations.size());
        control->running = running;
        w.state->active.lock()->emplace(job.id, control);
    }
    // Goes through the dispatcher by command name, as JSON. Success dumps as "null", and a failure
    // gives its error text.
    std::string eject(const fs::path& path) {
        auto r = d.call("eject_volume", json::Json{{"path", path.string()}});
        return r ? r->dump() : r.error();
    }
};

// Each block has a world of its own. The drive is in use when the job's source or any destination
// lies on it: the second block uses the second destination and ejects by a folder inside the card.
TEST(EjectVolumeCommand, RefusesWhileARunningJobReadsOrWritesTheDrive) {
    {
        EjectCommand e;
        e.job(e.root / "CARD" / "DCIM" / "100CANON", {e.w.dir / "backup"}, true);
        EXPECT_EQ(e.eject(e.root / "CARD"), kJobUsingDrive);
        EXPECT_EQ(e.tool->log().entries().size(), 0u);
    }
    {
        EjectCommand e;
        e.job(e.w.dir / "folder", {e.w.dir / "backup", e.root / "CARD" / "Backups"}, true);
        EXPECT_EQ(e.eject(e.root / "CARD" / "DCIM"), kJobUsingDrive);
        EXPECT_EQ(e.tool->log().entries().size(), 0u);
    }
    {
        // A finished job and a job on another card leave it free.
        EjectCommand e;
        e.job(e.root / "CARD", {e.w.dir / "backup"}, false);
        // "CARD 2" begins with "CARD", so this job would block the eject if paths were compared as
        // plain text and not by folder.
        e.job(e.root / "CARD 2", {e.w.dir / "backup"}, true);
        EXPECT_EQ(e.eject(e.root / "CARD"), "null");
        EXPECT_EQ(e.tool->log().to_json().dump(),
                  R"([{"action":"unmount","target":"/dev/sdz1"},{"action":"power_off","target":"/dev/sdz"}])");
    }
}

// A path outside the roots or one that doesn't exist is named in full, while the existing PLAIN
// folder is named by its last part.
TEST(EjectVolumeCommand, ASystemDiskFolderIsRefusedAsBusyOrAsNotEjectable) {
    EjectCommand e;
    const auto home = e.w.dir / "home" / "Pictures";
    EXPECT_EQ(e.eject(home), home.string() + " can't be ejected from here.");
    EXPECT_EQ(e.eject(e.root / "OTHER"), (e.root / "OTHER").string() + " can't be ejected from here.");
    fs::create_directories(e.root / "PLAIN");
    EXPECT_EQ(e.eject(e.root / "PLAIN"), "PLAIN can't be ejected from here.");
    e.job(e.w.dir / "folder", {e.w.dir / "backup"}, true);
    // The home folder and the job's folders all fall under the volume "/", so the same path that
    // was not ejectable above now reports a job. The running-job test therefore comes before the
    // external one.
    EXPECT_EQ(e.eject(home), kJobUsingDrive);
    EXPECT_EQ(e.tool->log().entries().size(), 0u);
}

TEST(EjectVolumeCommand, AJobWhoseRowCannotBeReadEndsWithTheStoreError) {
    EjectCommand e;
    // This id is listed as active but has no row, so its folders can't be looked up. The command
    // ends with that error and doesn't pass over the job.
    e.w.state->active.lock()->emplace("0123456789abcdef0123456789abcdef", std::make_shared<pipeline::Control>(1));
    EXPECT_EQ(e.eject(e.root / "CARD"), "Query returned no rows");
}

}  // namespace
}  // namespace vedeve::eject
