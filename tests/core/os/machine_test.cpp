#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "core/base/strings.hpp"
#include "core/os/os.runapp.services.hpp"
#include "core/os/os.sysinfos.hpp"
#include "core/os/os.utils.processes.hpp"
#include "core/os/os.utils.version.hpp"
#include "core/platform/spawn.hpp"
#include "core/text/strings.encoding.hex.hpp"
#include "tests/support/locations.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

const std::string probe = test::build_dir + "/tests/bin/instance_probe";

TEST(ExeVersion, TheBuildRecordsTheVersionThatIsReadBack) {
    std::string version;
    std::string product_id;
    ASSERT_TRUE(read_version_resource(probe, version, product_id, false));
    EXPECT_EQ(version, "2.5.1.7");
    EXPECT_EQ(product_id, "68");
    EXPECT_NE(test::output_of({"readelf", "--string-dump=.zorv.version", probe}).find("FileVersion=2.5.1.7"),
              std::string::npos);
    EXPECT_EQ(get_file_version_number(probe), "2");
    EXPECT_EQ(get_version_text(probe, "none"), "2.5.1.7");

    const auto exe = get_exe_version(0, probe, ETargetPlatform::targetplatform_linux64);
    ASSERT_TRUE(exe);
    EXPECT_EQ(exe->ProductID(), 0);  // until the facts are gathered
    EXPECT_EQ(exe->Version(), "2.5.1.7");
    EXPECT_EQ(exe->ProductID(), 68);
    EXPECT_EQ(exe->Hash(), test::output_of({"sha1sum", probe}).substr(0, 40));
    EXPECT_EQ(get_exe_version(5, probe, ETargetPlatform::targetplatform_unknown), exe);
    EXPECT_EQ(get_exe_version(0, "", ETargetPlatform::targetplatform_unknown),
              get_exe_version(0, "", ETargetPlatform::targetplatform_unknown));
    EXPECT_TRUE(get_exe_version(0, "", ETargetPlatform::targetplatform_unknown)->ThisExe());

    EXPECT_EQ(test::output_of({probe, "--VERSION"}), "1.0.0.0\n");
    EXPECT_EQ(test::output_of({probe, "-v", "more"}), "1.0.0.0\n");
    EXPECT_FALSE(is_version_switch("-version"));
    EXPECT_EQ(get_module_path(reinterpret_cast<const void*>(&get_module_path)), get_this_module_path());
}

TEST(ExeVersion, FilesBesideTheExecutableAndItsNameSpeakForIt) {
    const test::Sandbox sandbox;
    const std::string named = sandbox.write_executable("tools/tool.2.5.1", "#!/bin/sh\n");
    const std::string plain = sandbox.write_executable("tools/tool", "#!/bin/sh\n");
    const std::string with_file = sandbox.write_executable("tools/engine", "#!/bin/sh\n");
    sandbox.write("tools/engine.version", " 2024.08.01 \n");
    const std::string described = sandbox.write_executable("tools/ffmpeg", "#!/bin/sh\n");
    sandbox.write("tools/ffmpeg.version_info.json", R"({"version":"5.1.6","product_id":3,"target":"linux64"})");
    const auto version_of = [](const std::string& path) {
        return TExeVersion(0, path, ETargetPlatform::targetplatform_linux64).Version();
    };
    EXPECT_EQ(version_of(named), "2.5.1");
    EXPECT_EQ(version_of(plain), "");
    EXPECT_EQ(version_of(with_file), "2024.08.01");
    EXPECT_EQ(version_of(described), "5.1.6");

    // A file without any version gives its last write in UTC when asked to.
    const std::string dated = sandbox.write("tools/setup.exe", "MZ");
    test::output_of({"touch", "-d", "2024-03-02 14:05:00 UTC", dated});
    std::string version = "unchanged";
    EXPECT_FALSE(get_file_version(dated, version, false));
    EXPECT_EQ(version, "unchanged");
    EXPECT_TRUE(get_file_version(dated, version, true));
    EXPECT_EQ(version, "2024.03.02.845");

    // A damaged executable has no version and breaks nothing.
    std::string bytes = test::output_of({"head", "-c", "200", probe});
    const std::string cut = sandbox.write("tools/cut", bytes);
    std::string product_id;
    EXPECT_FALSE(read_version_resource(cut, version, product_id, false));
}

TEST(ExeVersion, BundlesAndTheirVersionFiles) {
    const test::Sandbox sandbox;
    const std::string bundle = sandbox.make_folder("Applications/Zorv.app");
    sandbox.make_folder("Applications/Zorv.app/Contents/MacOS");
    sandbox.write("Applications/Zorv.app/Contents/MacOS/zorv", "binary");
    test::python_output(
        "import plistlib, sys\n"
        "open(sys.argv[1], 'wb').write(plistlib.dumps({'CFBundleVersion': '6.0.1', 'ZORVPid': '68'},"
        " fmt=plistlib.FMT_BINARY))",
        {bundle + "/Contents/Info.plist"});
    std::vector<std::string> files;
    std::string version;
    std::string product_id;
    ASSERT_TRUE(read_bundle_info(bundle, files, version, product_id));
    EXPECT_EQ(version, "6.0.1");
    EXPECT_EQ(product_id, "68");
    EXPECT_EQ(files.size(), 2U);
    TBytes digest;
    std::int64_t size = 0;
    ASSERT_TRUE(get_bundle_hash(bundle, digest, size, version, product_id));
    EXPECT_EQ(digest.size(), 20U);

    TExeVersion exe(0, bundle, ETargetPlatform::targetplatform_mac64);
    const std::string info = sandbox.path("Applications/Zorv.app.json");
    EXPECT_EQ(exe.SaveExeVersionInfoToFile(info), "");  // the first refresh answers false
    EXPECT_EQ(exe.SaveExeVersionInfoToFile(info), info);
    const auto loaded = TExeVersion::CreateFromVersionFile(info);
    EXPECT_TRUE(loaded->UpToDate());
    EXPECT_EQ(loaded->Version(), "6.0.1");
    EXPECT_EQ(loaded->HashBytes(), digest);

    std::string root;
    EXPECT_TRUE(get_bundle_root("/Applications/X.app/Contents/MacOS/x", root));
    EXPECT_EQ(root, "/Applications/X.app");
    EXPECT_FALSE(get_bundle_root(".app/Contents", root));
    EXPECT_EQ(root, "");
}

