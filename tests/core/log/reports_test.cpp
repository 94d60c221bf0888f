#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/base/json.hpp"
#include "core/base/strings.hpp"
#include "core/log/log_objects.exception.hpp"
#include "core/log/log_objects.group.hpp"
#include "core/log/log_objects.hpp"
#include "core/log/log_objects.reports.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using test::Sandbox;

std::vector<std::string> lines_of(const ILogEventRef& event) {
    std::vector<std::string> lines;
    for (const auto& line : event->text_list()) {
        lines.push_back(line->text());
    }
    return lines;
}

std::uint64_t meminfo_kb(std::string_view key) {
    std::ifstream in("/proc/meminfo");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(std::string(key) + ":")) {
            return std::stoull(line.substr(key.size() + 1));
        }
    }
    return 0;
}

TEST(LogReports, AgreeWithTheSystem) {
    const auto group = TLogGroup::Create("reports");
    const ILogEventRef memory = group->AddmemoryLog(true);
    const auto lines = lines_of(memory);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], format_text("Total Physical Memory : %u Mb.", meminfo_kb("MemTotal") / 1024));
    EXPECT_TRUE(lines[2].starts_with("Memory Load  : ")) << lines[2];
    EXPECT_EQ(lines[5],
              format_text("Total Memory : %u Mb.", (meminfo_kb("MemTotal") + meminfo_kb("SwapTotal")) / 1024));
    const std::uint64_t total = meminfo_kb("MemTotal") * 1024;
    const ECheckValue mark = memory->text_list()[0]->checked();
    EXPECT_EQ(mark, total < (2ULL << 30) ? cv_thumb_down : total > (8ULL << 30) ? cv_thumb_up : cv_nothing);

    const ILogEventRef cpu = group->AddCpuLog(true);
    const std::string nproc(trim(test::output_of({"nproc"})));
    const std::string first = lines_of(cpu)[0];
    EXPECT_NE(first.find(" with " + nproc + (first.ends_with("logical core(s)") ? " logical" : "/")), std::string::npos)
        << first;
    EXPECT_TRUE(lines_of(cpu)[1].starts_with("Supported instruction set: "));

    const ILogEventRef startup = group->AddStartupInfoLog(true);
    const std::string release(trim(test::output_of({"uname", "-r"})));
    const auto facts = lines_of(startup);
    EXPECT_EQ(facts[0], "Kernel version: " + release);
    // The system's name and its kernel, as the system's own files and tools give them.
    const std::string pretty(trim(test::output_of({"sh", "-c", ". /etc/os-release && printf %s \"$PRETTY_NAME\""})));
    EXPECT_EQ(facts[1], "OS version: " + pretty + ", Linux " + release);
    // Without the locale catalogue the languages are unknown; a program is no library.
    EXPECT_EQ(facts.back(), "System language : unknown");
    EXPECT_EQ(facts[facts.size() - 2], "User language   : unknown");
    for (const auto& line : facts) {
        EXPECT_FALSE(line.starts_with("library") || line.starts_with("host")) << line;
    }
}

TEST(LogReports, SizesAndMarks) {
    EXPECT_EQ(memory_size_text(8ULL << 30), "8192 Mb.");
    EXPECT_EQ(memory_size_text((1ULL << 20) + 1), "1 Mb.");
    EXPECT_EQ(memory_size_text(524288), "0.5 Mb.");
    const struct {
        std::uint64_t total;
        ECheckValue mark;
    } cases[] = {{(2ULL << 30) - 1, cv_thumb_down},
                 {2ULL << 30, cv_nothing},
                 {8ULL << 30, cv_nothing},
                 {(8ULL << 30) + 1, cv_thumb_up}};
    for (const auto& c : cases) {
        const auto event = TLogEvent::CreateOrphan(LK_INFO);
        event->add_memory_lines({.extended = true, .total_physical = c.total});
        EXPECT_EQ(event->text_list()[0]->checked(), c.mark) << c.total;
    }
    const auto old_form = TLogEvent::CreateOrphan(LK_INFO);
    old_form->add_memory_lines({.extended = false, .total_physical = 1ULL << 40});
    EXPECT_EQ(old_form->text_list_count(), 5);
    EXPECT_EQ(old_form->text_list()[0]->checked(), cv_nothing);
}

