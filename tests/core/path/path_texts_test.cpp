#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "core/base/strings.hpp"
#include "core/base/unicode.hpp"
#include "core/path/path.utils.file_names.hpp"
#include "core/path/path.utils.texts.hpp"
#include "core/platform/descriptor.hpp"
#include "core/platform/os_error.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using test::Sandbox;

struct Case {
    std::string_view input;
    std::string_view expected;
};

void expect_each(std::string_view label, const std::vector<Case>& cases,
                 const std::function<std::string(std::string_view)>& function) {
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(function(input), expected) << label << "(\"" << input << "\")";
    }
}

TEST(PathTexts, JoiningKeepsEmptyFoldersEmptyAndAbsoluteNamesWhole) {
    EXPECT_EQ(path_combine("/a", "b"), "/a/b");
    EXPECT_EQ(path_combine("/a/", "b"), "/a/b");
    EXPECT_EQ(path_combine("/a", "/b"), "/b");
    EXPECT_EQ(path_combine("a\\b", "C:\\c"), "a\\b/C:\\c");
    EXPECT_EQ(path_combine("", "b"), "b");
    EXPECT_EQ(path_combine("/a", ""), "/a");
    EXPECT_EQ(path_combine("/a", "x;y", false, true), "/a/x");
    EXPECT_EQ(path_combine("/a", ";x", false, true), "/a/;x");
    EXPECT_EQ(path_combine3("/a", "b", "c"), "/a/b/c");
    EXPECT_EQ(path_combine3("", "", "c"), "c");
    EXPECT_EQ(path_combine3("/a", "", ""), "/a/");

    const Sandbox home;
    home.write("there/file", "");
    home.make_folder("folder");
    EXPECT_EQ(path_combine(home.home(), "missing ; there/file", true, true), home.path("there/file"));
    EXPECT_EQ(path_combine(home.home(), "folder", true), home.path("folder"));
    EXPECT_EQ(path_combine(home.home(), "missing;gone", true, true), "");
    EXPECT_EQ(path_combine3(home.home(), "none;there", "file", true, true), home.path("there/file"));
    EXPECT_EQ(path_combine3(home.home(), "", "folder", true), "") << "a folder is no file";

    expect_each("include_trailing_delimiter", {{"", ""}, {"a", "a/"}, {"a/", "a/"}, {"/", "/"}},
                [](auto path) { return include_trailing_delimiter(path); });
    expect_each("exclude_trailing_delimiter", {{"", ""}, {"a//", "a"}, {"/", "/"}, {"///", "/"}, {"a\\", "a\\"}},
                [](auto path) { return exclude_trailing_delimiter(path); });
}

TEST(PathTexts, SplittingKeepsTheRoot) {
    expect_each(
        "extract_dir",
        {{"file.txt", ""}, {"/x", "/"}, {"/a/b", "/a"}, {"a//b", "a"}, {"C:\\x", ""}, {"a/b/", "a/b"}, {"//x", "/"}},
        [](auto path) { return extract_dir(path); });
    expect_each("extract_dir with the delimiter", {{"file.txt", ""}, {"/x", "/"}, {"/a/b", "/a/"}},
                [](auto path) { return extract_dir(path, true); });
    EXPECT_EQ(split_path("/a/b.c", true).dir, "/a/");
    EXPECT_EQ(split_path("/a/b.c").name, "b.c");
    EXPECT_EQ(split_path("b").dir, "");
    EXPECT_EQ(extract_filename("/a/b\\c"), "b\\c");
    EXPECT_EQ(path_root("relative"), "/");

    expect_each("extract_ext", {{"a.tar.gz", ".gz"}, {"dir.d/file", ""}, {".profile", ".profile"}, {"a.", "."}},
                [](auto path) { return extract_ext(path); });
    EXPECT_EQ(extract_ext("a.tar.gz", ExtensionDot::with_dot, ExtensionStart::first_dot), ".tar.gz");
    EXPECT_EQ(extract_ext("a.tar.gz", ExtensionDot::without_dot), "gz");
    expect_each("extract_name_no_ext", {{"/d.x/a.tar.gz", "a.tar"}, {"name", "name"}, {".profile", ""}},
                [](auto path) { return extract_name_no_ext(path); });
    EXPECT_EQ(extract_name_no_ext("a.tar.gz", ExtensionStart::first_dot), "a");
    EXPECT_EQ(change_ext("a.txt", ".log"), "a.log");
    EXPECT_EQ(change_ext("d.d/a", ".log"), "d.d/a.log");
    EXPECT_EQ(change_file_name("/d/a.mp4", "b"), "/d/b.mp4");
    EXPECT_EQ(change_file_name("a.mp4", "b"), "b.mp4");
    EXPECT_EQ(insert_before_ext("/d/v.mp4", ".f137"), "/d/v.f137.mp4");
    EXPECT_EQ(insert_before_ext("", "x"), "x");
    EXPECT_EQ(insert_before_ext("v", ""), "v");
}

