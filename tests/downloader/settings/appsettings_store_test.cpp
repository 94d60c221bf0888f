#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/core_interfaces.hpp"
#include "core/base/exception.hpp"
#include "core/base/strings.hpp"
#include "core/log/log_interfaces.hpp"
#include "core/log/log_objects.hpp"
#include "core/os/os.utils.version.hpp"
#include "core/platform/whole_file.hpp"
#include "downloader/settings/appsettings.store.hpp"
#include "tests/downloader/settings/args_fixture.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using test::Sandbox;

/// Declares two settings and a list, the first bound to "-n".
struct Declarations {
    test::ArgsFixture args;
    IArgumentDescriptorRef count_option;

    explicit Declarations(std::vector<std::string> command_line) {
        count_option =
            args.parser->AddArgument(std::vector<std::string>{"-n"}, aact_store, 1, avt_int, nullptr, "count");
        args.parse(std::move(command_line));
    }

    TsettingsBuildCallback callback() {
        return [this](const IAppSettingsRef& settings, std::int32_t& revision) {
            revision = 1;
            const IAppSettingRef count = settings->setting_create("count", &type_info_of<std::int32_t>());
            (void)count->setting_preset()->preset_default(TValue::from(std::int32_t{4}), "");
            count->set_setting_arg(count_option);
            const IAppSettingRef folder = settings->setting_create("folder", &type_info_of<std::string>());
            (void)folder->setting_preset()->preset_default(TValue::from(std::string("%localappdata%/x")), "");
            const IAppSettingRef list = settings->setting_create("hosts", &type_info_of<std::vector<std::string>>());
            (void)list->setting_preset()->preset_default(TValue::from(std::vector<std::string>{"a.example"}), "");
            (void)settings->group_build("Main", std::vector<std::string>{"count", "folder", "nothing"});
        };
    }
};

[[nodiscard]] std::shared_ptr<TAppSettings> built(Declarations& declarations, const std::string& path) {
    auto store = TAppSettings::create();
    store->build_settings(path, declarations.callback());
    EXPECT_TRUE(store->wait_settings_loaded(10'000));
    EXPECT_EQ(store->settings_state(), EAppSettingsState::ss_ready);
    return store;
}

TEST(SettingsStore, FirstStartTakesTheCommandLineAndSavesOnStop) {
    const Sandbox home;
    const std::string path = home.path(".config/Zorv/Zorv Downloader/6/settings.json");
    Declarations declarations({"-n", "12"});
    auto store = built(declarations, "%APPDATA%/Zorv/Zorv Downloader/6/settings.json");
    EXPECT_EQ(store->settings_filepath(), path);
    EXPECT_EQ(store->setting_integer_value("count", 0, 0), 12);
    EXPECT_EQ(store->setting_string_value("folder", "", 0), "%localappdata%/x");
    EXPECT_EQ(store->setting_integer_value("missing", -3, 0), -3);
    EXPECT_EQ(store->settings_revision(), 1);

    store->start_lazy_save();
    EXPECT_TRUE(store->commit_value("folder", TValue::from(std::string("/v/é 🎬"))));
    EXPECT_TRUE(store->commit_value("hosts", TValue::from(std::vector<std::string>{})));
    EXPECT_TRUE(store->stop_lazy_save());

    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600U);
    const std::string text = *read_file(path);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    const std::string read = test::python_output(R"(
import json, sys
d = json.load(open(sys.argv[1]))
print(d["zorv_settings"]["zorv_pid"], d["zorv_settings"]["revision"], d["folder"]["v"] == "/v/\u00e9 \U0001F3AC",
      d["hosts"], d["count"]["v"], "settings_expertise" in d, d["zorv_settings"]["exe_hash"])
)",
                                                 {path});
    const std::string hash = get_exe_version(68, "", current_target())->Hash();
    EXPECT_FALSE(hash.empty());
    EXPECT_EQ(read, "68 1 True {'tk': 17, 'ni': 0} 12 False " + hash + "\n");

    // A new process of the program, without the option: the stored values and the emptied list.
    Declarations again({});
    auto second = built(again, path);
    EXPECT_EQ(second->setting_integer_value("count", 0, 0), 12);
    EXPECT_EQ(second->setting_string_value("folder", "", 0), "/v/é 🎬");
    EXPECT_TRUE(second->setting_stringarray_value("hosts", 0).empty());
}

