#include <gtest/gtest.h>

#include "core/base/strings.hpp"
#include "core/base/version.hpp"
#include "core/platform/spawn.hpp"
#include "tests/downloader/settings/args_fixture.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using test::ArgsFixture;
using test::Sandbox;

ProgramResult run_demo(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), test::build_dir + "/tests/bin/args_demo");
    return run_program({.arguments = arguments});
}

// Written from the rules of the help text: sections after an empty line, columns as wide as the widest entry plus 2.
const std::string demo_help =
    "usage: args_demo [-h] [-v] [-a] [-c] [-o <rw folder>] [--theme {light,dark}] "
    "[-dm {manual,clipboard,radar,last}] [--scale {0.5..4.0}] [-st [<string> ...]] [-p <int> P] "
    "--need <url> [...] [<string> ...]\n"
    "\n"
    "from file prefix(es): @\n"
    "  Arguments read from a file must be one per line by default\r\n"
    "  and are treated as if they were in the same place as\r\n"
    "  the original file referencing argument on the command line.\n"
    "\n"
    "positional arguments:\n"
    "  [<string> ...]  Url(s) to be added to the download list\n"
    "\n"
    "options:\n"
    "  -h, --help                                          show this help message and exit\n"
    "  -v, --version                                       show version number and exit\n"
    "  -a, --all                                           take everything\n"
    "  -c, --count                                         more detail\n"
    "  -o, --target_folder <rw folder>                     set the target folder for the downloaded files\n"
    "  --theme {light,dark}                                select user interface theme\n"
    "  -dm, --download_mode {manual,clipboard,radar,last}  set download mode\n"
    "  --scale {0.5..4.0}                                  scale of the user interface\n"
    "  -st, --subtitle [<string> ...]                      subtitle languages\n"
    "  -p, --pair <int> P                                  \n"
    "  --need <url> [...]                                  addresses";

TEST(ArgumentHelp, HelpAndVersionEndTheProgramWithTheirExactBytes) {
    // The sandbox leaves no display; the output is a pipe.
    const ProgramResult help = run_demo({"x", "-h", "--bogus"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.output, demo_help);
    EXPECT_EQ(help.error_output, "") << "nothing after -h is read";
    EXPECT_EQ(run_demo({"--help"}).output, demo_help);
    EXPECT_EQ(run_demo({"--he"}).output, demo_help) << "an abbreviation works too";

    const ProgramResult version = run_demo({"-v"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.output, std::string(product_version));
    EXPECT_EQ(run_demo({"-av"}).output, std::string(product_version)) << "in a group as well";
}

TEST(ArgumentHelp, AProgramWithTheParserLoadsNoToolkit) {
    const std::string libraries = test::output_of({"ldd", test::build_dir + "/tests/bin/args_demo"});
    EXPECT_TRUE(contains(libraries, "libc.so")) << libraries;
    EXPECT_FALSE(contains_nocase(libraries, "libqt")) << libraries;
}

TEST(ArgumentHelp, TheProgramGoesOnAfterParseErrors) {
    const Sandbox home;
    const std::string file = home.write("more.args", "--theme\ndark\n");
    const ProgramResult result =
        run_demo({"--bogus", "-o", "/abs/path", "@" + file, "/second", "-dm", "radar", "--need", "ftp:nohost"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, "-o=/abs/path\n--theme=dark\n-dm=2\nurls=/second\n");
    EXPECT_EQ(result.error_output,
              "args_demo: Unknown option #0 (--bogus)\n"
              "args_demo: ftp:nohost: value is not a URL. The address has no host\n"
              "args_demo: Required argument --need <url> [...] is not present\n");
}

TEST(ArgumentHelp, MetavarsByCountOfValues) {
    TArgDescriptorRec rec;
    rec.options = {"-n", "--number"};
    rec.value_type = avt_int;
    const std::vector<std::pair<std::int32_t, std::string>> counts{
        {0, ""},
        {1, "<int>"},
        {2, "<int> N"},
        {5, "<int> N N N N"},
        {6, "<int> (x 6)"},
        {nargs_optional, "[<int>]"},
        {nargs_any, "[<int> ...]"},
        {nargs_one_or_more, "<int> [...]"},
    };
    for (const auto& [nargs, text] : counts) {
        rec.nargs = nargs;
        EXPECT_EQ(rec.FormatMetavar(false, true, true), text) << nargs;
    }
    rec.nargs = 2;
    rec.choices = {"0 copy", "1 mp4", "auto automatic", "7"};
    EXPECT_EQ(rec.FormatMetavar(false, true, true), "{copy,mp4,auto,7} {.}");
    EXPECT_EQ(rec.FormatChoices(false), "{0|copy,1|mp4,auto|automatic,7}");
    EXPECT_EQ(rec.FormatOptions(), "-n, --number {copy,mp4,auto,7} {.}");
    rec.metavar = "{1..32}";
    EXPECT_EQ(rec.FormatMetavar(false, true, true), "{1..32}");
    EXPECT_EQ(rec.FormatShortestOption(), "[-n {1..32}]");
    rec.is_required = true;
    EXPECT_EQ(rec.FormatShortestOption(), "-n {1..32}");

    TArgDescriptorRec positional;
    positional.name = "size";
    positional.value_type = avt_none;
    positional.nargs = 3;
    EXPECT_EQ(positional.FormatMetavar(false, true, true), "SIZE SIZE SIZE");
    positional.value_type = avt_int;
    EXPECT_EQ(positional.FormatMetavar(false, true, true), "<int> SIZE SIZE");
}

TEST(ArgumentHelp, HelpOfShortEntriesAndWithoutTheBuiltInOptions) {
    ArgsFixture f;
    f.parser->AddArgument({"-q"}, aact_store_true, 0, avt_none, nullptr, "quiet");
    f.parser->set_add_help(false);
    f.parser->set_add_help(false);
    f.parser->set_add_version(false);
    // The columns begin at indent + 10 with short texts.
    EXPECT_EQ(f.parser->FormatHelp(4),
              "usage: settings_test [-q]\n"
              "\n"
              "from file prefix(es): @\n"
              "  Arguments read from a file must be one per line by default\r\n"
              "  and are treated as if they were in the same place as\r\n"
              "  the original file referencing argument on the command line.\n"
              "\n"
              "options:\n"
              "    -q        quiet");
    f.parser->set_add_help(true);
    EXPECT_EQ(f.parser->FormatUsage(), "settings_test [-q] [-h]") << "declared again at the end";
    try {
        f.parse({"-q", "-h"});
        FAIL() << "the help did not end the parse";
    } catch (const test::ShownAndExited& shown) {
        EXPECT_EQ(shown.text, f.parser->FormatHelp(2));
    }
}

}  // namespace
}  // namespace zorv