TEST(PathTexts, ComponentsFoldDotsAndKeepTheirKind) {
    std::vector<std::string> components;
    EXPECT_EQ(split_path_components("/a/./b//../c/", components), EPathKind::pk_rooted);
    EXPECT_EQ(components, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(join_path_components(components, EPathKind::pk_rooted), "/a/c");
    split_path_components("../../x", components);
    EXPECT_EQ(components, (std::vector<std::string>{"x"})) << "earlier components are removed";
    split_path_components("/../..", components, ComponentList::clear_first);
    EXPECT_TRUE(components.empty());
    EXPECT_EQ(join_path_components(components, EPathKind::pk_rooted), "/");
    split_path_components("../a/../..", components, ComponentList::clear_first);
    EXPECT_EQ(join_path_components(components, EPathKind::pk_relative), "../..");
}

TEST(PathTexts, NormalizingFoldsWithoutClimbingOverTheRoot) {
    expect_each("normalize_path",
                {{"/a//b/./c/../d", "/a/b/d"},
                 {"a/../../b", "../b"},
                 {"../../a", "../../a"},
                 {"/../x", "/x"},
                 {"a/.", "a"},
                 {"a/..", ""},
                 {"a/b/..", "a"},
                 {"a/b/../", "a/"},
                 {"a//b", "a/b"},
                 {"/", "/"},
                 {"", ""},
                 {"./a", "a"},
                 {"a\\..\\b", "a\\..\\b"},
                 {"/..", "/"},
                 {"..", ".."},
                 {"a/...", "a/..."},
                 {"..a/b", "..a/b"}},
                [](auto path) { return normalize_path(path); });
    EXPECT_EQ(expand_full_path("x/../y"), current_folder() + "/y");
    EXPECT_EQ(expand_full_path("/p/./q/"), "/p/q/");
    std::string path = "/a";
    EXPECT_FALSE(to_unc_name(path));
    EXPECT_EQ(device_path_to_drive_path("/dev/sda1"), "/dev/sda1");
}

TEST(PathTexts, RelativePathsCountTheRootAsShared) {
    EXPECT_EQ(extract_relative_path("/a/b", "/a/c/d.txt"), "../c/d.txt");
    EXPECT_EQ(extract_relative_path("/a", "/a/c"), "./c");
    EXPECT_EQ(extract_relative_path("/a", "/b"), "../b");
    EXPECT_EQ(extract_relative_path("/a/b", "/a/b/"), "");
    EXPECT_EQ(extract_relative_path("/a", "b"), "b");
    EXPECT_EQ(extract_relative_path("/A", "/a"), "../a") << "names compare case-sensitively";
    EXPECT_EQ(extract_relative_path("x", current_folder() + "/y"), "../y");
}

// Random paths over few names, so that dots, repeats and climbs are frequent.
std::vector<std::string> generated_paths(std::mt19937& random, int count) {
    const std::vector<std::string> names = {"a", "b", ".", "..", "", "c d", "é", "x.y", "...", "\\"};
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        std::string path = random() % 2 == 0 ? "/" : "";
        const int length = 1 + static_cast<int>(random() % 6);
        for (int n = 0; n < length; ++n) {
            path += names[random() % names.size()];
            if (n + 1 < length || random() % 3 == 0) {
                path += random() % 4 == 0 ? "//" : "/";
            }
        }
        paths.push_back(path);
    }
    return paths;
}