TEST(LogReports, CommandLineHidesMatchingArguments) {
    const auto shown = TLogEvent::CreateOrphan(LK_INFO);
    shown->add_commandline("");
    const auto lines = lines_of(shown);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(lines[1].starts_with("Arg #00: \"")) << lines[1];
    EXPECT_EQ(lines[0], format_text("Command line: %d parameter(s)", static_cast<int>(lines.size()) - 2));

    const auto hidden = TLogEvent::CreateOrphan(LK_INFO);
    hidden->add_commandline("LOG_TEST");  // the program's own path contains it, in any case
    EXPECT_EQ(lines_of(hidden)[1], "Arg #00: ********");
    EXPECT_TRUE(hidden->text_list()[1]->params().size() == 1);
}

TEST(LogReports, ExceptionRecords) {
    siginfo_t info{};
    info.si_signo = SIGSEGV;
    info.si_addr = reinterpret_cast<void*>(0x1234);
    const auto group = TLogGroup::Create("faults");
    const ILogEventRef event = group->AddExceptionLog(Exception_info{&info, nullptr}, true);
    EXPECT_EQ(event->log_type(), LK_EXCEPTION);
    const auto lines = lines_of(event);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Access violation at address 0000000000001234 with 2 parameters: ");
    EXPECT_EQ(lines[2], "Param 1: $00001234");
    const TBytes extra = dynamic_cast<TLogEvent&>(*event).extra_data();
    ASSERT_EQ(extra.size(), 1384u);
    const auto record = exception_record_of(extra);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->ExceptionCode, 0xC0000005);
    EXPECT_EQ(exception_record_text(*record),
              "Exception:code=0xC0000005h,flags=0,address=0x1234h,nb_parameters=2,parameters=[0,4660]");

    const struct {
        int signo;
        int code;
        std::uint32_t expected;
    } signals[] = {{SIGBUS, BUS_ADRALN, 0x80000002}, {SIGBUS, BUS_ADRERR, 0xC0000006}, {SIGILL, 0, 0xC000001D},
                   {SIGTRAP, 0, 0x80000003},         {SIGFPE, FPE_INTDIV, 0xC0000094}, {SIGFPE, FPE_FLTOVF, 0xC0000091},
                   {SIGINT, 0, 0xC000013A}};
    for (const auto& s : signals) {
        siginfo_t facts{};
        facts.si_signo = s.signo;
        facts.si_code = s.code;
        EXPECT_EQ(exception_record_from_signal(facts, nullptr).ExceptionCode, s.expected) << s.signo;
    }

    TExceptionRecord64 runtime;
    runtime.ExceptionCode = runtime_exception_code;
    runtime.NumberParameters = 2;
    runtime.ExceptionInformation[1] = 0xDEADBEEF;  // never followed
    EXPECT_EQ(exception_name(runtime), "C++ exception, code 0x0EEDFADEh");
    TExceptionRecord64 bounds;
    bounds.ExceptionCode = 0xC000008C;
    EXPECT_EQ(exception_name(bounds), "Array bounts exceeded");
    bounds.ExceptionCode = 0x12345678;
    EXPECT_EQ(exception_name(bounds), "Code 0x12345678h");
    EXPECT_EQ(exception_record_text(bounds), "Exception:code=0x12345678h,flags=0,address=0x0h,nb_parameters=0");

    const TExceptionRecordVariant a(runtime), b(bounds);
    TExceptionRecordVariant copy = a;
    EXPECT_EQ(copy.text(), exception_record_text(runtime));
    EXPECT_NE(copy.record(), a.record());
    EXPECT_TRUE(a < b);  // unsigned codes
    EXPECT_EQ(b.as_integer(), 0x12345678);
    EXPECT_THROW(TExceptionRecordVariant::binary_operation(a, b), EVariantInvalidOp);
    copy.clear();
    EXPECT_TRUE(copy.empty());

    const auto object = TLogEvent::CreateOrphan(LK_WARNING);
    object->add_exception(std::invalid_argument("bad"), "while parsing");
    EXPECT_EQ(lines_of(object),
              (std::vector<std::string>{"Class name: std::invalid_argument", "Message: bad", "while parsing"}));
    EXPECT_EQ(object->log_type(), LK_WARNING);
}

TEST(LogReports, WrappersObeyTheGroupsKinds) {
    const auto group = TLogGroup::Create("g");
    group->set_discard({LK_ERROR});
    errno = ENOENT;
    const ILogEventRef refused = group->AddOsErrorLog(true);
    EXPECT_FALSE(refused->parent());
    EXPECT_FALSE(refused->is_sealed());
    EXPECT_NE(refused->text().find("0x00000002"), std::string::npos) << refused->text();
    group->set_discard({LK_INFO});
    errno = ENOENT;
    EXPECT_EQ(group->AddOsErrorLog(true)->parent(), group);

    group->set_discard({});
    const ILogEventRef first = group->AddCpuLog(true);
    const ILogEventRef second = group->AddCpuLog(true);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->repeat_count(), 1u);
}

