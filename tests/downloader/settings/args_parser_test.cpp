#include <gtest/gtest.h>

#include "core/base/json.hpp"
#include "core/base/strings.hpp"
#include "core/platform/whole_file.hpp"
#include "tests/downloader/settings/args_fixture.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using test::ArgsFixture;
using test::Sandbox;

// The same declarations for this parser and for Python's argparse.
void declare_common(TArgumentParser& parser) {
    parser.set_add_help(false);
    parser.set_add_version(false);
    parser.AddArgument({"-a", "--all"}, aact_store_true, 0, avt_none, nullptr, "");
    parser.AddArgument({"-b", "--brief"}, aact_store_true, 0, avt_none, nullptr, "");
    parser.AddArgument({"-c", "--count"}, aact_count, 0, avt_none, nullptr, "");
    parser.AddArgument({"-o", "--target_folder"}, aact_store, 1, avt_rwfolder, nullptr, "");
    parser.AddArgument({"--tag"}, aact_store, 1, avt_string, nullptr, "");
    parser.AddArgument({"--theme"}, aact_store, 1, avt_string, nullptr, "", {"light", "dark"});
    parser.AddArgument({"-dm", "--download_mode"}, aact_store, 1, avt_int, nullptr, "",
                       {"0 manual", "1 clipboard", "2 radar", "3 last"});
    parser.AddArgument({"--scale"}, aact_store, 1, avt_float, nullptr, "");
    parser.AddArgument({"-st", "--subtitle"}, aact_extend, nargs_any, avt_string, nullptr, "");
    parser.AddArgument("urls", aact_extend, nargs_any, avt_string, nullptr, "");
}

constexpr std::string_view argparse_script = R"(
import argparse, json, sys
class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise ValueError(message)
modes = {'manual': 0, 'clipboard': 1, 'radar': 2, 'last': 3}
def make():
    p = Parser(prog='t', fromfile_prefix_chars='@', add_help=False)
    p.add_argument('-a', '--all', action='store_true', default=None)
    p.add_argument('-b', '--brief', action='store_true', default=None)
    p.add_argument('-c', '--count', action='count', default=None)
    p.add_argument('-o', '--target_folder')
    p.add_argument('--tag')
    p.add_argument('--theme', choices=['light', 'dark'])
    p.add_argument('-dm', '--download_mode', type=lambda t: modes[t] if t in modes else int(t), choices=range(4))
    p.add_argument('--scale', type=float)
    p.add_argument('-st', '--subtitle', action='extend', nargs='*')
    p.add_argument('urls', action='extend', nargs='*')
    return p
def shown(v):
    if v is None: return 'null'
    if v is True: return 'true'
    if v is False: return 'false'
    if isinstance(v, list): return '[' + ','.join(v) + ']'
    return str(v)
keys = ['all', 'brief', 'count', 'target_folder', 'tag', 'theme', 'download_mode', 'scale', 'subtitle', 'urls']
for case in json.loads(sys.stdin.read()):
    try:
        ns = vars(make().parse_args(case))
        print(';'.join(k + '=' + shown(ns[k]) for k in keys))
    except ValueError:
        print('error')
)";

// This parser's result in the script's form: an absent option is null, and absent addresses an empty list.
std::string shown_result(ArgsFixture& f) {
    static const std::vector<std::pair<std::string, std::string>> keys{
        {"all", "--all"},    {"brief", "--brief"}, {"count", "--count"},     {"target_folder", "--target_folder"},
        {"tag", "--tag"},    {"theme", "--theme"}, {"download_mode", "-dm"}, {"scale", "--scale"},
        {"subtitle", "-st"}, {"urls", "urls"}};
    std::vector<std::string> parts;
    for (const auto& [key, option] : keys) {
        const IArgumentManagerRef arg = f.arg(option);
        std::string value;
        if (!arg->is_present()) {
            value = key == "urls" ? "[]" : "null";
        } else if (arg->is_array()) {
            value = "[" + join(arg->ValueAsStringArray(), ",") + "]";
        } else if (arg->action() == aact_store_true) {
            value = arg->ValueAsBool() ? "true" : "false";
        } else if (arg->action() == aact_count || arg->value_type() == avt_int) {
            value = std::to_string(arg->ValueAsInt64());
        } else if (arg->value_type() == avt_float) {
            value = float_to_text(arg->ValueAsFloat());
        } else {
            value = arg->ValueAsString();
        }
        parts.push_back(key + "=");
        parts.back().append(value);
    }
    return join(parts, ";");
}