TEST(SettingsStore, ABrokenFileIsKeptAsideAndAFileFromPythonLoads) {
    const Sandbox home;
    const std::string path = home.write("s/settings.json", R"({"count": {"tk": 1, "v": 7})");
    Declarations declarations({});
    auto store = built(declarations, path);
    EXPECT_EQ(store->setting_integer_value("count", 0, 0), 4);
    EXPECT_FALSE(read_file(path).has_value());
    EXPECT_EQ(*read_file(path + ".bad"), R"({"count": {"tk": 1, "v": 7})");

    // Comments, trailing commas and 64-bit integers for a 32-bit setting are accepted.
    test::python_output(R"(
import json, sys
document = {"zorv_settings": {"revision": 3}, "count": {"tk": 16, "v": 9},
            "hosts": {"tk": 17, "ni": 2, "itk": 18, "v": [{"v": "x.example"}, {"v": "ü.example"}]}}
open(sys.argv[1], "w").write("// written by hand\n" + json.dumps(document)[:-1] + ",}")
)",
                        {path});
    Declarations again({});
    auto second = built(again, path);
    EXPECT_EQ(second->setting_integer_value("count", 0, 0), 9);
    EXPECT_EQ(second->setting_stringarray_value("hosts", 0), (std::vector<std::string>{"x.example", "ü.example"}));
    EXPECT_EQ(second->settings_revision(), 3);
}

TEST(SettingsStore, EditingAllSettings) {
    const Sandbox home;
    Declarations declarations({});
    auto store = built(declarations, home.path("settings.json"));
    IAppSettingRef count;
    ASSERT_TRUE(store->setting_find("count", count));
    EXPECT_FALSE(store->editing_apply());
    ASSERT_TRUE(store->editing_start());
    ASSERT_TRUE(store->editing_start());
    EXPECT_FALSE(store->commit_value("count", TValue::from(std::int32_t{5})));
    (void)count->edit_value()->set_integer(6, true);
    EXPECT_TRUE(store->editing_end(true));
    EXPECT_EQ(store->setting_integer_value("count", 0, 0), 4);

    ASSERT_TRUE(store->editing_start());
    (void)count->edit_value()->set_integer(7, true);
    EXPECT_TRUE(store->editing_apply());
    EXPECT_TRUE(store->editing_end(true));
    EXPECT_EQ(store->setting_integer_value("count", 0, 0), 7);

    ASSERT_TRUE(store->editing_start());
    EXPECT_TRUE(store->editing_set_defaults());
    EXPECT_TRUE(store->editing_end(true));
    EXPECT_EQ(store->setting_integer_value("count", 0, 0), 4);

    // An edit copy left from outside the window does not come back at the next Ok.
    IAppSettingValueReadWriteRef outside;
    ASSERT_TRUE(store->setting_edit("count", outside, 0));
    (void)outside->set_integer(9, true);
    ASSERT_TRUE(store->editing_start());
    EXPECT_TRUE(store->editing_end(false));
    EXPECT_EQ(store->setting_integer_value("count", 0, 0), 4);

    std::vector<TValue> values;
    EXPECT_EQ(store->settings_tvalues(std::vector<std::string>{"count", "nothing", "folder"}, values), 2);
    std::vector<IAppSettingRef> members;
    EXPECT_EQ(store->group_select("Main", members), 2);
    EXPECT_EQ(store->group_list().front()->settings_list().front()->setting_name(), "count");
    EXPECT_THROW((void)store->setting_create("count", &type_info_of<std::string>()), Exception);
    EXPECT_THROW(store->build_settings("", declarations.callback()), Exception);
    store->clear();
    EXPECT_EQ(store->setting_integer_value("count", -1, 0), -1);
}

}  // namespace
}  // namespace zorv

namespace zorv {
namespace {

ZORV_ENUM(ESpeed, std::uint8_t, "records_test", slow, fast);

struct TWindow {
    std::int32_t left = 10;
    std::int32_t top = 20;
};
ZORV_DESCRIBE_RECORD(TWindow, "records_test", left, top);

struct TPlainSettings {
    std::int64_t count = 3;
    bool enabled = true;
    std::string name = "zorv";
    std::vector<std::string> hosts{"a"};
    ESpeed speed = ESpeed::fast;
    EnumSet<ESpeed, std::uint8_t> speeds;
    TWindow win;
};
ZORV_DESCRIBE_RECORD(TPlainSettings, "records_test", count, enabled, name, hosts, speed, speeds, win);

TEST(SettingsStore, RecordsAsSettings) {
    auto store = TAppSettings::create();
    const TPlainSettings defaults;
    const std::vector<IAppSettingRef> made =
        store->add_record("p_", type_info_of<TPlainSettings>(), &defaults, std::vector<std::string>{"how many"});
    std::vector<std::string> names;
    names.reserve(made.size());
    for (const IAppSettingRef& setting : made) {
        names.push_back(setting->setting_name());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"p_count", "p_enabled", "p_name", "p_hosts", "p_speed", "p_winleft",
                                               "p_wintop"}));
    EXPECT_EQ(made[0]->setting_help(), "how many");
    EXPECT_EQ(made[1]->setting_preset()->unit_name(), "Boolean");
    EXPECT_EQ(made[3]->setting_array_type(), EAppValueArrayType::arraytype_no_duplicate);
    EXPECT_EQ(store->add_record("p_", type_info_of<TPlainSettings>(), &defaults, {})[0], made[0]);
    EXPECT_THROW((void)store->add_record("", type_info_of<std::int32_t>(), &defaults, {}), Exception);

