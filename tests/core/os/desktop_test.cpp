#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <future>

#include "core/os/os.utils.associations.hpp"
#include "core/os/os.utils.shell.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

// A desktop of the sandbox's own: a file type, its default program, and a program that notes its arguments.
class Desktop {
public:
    explicit Desktop(test::Sandbox& sandbox) : sandbox_(sandbox) {
        viewer_out_ = sandbox.path("viewer.out");
        const std::string viewer = sandbox.write_executable(
            "bin/viewer", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + viewer_out_ +
                              ".tmp\"\n"
                              "mv \"" +
                              viewer_out_ + ".tmp\" \"" + viewer_out_ + "\"\n");
        sandbox.write(".local/share/mime/globs2", "# globs\n50:text/x-zorvtest:*.zorvtest\n");
        sandbox.write(".local/share/applications/zorvviewer.desktop",
                      "[Desktop Entry]\nType=Application\nName=Zorv viewer\nExec=" + viewer +
                          " --open %f\n"
                          "[Desktop Action other]\nExec=wrong\n");
        sandbox.write(
            ".local/share/mime/text/x-zorvtest.xml",
            "<?xml version=\"1.0\"?>\n<mime-type xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\""
            " type=\"text/x-zorvtest\">\n  <comment>Zorv test &amp; sample document</comment>\n"
            "  <comment xml:lang=\"de\">Zorv-Testdokument</comment>\n</mime-type>\n");
        sandbox.write(".config/mimeapps.list", "[Default Applications]\ntext/x-zorvtest=zorvviewer.desktop\n");
    }

    /// What the viewer was given, once it ran.
    [[nodiscard]] std::string arguments() const {
        EXPECT_TRUE(test::eventually([&] { return ::access(viewer_out_.c_str(), F_OK) == 0; }));
        return sandbox_.read("viewer.out");
    }

private:
    test::Sandbox& sandbox_;
    std::string viewer_out_;
};

TEST(FileAssociations, ABorrowedProgramGetsThePathAsOneArgument) {
    test::Sandbox sandbox;
    const Desktop desktop(sandbox);
    TFileOpener opener;
    TFileAssociation found{.assoc_extension = ".ZORVTEST"};
    ASSERT_TRUE(TFileOpener::find_system_assoc(found));
    EXPECT_EQ(found.app_name, "Zorv viewer");
    EXPECT_EQ(found.name, "Zorv test & sample document");
    EXPECT_TRUE(found.command.ends_with(" --open %1")) << found.command;

    ASSERT_TRUE(
        opener.associate({.name = "Raw text log file", .extension = ".RAWLOG", .assoc_extension = ".zorvtest"}));
    EXPECT_FALSE(opener.associate({.extension = ".rawlog", .assoc_extension = ".no-such-type"}));
    EXPECT_FALSE(opener.associate({.command = "x"}));
    const std::string file = sandbox.write("logs/a b \"c\"; $(x).rawlog", "log");
    EXPECT_FALSE(opener.open(sandbox.path("logs/missing.rawlog")));
    ASSERT_TRUE(opener.open(file));
    EXPECT_EQ(desktop.arguments(), "--open\n" + file + "\n");
}

TEST(FileAssociations, CommandsAreCutBeforeThePathGoesIn) {
    struct Case {
        TFileAssociation assoc;
        std::vector<std::string> args;
    };
    const std::string path = "/x/a b \"q\".txt";
    const std::vector<Case> cases = {
        {{.command = "viewer --in=%1 --again %1"}, {"viewer", "--in=" + path, "--again", path}},
        {{.command = "\"/opt/my viewer\" -r"}, {"/opt/my viewer", "-r", path}},
        {{.executable = "/usr/bin/less"}, {"/usr/bin/less", path}},
        {{}, {"xdg-open", path}},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(TFileOpener::arguments_for(each.assoc, path), each.args);
    }
}