TEST(ArgumentParser, AgreesWithPythonArgparseWhereTheRulesAgree) {
    const Sandbox home;
    const std::string theme_file = home.write("theme.args", "--theme\ndark\n");
    const std::string nested = home.write("nested.args", "-b\n@" + theme_file + "\n");
    const std::string deeper = home.write("deeper.args", "@" + nested + "\n-st\nfr\n");
    const std::vector<std::vector<std::string>> cases{
        // Grouped flags and counts.
        {"-ab", "-cc", "x"},
        {"-abc"},
        {"-abx"},
        // Abbreviations of long options, and an ambiguous one.
        {"--tar", "/abs/p", "u1", "u2"},
        {"--bri", "--su", "en", "fr"},
        {"--ta", "x"},
        {"--theme", "Dark"},
        // A path is a value, wherever it stands.
        {"-o", "/abs/path"},
        {"/abs/path", "-o", "/other"},
        // Argument files, nested ones too, and the values after them.
        {"@" + nested, "v"},
        {"@" + deeper, "u"},
        {"--tag", "t", "@" + theme_file},
        // Choices by word and by number; a number outside them is refused.
        {"-dm", "radar"},
        {"-dm", "2", "--scale", "1.5"},
        {"-dm", "7"},
        {"-dm", "Radar"},
        // The terminator.
        {"-c", "--", "-a"},
        {"-st", "en", "--", "URL"},
        {"-a", "--", "@" + theme_file},
        // A list option takes all following values; alone it gives the empty list.
        {"-st", "en", "fr", "u"},
        {"-st"},
        // Values are counted since the option's last occurrence, also across a file.
        {"--theme", "light", "@" + theme_file},
    };
    JsonArray input;
    for (const auto& line : cases) {
        input.push_back(to_json_array(line));
    }
    const std::string output = test::python_output(argparse_script, {}, write_json(input));
    const std::vector<std::string_view> expected = split_lines(output);
    ASSERT_EQ(expected.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(join(cases[i], " "));
        ArgsFixture f;
        declare_common(*f.parser);
        f.parse(cases[i]);
        EXPECT_EQ(f.errors.empty() ? shown_result(f) : "error", expected[i]);
    }
}

TEST(ArgumentParser, DeclarationsThatAreRefused) {
    ArgsFixture f;
    EXPECT_EQ(f.parser->GetOptions().size(), 2u);
    try {
        f.parser->AddArgument({"-x", "--help"}, aact_store_true, 0, avt_none, nullptr, "");
        FAIL() << "a taken option was accepted";
    } catch (const EArgumentException& error) {
        EXPECT_STREQ(error.what(), "The argument --help is conflicting / already present. Can't be added");
        EXPECT_EQ(error.Nmarg_desc()->options().front(), "-h");
    }
    IArgumentManagerRef none;
    EXPECT_FALSE(f.parser->FindOption("-x", none)) << "nothing of a refused declaration is registered";
    EXPECT_THROW(f.parser->AddArgument(std::vector<std::string>{}, aact_store, 1, avt_string, nullptr, ""),
                 EArgumentException);
    EXPECT_THROW(f.parser->AddArgument(IArgumentManagerRef()), EArgumentException);
    try {
        f.parser->AddArgument({"-n"}, aact_store, 1, avt_int, nullptr, "", {}, "", "twelve");
        FAIL() << "a default that is no integer was accepted";
    } catch (const EArgumentException& error) {
        EXPECT_STREQ(error.what(), "Can't map \"twelve\" to default_value");
    }
    EXPECT_EQ(f.error_texts(), std::vector<std::string>{": value \"twelve\" can't be converted to integer"});
    EXPECT_THROW(f.parser->AddArgument({"-r"}, aact_store, 1, avt_rofolder, nullptr, "", {}, "", "/no/such/folder"),
                 EArgumentException);
    EXPECT_NO_THROW(f.parser->AddArgument({"-w"}, aact_store, 1, avt_rwfolder, nullptr, "", {}, "", "/no/such"));
}