    // Fields without prefix meet the settings by name.
    (void)store->add_record("", type_info_of<TPlainSettings>(), &defaults, {});
    const Sandbox home;
    store->build_settings(home.path("settings.json"), [](const IAppSettingsRef&, std::int32_t&) {});
    ASSERT_TRUE(store->wait_settings_loaded(10'000));
    TPlainSettings changed;
    changed.count = 8;
    changed.name = "other";
    EXPECT_EQ(store->commit_record(type_info_of<TPlainSettings>(), &changed), 2);
    EXPECT_EQ(store->commit_record(type_info_of<TPlainSettings>(), &changed), 0);
    TPlainSettings read;
    read.count = 0;
    ASSERT_TRUE(store->update_record(type_info_of<TPlainSettings>(), &read));
    EXPECT_EQ(read.count, 8);
    EXPECT_EQ(read.name, "other");

    // A number stored in another type, as an editor may give it, reaches the field in the field's type.
    (void)store->commit_value("count", TValue::from(std::int32_t{9}));
    (void)store->commit_value("p_count", TValue::from(2.0));
    ASSERT_TRUE(store->update_record(type_info_of<TPlainSettings>(), &read));
    EXPECT_EQ(read.count, 9);

    // While the settings window edits, the record is read at once, with the committed values: the window's own loop
    // may be the one that reads it.
    ASSERT_TRUE(store->editing_start());
    read.count = 0;
    ASSERT_TRUE(store->update_record(type_info_of<TPlainSettings>(), &read));
    EXPECT_EQ(read.count, 9);
    EXPECT_TRUE(store->editing_end(true));
}

}  // namespace
}  // namespace zorv

#include <sys/resource.h>

#include <csignal>

namespace zorv {
namespace {

TEST(SettingsStore, ASaveThatCannotBeWrittenKeepsTheOldFileAndIsRetried) {
    const Sandbox home;
    const std::string path = home.path("cfg/settings.json");
    Declarations declarations({});
    auto store = built(declarations, path);
    store->start_lazy_save();
    ASSERT_TRUE(store->commit_value("folder", TValue::from(std::string("/first"))));
    ASSERT_TRUE(store->stop_lazy_save());
    std::string old_file = *read_file(path);

    // The user hears of a failed save once, and again only after a save succeeded in between.
    std::vector<std::pair<std::string, OsError>> told;
    store->set_save_failure_handler([&](const std::string& file, OsError error) { told.emplace_back(file, error); });

    // Files may grow no further than the old one: the new one, much longer, cannot be written.
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &original), 0);
    rlimit small = original;
    small.rlim_cur = old_file.size() + 16;
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    const auto failing_pass = [&](std::size_t hosts) {
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        store->start_lazy_save();
        ASSERT_TRUE(store->commit_value("hosts", TValue::from(std::vector<std::string>(hosts, "tracker.example"))));
        ASSERT_TRUE(store->stop_lazy_save());
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &original), 0);
        EXPECT_EQ(*read_file(path), old_file);
    };
    // The log names the file with the system's words, once for a run of failed saves, as the user is told.
    const auto logged = [] {
        const std::string text = global_log_root()->print(new_duplicate_dictionary(), 4, "", false, true);
        std::vector<std::string> lines;
        for (const std::string_view line : split_lines(text)) {
            if (const std::size_t at = line.find("The settings could not be saved"); at != std::string_view::npos) {
                lines.emplace_back(line.substr(at));
            }
        }
        return lines;
    };
    global_log_root()->clear();
    failing_pass(200);
    failing_pass(201);
    ASSERT_EQ(told.size(), 1U);
    EXPECT_EQ(told[0].first, path);
    EXPECT_TRUE(is_out_of_space(told[0].second)) << told[0].second;
    EXPECT_EQ(logged(), std::vector<std::string>{"The settings could not be saved to " + path + ": " +
                                                 os_error_message(told[0].second)});
    EXPECT_NE(logged().front().find("File too large"), std::string::npos) << logged().front();

    store->start_lazy_save();
    ASSERT_TRUE(store->stop_lazy_save());
    EXPECT_NE(read_file(path)->find("tracker.example"), std::string::npos);
    EXPECT_EQ(told.size(), 1U);
    old_file = *read_file(path);
    small.rlim_cur = old_file.size() + 16;
    failing_pass(400);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(told.size(), 2U);
    EXPECT_EQ(logged().size(), 2U);
}

}  // namespace
}  // namespace zorv