TEST(ShellHelpers, VersionTextAndAddresses) {
    std::string text;
    ASSERT_TRUE(get_os_version_text(text));
    utsname names{};
    ASSERT_EQ(::uname(&names), 0);
    EXPECT_TRUE(text.ends_with(std::string("Linux ") + names.release)) << text;
    // The system's name in the report's version line is the one that the logs show.
    const std::string name = os_description();
    EXPECT_FALSE(name.empty());
    EXPECT_TRUE(text == "Linux " + std::string(names.release) || text.starts_with(name + ", ")) << text;
    EXPECT_EQ(file_uri("/a b/é,x%.txt"), "file:///a%20b/%C3%A9%2Cx%25.txt");
    EXPECT_FALSE(shell_open(""));
    EXPECT_FALSE(is_shift_pressed());
    set_shift_state_hook([] { return true; });
    EXPECT_TRUE(is_shift_pressed());
    set_shift_state_hook({});
}

// Stand-ins for the file manager's bus call and the folder opener: the call answers once the test opens its gate,
// with the code the test wrote there, and the opener notes its argument and whether the call had been answered.
class FileManager {
public:
    explicit FileManager(test::Sandbox& sandbox) : sandbox_(sandbox) {
        sandbox.set_variable("GATE", sandbox.path("gate"));
        sandbox.set_variable("OPENED", sandbox.path("opened"));
        sandbox.write_executable("bin/dbus-send", R"(#!/bin/sh
printf '%s\n' "$@" > "$GATE.call"
while [ ! -e "$GATE" ]; do sleep 0.05; done
code=$(cat "$GATE")
touch "$GATE.done"
exit $code
)");
        sandbox.write_executable("bin/xdg-open", R"(#!/bin/sh
if [ -e "$GATE.done" ]; then echo "$1 answered"; else echo "$1"; fi >> "$OPENED"
)");
        const char* path = std::getenv("PATH");
        sandbox.set_variable("PATH", sandbox.path("bin") + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    }

    void answer(int code) const { sandbox_.write("gate", std::to_string(code) + "\n"); }
    [[nodiscard]] bool called() const { return ::access(sandbox_.path("gate.call").c_str(), F_OK) == 0; }
    [[nodiscard]] bool answered() const { return ::access(sandbox_.path("gate.done").c_str(), F_OK) == 0; }
    [[nodiscard]] std::string call() const { return sandbox_.read("gate.call"); }
    [[nodiscard]] std::string opened() const {
        return ::access(sandbox_.path("opened").c_str(), F_OK) == 0 ? sandbox_.read("opened") : std::string();
    }

private:
    test::Sandbox& sandbox_;
};

TEST(ShellHelpers, AFileIsShownWithoutWaitingForTheFileManager) {
    test::Sandbox sandbox;
    const FileManager manager(sandbox);
    const std::string folder = sandbox.make_folder("clips/a b");
    const std::string file = sandbox.write("clips/a b/é 1.mp4", "x");

    // The file manager shows the file: nothing else opens.
    manager.answer(0);
    ASSERT_TRUE(show_in_explorer(file));
    ASSERT_TRUE(test::eventually([&] { return manager.answered(); }));
    EXPECT_NE(manager.call().find("array:string:" + file_uri(file) + "\n"), std::string::npos) << manager.call();

    // It answers with an error, and only later: the call returns at once and the folder opens once it has answered.
    for (const char* name : {"gate", "gate.call", "gate.done"}) {
        ::unlink(sandbox.path(name).c_str());
    }
    ASSERT_TRUE(show_in_explorer(file));
    ASSERT_TRUE(test::eventually([&] { return manager.called(); }));
    EXPECT_EQ(manager.opened(), "");
    manager.answer(1);
    EXPECT_TRUE(test::eventually([&] { return manager.opened() == folder + " answered\n"; })) << manager.opened();

    // A folder opens at once.
    ASSERT_TRUE(show_in_explorer(folder + "/"));
    EXPECT_TRUE(test::eventually([&] { return manager.opened() == folder + " answered\n" + folder + "/ answered\n"; }))
        << manager.opened();
    EXPECT_FALSE(show_in_explorer(""));
}

TEST(ShellHelpers, ControlledFolderAccessIsReportedAsMissing) {
    std::promise<std::pair<bool, std::string>> result;
    UnlockAccessToControlledFolderAsync([&](bool success, const std::string& message) {
        result.set_value({success, message});
    });
    EXPECT_EQ(result.get_future().get(), std::make_pair(false, std::string("Not supported on this system")));
}

}  // namespace
}  // namespace zorv