TEST(ArgumentParser, ProblemsAreLoggedAndTheParseGoesOn) {
    const Sandbox home;
    const std::string file = home.write("f.args", "\n --theme\n--theme \n-a\n");
    ArgsFixture f;
    declare_common(*f.parser);
    f.parse({"--nope", "-a", "@", "@" + file, "-sk", "u"});
    EXPECT_EQ(f.error_texts(), (std::vector<std::string>{
                                   "Unknown option #0 (--nope)",
                                   "Argument file \"\" not found",
                                   "Unknown option #1 (--theme ) [source: " + file + "]",
                                   "Unknown option #4 (-sk)",
                               }));
    EXPECT_TRUE(f.present("-a"));
    // A line that begins with a blank is a value.
    EXPECT_EQ(f.arg("urls")->ValueAsStringArray(), (std::vector<std::string>{" --theme", "u"}));

    // The entries stand in the group "CmdLine" with the source of each parameter.
    const ILogGroupRef group = f.parser->log_group();
    ASSERT_TRUE(group);
    EXPECT_EQ(group->path(), "root.CmdLine");
    EXPECT_TRUE(contains(group->text(), "Command line")) << group->text();
    std::vector<std::string> texts;
    for (const ILogEventRef& event : group->child_list()) {
        EXPECT_EQ(event->log_type(), LK_ERROR);
        texts.push_back(event->text());
    }
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_TRUE(texts[0].starts_with("Unknown option #0 (--nope)")) << texts[0];
    EXPECT_TRUE(contains(texts[0], "source: ")) << texts[0];
    EXPECT_TRUE(contains(texts[2], "source: " + file)) << texts[2];
}

TEST(ArgumentParser, ValuesThatNoArgumentTakes) {
    ArgsFixture f;
    f.parser->AddArgument({"-o"}, aact_store, 1, avt_string, nullptr, "");
    f.parser->AddArgument({"-q"}, aact_store_true, 0, avt_none, nullptr, "");
    try {
        f.parse({"-o", "a", "b"});
        FAIL() << "a value without taker was accepted";
    } catch (const EArgumentException& error) {
        EXPECT_STREQ(error.what(), "Can't associate positional argument #2 (\"b\")");
    }
    EXPECT_EQ(f.arg("-o")->ValueAsString(), "a") << "the parameters before stay parsed";
    f.parse({"-q", "-"});
    EXPECT_EQ(f.error_texts(), std::vector<std::string>{"No argument is ready to receive parameter #1 ()"});
}

TEST(ArgumentParser, GroupsAbbreviationsAndLetterCase) {
    ArgsFixture f;
    declare_common(*f.parser);
    f.parser->AddArgument({"-skia"}, aact_store, 1, avt_bool, nullptr, "");
    // After one "-" only the exact text and groups count: "-sk" is no abbreviation of "-skia".
    f.parse({"-sk", "1"});
    EXPECT_FALSE(f.present("-skia"));
    EXPECT_EQ(f.arg("urls")->ValueAsStringArray(), std::vector<std::string>{"1"});
    f.parse({"-skia", "yes"});
    EXPECT_FALSE(f.present("-skia")) << "a refused value makes the argument absent";
    f.parse({"-skia", "TRUE", "--ALL"});
    EXPECT_TRUE(f.arg("-skia")->ValueAsBool());
    EXPECT_FALSE(f.present("-a"));
    // Both flags of the group are handled before the unknown letter is met.
    f.parse({"-bax"});
    EXPECT_TRUE(f.present("-a"));
    EXPECT_TRUE(f.present("-b"));
    EXPECT_EQ(f.error_texts(), std::vector<std::string>{"Unknown option #0 (-bax)"});
    // No "--option=value" form.
    f.parse({"--theme=dark"});
    EXPECT_FALSE(f.present("--theme"));
    EXPECT_EQ(f.error_texts(), std::vector<std::string>{"Unknown option #0 (--theme=dark)"});
    // "--" and a prefix of two long options: ambiguous, and the value goes to the addresses.
    f.parse({"--t", "x"});
    EXPECT_FALSE(f.present("--tag"));
    EXPECT_EQ(f.arg("urls")->ValueAsStringArray(), std::vector<std::string>{"x"});
}