TEST(MachineFacts, IdentifiersAreComputedAsTheServicesExpect) {
    EXPECT_EQ(machine_id_hash("abc"), 0xC42U);
    EXPECT_EQ(machine_id_hash("a"), 0U);
    const std::string expected = test::python_output(R"(
raw = open('/etc/machine-id').read().strip().lower()
text = '{%s-%s-%s-%s-%s}' % (raw[0:8], raw[8:12], raw[12:16], raw[16:20], raw[20:])
h = 0
for c in text[:-1]:
    h = (((h << 5) | (h >> 59)) & 0xFFFFFFFFFFFFFFFF) ^ ord(c)
print(h, end='')
)");
    EXPECT_EQ(std::to_string(get_computer_uid()), expected);
    // The fully qualified name, as the system's own tool finds it.
    EXPECT_EQ(get_computer_name(), trim(test::output_of({"hostname", "--fqdn"})));
    EXPECT_TRUE(get_computer_name().starts_with(trim(test::output_of({"uname", "-n"}))));
}

TEST(MachineFacts, TheFirmwareTableIsWalkedWithinItsBounds) {
    // A BIOS structure (type 0) with two strings, then a System Information structure of 16 bytes of 0xFF.
    TBytes table = hex_to_bytes("0004 0000 41 00 42 00 00").value;
    const TBytes system =
        hex_to_bytes("0119 0100 00000000" + std::string(32, 'F') + "00 00 00 00 00 00 00 00 00").value;
    table.insert(table.end(), system.begin(), system.end());
    EXPECT_EQ(smbios_uuid_of(table), std::string(32, 'F'));
    // The identifier counts once the formatted area of its structure is whole, at 9 + 25 bytes.
    for (std::size_t cut = 0; cut < table.size(); ++cut) {
        EXPECT_EQ(smbios_uuid_of(ByteView(table).first(cut)), cut < 34 ? "" : std::string(32, 'F')) << cut;
    }
}

TEST(ProcessLookups, TheListShowsRealArgumentsAndNoZombies) {
    SpawnRequest request;
    request.arguments = {"sleep", "30"};
    std::optional<ChildProcess> child = ChildProcess::spawn(request);
    ASSERT_TRUE(child);
    const auto list = get_process_list();
    TprocessInfo self;
    ASSERT_TRUE(find_process_info(list, static_cast<std::uint32_t>(::getpid()), self));
    EXPECT_EQ(self.ParentProcessID, static_cast<std::uint32_t>(::getppid()));
    EXPECT_EQ(self.Name, "os_test");
    EXPECT_EQ(process_entry_name(self), "os_test");
    EXPECT_EQ(get_process_image_path(static_cast<std::uint32_t>(::getpid())), test::build_dir + "/tests/bin/os_test");
    const auto children = get_child_processes(list, static_cast<std::uint32_t>(::getpid()));
    const auto sleeper = std::find_if(children.begin(), children.end(),
                                      [&](const auto& each) { return each.ProcessId == std::uint32_t(child->id()); });
    ASSERT_NE(sleeper, children.end());
    EXPECT_EQ(sleeper->Arguments, (std::vector<std::string>{"sleep", "30"}));
    EXPECT_EQ(sleeper->Name, "sleep");
    EXPECT_TRUE(process_exists(static_cast<std::uint32_t>(child->id())));

    // Killed but not yet reaped, it is a zombie: no longer a process.
    child->signal(SIGKILL);
    EXPECT_TRUE(test::eventually([&] { return !process_exists(static_cast<std::uint32_t>(child->id())); }));
    child->wait();
    EXPECT_FALSE(process_exists(no_process_id));
}

TEST(ProcessLookups, AProcessIsFoundByPartOfItsNameOrExactly) {
    install_os_runapp_services();
    const test::Sandbox sandbox;
    const std::string program = sandbox.path("zorvsleeper_unique");
    std::filesystem::copy_file("/bin/sleep", program);
    ::chmod(program.c_str(), 0755);
    std::optional<ChildProcess> child = ChildProcess::spawn({.arguments = {program, "30"}});
    ASSERT_TRUE(child);
    const auto id = static_cast<std::uint32_t>(child->id());
    const struct {
        std::string name;
        bool exact;
        std::uint32_t found;
    } cases[] = {
        {"", true, static_cast<std::uint32_t>(::getpid())},
        {"ZORVSLEEPER", false, id},
        {program, false, id},
        {"zorvsleeper_unique", true, id},
        {"ZORVSLEEPER_UNIQUE", true, no_process_id},
        {"zorvsleeper", true, no_process_id},
        {"no such program anywhere", false, no_process_id},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(find_process_id(each.name, each.exact), each.found) << each.name << " " << each.exact;
    }
}

TEST(ProcessLookups, WithoutADisplayThereAreNoWindows) {
    test::Sandbox sandbox;
    sandbox.set_variable("DISPLAY", std::nullopt);
    EXPECT_TRUE(list_process_windows(static_cast<std::uint32_t>(::getpid())).empty());
    EXPECT_FALSE(request_window_close(1));
}

}  // namespace
}  // namespace zorv