TEST(PathTexts, NormalizingAndRelativePathsAgreeWithPython) {
    std::mt19937 random(20240611);
    const std::vector<std::string> paths = generated_paths(random, 400);
    std::vector<std::string> absolute;
    absolute.reserve(paths.size());
    for (const std::string& path : paths) {
        absolute.push_back(path.starts_with('/') ? path : "/" + path);
    }
    const std::string script = R"(
import posixpath, sys
paths = sys.stdin.read().split("\n")
half = len(paths) // 2
for p in paths[:half]:
    print(posixpath.normpath(p))
for base, target in zip(paths[half::2], paths[half + 1::2]):
    print(posixpath.relpath(target, base))
)";
    std::vector<std::string> input = paths;
    for (std::size_t i = 0; i + 1 < absolute.size(); i += 2) {
        input.push_back(absolute[i]);
        input.push_back(absolute[i + 1]);
    }
    // The second half holds the pairs; the first half is as long as the second.
    input.resize(paths.size() * 2);
    const std::string output = test::python_output(script, {}, join(input, "\n"));
    const std::vector<std::string_view> lines = split_lines(output);
    ASSERT_EQ(lines.size(), paths.size() + paths.size() / 2);

    for (std::size_t i = 0; i < paths.size(); ++i) {
        std::string ours = normalize_path(paths[i]);
        if (ours.size() > 1 && ours.ends_with('/')) {
            ours.pop_back();
        }
        std::string python(lines[i]);
        if (python.starts_with("//") && !python.starts_with("///")) {
            python.erase(0, 1);
        }
        EXPECT_EQ(ours.empty() ? "." : ours, python) << "normalize_path(\"" << paths[i] << "\")";
    }
    for (std::size_t pair = 0; pair < paths.size() / 2; ++pair) {
        const std::string& base = input[paths.size() + 2 * pair];
        const std::string& target = input[paths.size() + 2 * pair + 1];
        std::string ours = extract_relative_path(base, target);
        if (ours.starts_with("./")) {
            ours.erase(0, 2);
        }
        EXPECT_EQ(ours.empty() ? "." : ours, lines[paths.size() + pair])
            << "extract_relative_path(\"" << base << "\", \"" << target << "\")";
    }
}

TEST(PathTexts, SearchesRunOnlyExecutablesAndNeverTheCurrentFolderByChance) {
    Sandbox home;
    const std::string tools = home.make_folder("tools");
    home.write_executable("work/ffmpeg", "#!/bin/sh\n");
    home.write_executable("tools/ffmpeg", "#!/bin/sh\n");
    home.write("tools/data", "");
    home.write("other/data", "");
    home.set_variable("PATH", "work:" + tools + ":/usr/bin");
    ASSERT_EQ(::chdir(home.path("work").c_str()), 0);

    EXPECT_EQ(find_on_search_path("ffmpeg"), home.path("tools/ffmpeg"));
    EXPECT_EQ(find_on_search_path("./ffmpeg"), home.path("work/ffmpeg")) << "a folder of its own is searched first";
    EXPECT_EQ(find_on_search_path(home.path("nowhere/sh")), "/usr/bin/sh");
    EXPECT_EQ(find_on_search_path("data"), "") << "not executable";
    EXPECT_EQ(find_on_search_path(""), "");

    const std::vector<std::string> folders = {"../other"};
    EXPECT_EQ(find_on_folders("data", folders), home.path("other/data"));
    EXPECT_EQ(find_on_folders("ffmpeg", folders), home.path("tools/ffmpeg"));
    EXPECT_EQ(find_on_folders("missing", folders), "");
    ASSERT_EQ(::chdir("/"), 0);
}

TEST(PathTexts, HandlesTellTheirFileButNotTheirPipe) {
    const Sandbox home;
    const std::string file = home.write("open file", "x");
    const Descriptor open = Descriptor::open(file, O_RDONLY);
    EXPECT_EQ(path_from_handle(open.get()), file);
    const auto pipe = make_pipe();
    ASSERT_TRUE(pipe);
    EXPECT_EQ(path_from_handle(pipe->read_end.get()), "");
    EXPECT_TRUE(handle_object_name(pipe->read_end.get()).starts_with("pipe:"));
    EXPECT_EQ(path_from_handle(-1), "");
}