#include <thread>

#include "core/path/path.utils.known_folders.hpp"

namespace zorv {
namespace {

TEST(SettingsStore, ReadersCommitsAndTheSaverTogetherKeepTheLastCommit) {
    const Sandbox home;
    Declarations declarations({});
    auto store = built(declarations, "%LocalAppData%/../settings.json");
    EXPECT_EQ(expand_path_variables("%LOCALAPPDATA%/x", false), home.path(".local/share/x"));
    store->start_lazy_save();
    std::atomic<bool> done = false;
    std::vector<std::jthread> readers;
    readers.reserve(3);
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!done) {
                const IAppSettingValueReadOnlyRef hosts = store->setting_snapshot("hosts", 0);
                ASSERT_NE(hosts->string_list(), nullptr);
                EXPECT_LE(hosts->string_list()->size(), 7U);
                (void)store->setting_integer_value("count", 0, 0);
            }
        });
    }
    std::int32_t last = 0;
    for (std::int32_t value = 100; value < 400; ++value) {
        if (store->commit_value("count", TValue::from(value))) {
            last = value;
        }
        (void)store->commit_value(
            "hosts", TValue::from(std::vector<std::string>(static_cast<std::size_t>(value % 7), "h.example")));
    }
    ASSERT_TRUE(store->stop_lazy_save());
    done = true;
    readers.clear();
    const std::string text = *read_file(store->settings_filepath());
    EXPECT_NE(text.find(R"("count":{"tk":1,"v":)" + std::to_string(last) + "}"), std::string::npos) << text;
}

}  // namespace
}  // namespace zorv

#include <fcntl.h>

#include "core/platform/descriptor.hpp"
#include "core/platform/spawn.hpp"

namespace zorv {
namespace {

/// Reads the child's output until it has printed `lines` more lines; the last number printed.
std::int32_t read_saves(int descriptor, int lines) {
    std::string pending;
    std::int32_t last = 0;
    char buffer[256];
    while (lines > 0) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got <= 0) {
            ADD_FAILURE() << "the saver ended early";
            return last;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            last = std::stoi(pending.substr(0, end));
            pending.erase(0, end + 1);
            --lines;
        }
    }
    return last;
}

TEST(SettingsStore, AKilledSaveLeavesTheWholeOldOrNewFile) {
    const Sandbox home;
    const std::string path = home.path("cfg/settings.json");
    for (const int saves : {1, 3, 7, 12, 20, 31}) {
        SCOPED_TRACE(saves);
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        Descriptor reader(ends[0]);
        Descriptor writer(ends[1]);
        SpawnRequest request;
        request.arguments = {test::build_dir + "/tests/bin/settings_saver", path};
        request.output = writer.get();
        auto child = ChildProcess::spawn(request);
        ASSERT_TRUE(child);
        writer = Descriptor();
        const std::int32_t last = read_saves(reader.get(), saves);
        ASSERT_TRUE(child->signal(SIGKILL));
        EXPECT_EQ(child->wait(), 128 + SIGKILL);
        // The next save may have been renamed into place before the kill; nothing else may be there.
        const std::string verdict = test::python_output(R"(
import json, sys
d = json.load(open(sys.argv[1]))
n = d["count"]["v"]
hosts = d["hosts"].get("v", [])
whole = len(hosts) == (n % 97) * 40 and all(h["v"] == "host%d" % n for h in hosts)
print("whole" if whole and n in (int(sys.argv[2]), int(sys.argv[2]) + 1) else "broken %d" % n)
)",
                                                        {path, std::to_string(last)});
        EXPECT_EQ(verdict, "whole\n");
    }
    // A start after the last kill leaves nothing of the killed saves but the file, also when a kill came in the
    // middle of a save's write.
    (void)home.write("cfg/.zorv-0123456789abcdef.tmp", "{\"count\"");
    Declarations again({});
    auto store = built(again, path);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(home.path("cfg"))) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
}

}  // namespace
}  // namespace zorv