TEST(ArgumentParser, ArgumentFilesThatIncludeThemselvesAreSkipped) {
    const Sandbox home;
    const std::string a = home.path("a.args");
    const std::string b = home.write("b.args", "-b\n@" + a + "\n");
    home.write("a.args", "-a\n@" + b + "\nu\n");
    ArgsFixture f;
    declare_common(*f.parser);
    f.parse({"@" + a, "@" + a});
    EXPECT_TRUE(f.present("-a"));
    EXPECT_TRUE(f.present("-b"));
    EXPECT_EQ(f.arg("urls")->ValueAsStringArray(), (std::vector<std::string>{"u", "u"}))
        << "a file read again after the first reading ended is no loop";
    EXPECT_EQ(f.error_texts(),
              (std::vector<std::string>(2, "Argument file \"" + a + "\" includes itself and is skipped")))
        << testing::PrintToString(f.errors);
}

TEST(ArgumentParser, WithoutParametersOnlyStartValues) {
    ArgsFixture f;
    f.parser->AddArgument({"-q"}, aact_store_false, 0, avt_none, nullptr, "");
    f.parser->AddArgument({"-n"}, aact_count, 0, avt_none, nullptr, "");
    f.parser->AddArgument({"--need"}, aact_store, 1, avt_string, nullptr, "", {}, "", "", true);
    f.parse({});
    EXPECT_TRUE(f.arg("-q")->ValueAsBool());
    EXPECT_EQ(f.arg("-n")->arg_value().get_if<std::int32_t>() != nullptr, true);
    EXPECT_TRUE(f.errors.empty()) << "no required check without parameters";
    f.parse({"-n", "-nn"});
    EXPECT_EQ(f.arg("-n")->arg_value().as<std::int64_t>(), 3);
    EXPECT_EQ(f.error_texts(), std::vector<std::string>{"Required argument --need <string> is not present"});
}

TEST(ArgumentParser, RelatedFlagsMakeTheirArgumentPresent) {
    ArgsFixture f;
    f.parser->AddArgument({"-beta"}, aact_store, 1, avt_bool, nullptr, "");
    f.parser->AddArgument({"--deny_beta"}, aact_store_false, 0, avt_bool, nullptr, "")->set_related("-beta");
    f.parser->AddArgument({"--allow_beta"}, aact_store_true, 0, avt_bool, nullptr, "")->set_related("-beta");
    f.parser->AddArgument({"--other"}, aact_store_true, 0, avt_none, nullptr, "")->set_related("-nothing");
    f.parse({"--deny_beta"});
    ASSERT_TRUE(f.present("-beta"));
    EXPECT_FALSE(f.arg("-beta")->ValueAsBool());
    f.parse({"-beta", "false", "--allow_beta", "--other"});
    EXPECT_TRUE(f.arg("-beta")->ValueAsBool());
    EXPECT_TRUE(f.present("--other"));
    f.arg("-beta")->set_enabled(false);
    EXPECT_FALSE(f.present("-beta")) << "switched off once used";
    EXPECT_TRUE(f.arg("-beta")->ValueAsBool()) << "the value stays readable";
}

TEST(ArgumentParser, WithoutAGivenCommandLineTheProcessArgumentsAreParsed) {
    ArgsFixture f;
    f.parser->AddArgument("rest", aact_extend, nargs_any, avt_string, nullptr, "");
    const std::optional<std::string> raw = read_file("/proc/self/cmdline");
    ASSERT_TRUE(raw);
    std::vector<std::string> expected;
    std::int32_t index = 0;
    for (const std::string_view argument :
         split(std::string_view(*raw).substr(0, raw->size() - 1), std::string_view("\0", 1))) {
        if (index > 0) {
            expected.push_back(format_text("Unknown option #%d (%s)", index - 1, argument));
        }
        ++index;
    }
    ASSERT_FALSE(expected.empty()) << "the test runner passes the test's name";
    f.parser->ParseCommandLine();
    EXPECT_EQ(f.error_texts(), expected);
}

}  // namespace
}  // namespace zorv