TEST(FileNames, ForbiddenCharactersAreFoundAndGetLookAlikes) {
    EXPECT_EQ(find_invalid_file_name_char("a.b"), 1U);
    EXPECT_EQ(find_invalid_file_name_char("abc"), std::nullopt);
    EXPECT_EQ(find_invalid_file_name_char("é\x1f"), 2U);
    EXPECT_EQ(find_invalid_file_name_char("&"), 0U);
    EXPECT_EQ(file_name_safe_char(U':'), U'\uFF1A');
    EXPECT_EQ(file_name_safe_char(U':', false), U'\uFE55');
    EXPECT_EQ(file_name_safe_char(U'/', false), U'\uFF0F');
    EXPECT_EQ(file_name_safe_char(U'\n'), U' ');
    EXPECT_EQ(file_name_safe_char(U'\0'), U'\0');
    EXPECT_EQ(file_name_safe_char(U'é'), U'é');
    for (const char c : std::string_view("*.\"\\/[]:;|,?><&")) {
        EXPECT_EQ(file_name_safe_char(static_cast<char32_t>(c)), static_cast<char32_t>(c) + 0xFEE0) << c;
    }
}

TEST(FileNames, TitlesBecomeNamesThatStayInsideTheFolder) {
    const Sandbox home;
    const std::string folder = home.make_folder("target");
    std::string cjk;
    for (int i = 0; i < 300; ++i) {
        cjk += "\u6F22";
    }
    for (const std::string_view title :
         {std::string_view(cjk), std::string_view("Tom & Jerry"), std::string_view("../x&#0;"),
          std::string_view("a/b\\c:d\n&amp;"), std::string_view("&#x1F600; %HOME% ~"), std::string_view("..")}) {
        const std::string name = text_to_file_name(title);
        std::string path = folder;
        path.append("/").append(name).append(".f137.webm.part");
        const Descriptor file = Descriptor::open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
        EXPECT_TRUE(file) << title << ": " << os_error_message(last_os_error());
        EXPECT_EQ(std::filesystem::canonical(path).parent_path(), folder) << title;
        EXPECT_LE(name.size(), 200U);
        EXPECT_TRUE(is_valid_utf8(name));
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 6);
    EXPECT_EQ(text_to_file_name("Tom & Jerry"), "Tom \uFF06 Jerry");
    EXPECT_EQ(text_to_file_name("../x&#0;"), "\uFF0E\uFF0E\uFF0Fx ");
    EXPECT_EQ(text_to_file_name("a:b"), "a\uFF1Ab");
    EXPECT_EQ(text_to_file_name("a:b", 1), "a");
    EXPECT_EQ(text_to_file_name("caf&eacute;&#x1F600;\\u00e9"), "caf\u00E9\U0001F600\u00E9");
    EXPECT_EQ(text_to_file_name(std::string_view("a\0b", 3)), "a b");
    EXPECT_EQ(text_to_file_name("line\r\nbreak"), "line break");
    EXPECT_EQ(text_to_file_name(cjk).size(), 198U) << "cut at a character boundary";
    EXPECT_EQ(text_to_file_name(cjk, 10).size(), 30U);
}

TEST(FileNames, NumberingLooksAtTheNameAndEveryKindOfEntry) {
    const Sandbox home;
    home.write("v.mp4", "");
    home.make_folder("v(1).mp4");
    ASSERT_EQ(::symlink("nowhere", home.path("v(2).mp4").c_str()), 0);
    EXPECT_EQ(unique_numbered_name(home.path("v.mp4")), home.path("v(3).mp4"));
    EXPECT_EQ(unique_numbered_name(home.path("v(1).mp4")), home.path("v(3).mp4"));
    EXPECT_EQ(unique_numbered_name("/x(1).d/f.txt", true), "/x(1).d/f(1).txt");
    EXPECT_EQ(unique_numbered_name("a(3).mp4", true), "a(4).mp4");
    EXPECT_EQ(unique_numbered_name("a(3).tar.gz", true), "a(4).tar.gz");
    EXPECT_EQ(unique_numbered_name("a(3)", true), "a(3)(1)");
    EXPECT_THROW((void)unique_numbered_name("a(99999999999999999999).mp4", true), EConvertError);
}

}  // namespace
}  // namespace zorv