TEST(LogReports, ExceptionWatchers) {
    struct Watcher : IExceptionWatcher {
        void exception_raised(const Exception_info&) override {}
    };
    const auto watcher = std::make_shared<Watcher>();
    EXPECT_FALSE(unregister_exception_watcher(nullptr));
    {
        const TLogEngineGuard engine;
        EXPECT_TRUE(register_exception_watcher(watcher));
        EXPECT_FALSE(unregister_exception_watcher(std::make_shared<Watcher>()));
        EXPECT_TRUE(unregister_exception_watcher(watcher));
        EXPECT_FALSE(unregister_exception_watcher(watcher));
        EXPECT_TRUE(register_exception_watcher(watcher));
    }
    EXPECT_EQ(exception_watcher_count(), 0u);
    EXPECT_FALSE(register_exception_watcher(watcher));
}

TEST(LogSelections, QueriesOfTheViewer) {
    const auto root = TLogRoot::Create();
    root->set_discard({});
    ILogEventRef c1, c2, c3;
    root->AddLog(c1, LK_INFO, "c1");
    root->AddLog(c2, LK_ERROR, "c2");
    ILogGroupRef sub;
    root->find_group("sub", sub, true);
    sub->set_discard({});
    ILogEventRef d1, w1;
    sub->AddLog(d1, LK_DEBUG, "d1");
    sub->AddLog(w1, LK_WARNING, "w1");
    root->AddLog(c3, LK_WARNING, "c3");

    const TLogEventList before_c2 = root->select({}, c2, false);
    ASSERT_FALSE(before_c2.empty());
    EXPECT_EQ(before_c2.back(), c1);  // after the group's header line, if any; nothing of the sub-group
    EXPECT_EQ(std::count(before_c2.begin(), before_c2.end(), w1), 0);
    const TLogEventList no_debug = root->select({LK_DEBUG}, nullptr, false);
    EXPECT_EQ(std::count(no_debug.begin(), no_debug.end(), d1), 0);
    EXPECT_EQ(std::count(no_debug.begin(), no_debug.end(), w1), 1);

    ILogEventRef last;
    EXPECT_TRUE(root->select_last(last, LK_ERROR));
    EXPECT_EQ(last, sub);  // a group after the error comes first
    EXPECT_TRUE(sub->select_last(last, LK_ERROR) == false && !last);

    ILogEventRef next;
    ASSERT_TRUE(root->select_next(next, {LK_WARNING}));
    EXPECT_EQ(next, w1);  // tree order: the sub-group's child before the later c3
}

TEST(LogSelections, ExternalFileList) {
    const Sandbox home;
    const auto root = TLogRoot::Create();
    const std::string target = home.path("files.json");
    EXPECT_EQ(root->write_external_filelist(target, LK_ERROR), 0);
    EXPECT_FALSE(std::filesystem::exists(target));

    const std::string present = home.write("vidéo.mp4", "12345");
    const struct {
        Tlog_kind kind;
        std::string uri;
    } events[] = {{LK_INFO, present}, {LK_ERROR, present}, {LK_WARNING, home.path("missing")}};
    for (const auto& e : events) {
        ILogEventRef le;
        root->AddLog(le, e.kind, "file");
        le->set_file_uri(e.uri);
    }
    EXPECT_EQ(root->write_external_filelist(target, LK_ERROR), 3);
    const std::string out = test::python_output(R"PY(
import json, sys
raw = open(sys.argv[1], 'rb').read()
raw.decode('ascii')
print(json.dumps(json.loads(raw)))
)PY",
                                                {target});
    const auto list = parse_json(out);
    ASSERT_TRUE(list) << out;
    EXPECT_EQ(list->at("fileset_size").as_double(), 3.0);
    const JsonArray& set = list->at("fileset").as_array();
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].at("available"), true);
    EXPECT_EQ(set[0].at("size"), 5);
    EXPECT_EQ(JsonView(set[0])["uri"].text(), present);

    EXPECT_EQ(root->write_external_filelist(present + "/list.json", LK_ERROR), -1);
}

}  // namespace
}  // namespace zorv
