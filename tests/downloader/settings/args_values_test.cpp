#include <gtest/gtest.h>

#include <clocale>

#include "downloader/settings/args_parser.convert.hpp"
#include "downloader/settings/utils.tvalue.hpp"
#include "tests/downloader/settings/args_fixture.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using test::ArgsFixture;
using test::Sandbox;

struct ConversionCase {
    EArgumentValueType type;
    std::vector<std::string> choices;
    std::string text;
    std::string value;  ///< the value read as text, or the error after the option
};

TEST(ArgumentValues, ConversionByTypeAndChoices) {
    const Sandbox home;
    const std::string file = home.write("present.txt", "x");
    const std::vector<std::string> modes{"manual", "clipboard", "radar", "last"};
    const std::vector<std::string> counted{"5 five", "six", "10 ten", "eleven"};
    const std::vector<ConversionCase> cases{
        {avt_int, modes, "radar", "2"},
        {avt_int, modes, "0", "0"},
        // A number outside the choices is refused like a word outside them.
        {avt_int, modes, "7", "value \"7\" is not in the possible choices {manual,clipboard,radar,last}"},
        {avt_int, modes, "Radar", "value \"Radar\" is not in the possible choices {manual,clipboard,radar,last}"},
        {avt_int, counted, "six", "6"},
        {avt_int, counted, "eleven", "11"},
        {avt_int, counted, "6", "6"},
        {avt_int, counted, "9", "value \"9\" is not in the possible choices {5 five,six,10 ten,eleven}"},
        {avt_int, {}, "-42", "-42"},
        {avt_int, {}, "+7", "7"},
        {avt_int, {}, "0x10", "value \"0x10\" can't be converted to integer"},
        {avt_int, {}, " 5", "value \" 5\" can't be converted to integer"},
        {avt_int, {}, "9223372036854775808", "value \"9223372036854775808\" can't be converted to integer"},
        {avt_string, {"auto automatic", "never"}, "automatic", "automatic"},
        {avt_string,
         {"auto automatic", "never"},
         "Auto",
         "value \"Auto\" is not in the possible choices {auto automatic,never}"},
        {avt_float, {}, "1.5", "1.5"},
        {avt_float, {}, "1,5", "value \"1,5\" can't be converted to float"},
        {avt_float, {}, "inf", "value \"inf\" can't be converted to float"},
        {avt_float, {}, "nan", "value \"nan\" can't be converted to float"},
        {avt_float, {}, "1e999", "value \"1e999\" can't be converted to float"},
        {avt_float, {"0.5 half", "whole"}, "whole", "1.5"},
        {avt_bool, {}, "TRUE", "True"},
        {avt_bool, {}, "false", "False"},
        {avt_bool, {}, "0", "False"},
        {avt_bool, {}, "2", "True"},
        {avt_bool, {}, "yes", "value \"yes\" can't be converted to boolean"},
        {avt_bool, {"off", "on"}, "on", "True"},
        {avt_url, {}, "https://example.org/a?b=c", "https://example.org/a?b=c"},
        {avt_url, {}, "mailto:someone", "mailto:someone: value is not a URL. The address has no host"},
        {avt_url, {}, "file:///tmp/x", "file:///tmp/x: value is not a URL. The address has no host"},
        {avt_rofile, {}, file, file},
        {avt_rofile, {}, file + ".no", "file \"" + file + ".no\" not found or accessible"},
        {avt_rofolder, {}, home.home(), home.home()},
        {avt_rofolder, {}, file, "directory \"" + file + "\" not found or accessible"},
        {avt_rwfolder, {}, "/no/such/folder", "/no/such/folder"},
    };
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(c.text);
        ArgsFixture f;
        f.parser->AddArgument({"-x", "--xx"}, aact_store, 1, c.type, nullptr, "", c.choices);
        // After the terminator a text that begins with "-" is a value too.
        f.parse({"--xx", "--", c.text});
        if (f.errors.empty()) {
            EXPECT_TRUE(f.present("-x"));
            EXPECT_EQ(f.arg("-x")->ValueAsString(), c.value);
        } else {
            EXPECT_FALSE(f.present("-x"));
            // An address error names the text itself, the others the option.
            EXPECT_EQ(f.error_texts(), std::vector<std::string>{(c.type == avt_url ? "" : "--xx: ") + c.value});
        }
    }
    // The value types that each type produces.
    ArgsFixture f;
    f.parser->AddArgument({"-i"}, aact_store, 1, avt_int, nullptr, "");
    f.parser->AddArgument({"-f"}, aact_store, 1, avt_float, nullptr, "");
    f.parser->AddArgument({"-b"}, aact_store, 1, avt_bool, nullptr, "");
    f.parse({"-i", "5", "-f", "2", "-b", "1"});
    EXPECT_EQ(f.arg("-i")->arg_value().as<std::int64_t>(), 5);
    EXPECT_EQ(f.arg("-f")->arg_value().as<double>(), 2.0);
    EXPECT_TRUE(f.arg("-b")->arg_value().as<bool>());
}

TEST(ArgumentValues, NumbersIgnoreADecimalCommaLocale) {
    Sandbox home;
    const std::string locales = home.make_folder("locales");
    test::output_of({"localedef", "-i", "de_DE", "-f", "UTF-8", locales + "/de_DE.UTF-8"});
    home.set_variable("LOCPATH", locales);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    ArgsFixture f;
    f.parser->AddArgument({"--scale"}, aact_store, 1, avt_float, nullptr, "", {}, "", "", false, false, "");
    f.parser->AddArgument({"--speed"}, aact_store, 1, avt_float, nullptr, "", {"0.5 slow", "1.5 fast"});
    f.parse({"--scale", "2.25", "--speed", "fast"});
    EXPECT_EQ(f.arg("--scale")->ValueAsFloat(), 2.25);
    EXPECT_EQ(f.arg("--scale")->ValueAsString(), "2.25");
    EXPECT_EQ(f.arg("--speed")->ValueAsFloat(), 1.5);
    EXPECT_EQ(f.arg("--speed")->FormatChoices(true), "{slow,fast}");
    f.parse({"--scale", "2,25"});
    EXPECT_FALSE(f.present("--scale"));
    std::setlocale(LC_ALL, "C");
}

TEST(ArgumentValues, LimitsAndEmptyTexts) {
    ArgsFixture f;
    const IArgumentDescriptorRef max = f.parser->AddArgument({"--probe_max"}, aact_store, 1, avt_int, nullptr, "", {},
                                                             "", "", false, false, "{1..32}");
    max->set_value_limits({1, 32});
    const IArgumentDescriptorRef scale = f.parser->AddArgument({"--scale"}, aact_store, 1, avt_float, nullptr, "");
    scale->set_value_limits({0.5, 4.0});
    for (const std::string_view text : {"0", "33"}) {
        f.parse({"--probe_max", std::string(text)});
        EXPECT_FALSE(max->is_present()) << text;
        EXPECT_EQ(f.error_texts(), std::vector<std::string>{"--probe_max: value \"" + std::string(text) +
                                                            "\" is not in the possible choices {1..32}"});
    }
    f.parse({"--probe_max", "32", "--scale", "0"});
    EXPECT_EQ(max->ValueAsInt64(), 32);
    EXPECT_FALSE(scale->is_present());
    EXPECT_EQ(f.error_texts(),
              std::vector<std::string>{"--scale: value \"0\" is not in the possible choices {0.5..4}"});

    // An empty text is an accepted empty value, for every type; an option left without a value overrides nothing.
    ArgsFixture g;
    g.parser->AddArgument({"-o"}, aact_store, 1, avt_rofolder, nullptr, "");
    g.parser->AddArgument({"-n"}, aact_store, 1, avt_int, nullptr, "", {"a", "b"});
    g.parser->AddArgument({"--mime"}, aact_append, nargs_any, avt_string, nullptr, "");
    g.parse({"-o", "", "-n", ""});
    EXPECT_TRUE(g.errors.empty());
    EXPECT_FALSE(g.present("-o"));
    EXPECT_FALSE(g.present("-n"));
    g.parse({"-n", "b", "-o"});
    EXPECT_EQ(g.arg("-n")->ValueAsInt64(), 1);
    EXPECT_FALSE(g.present("-o"));
    g.parse({"--mime"});
    ASSERT_TRUE(g.present("--mime")) << "an emptied list is a value";
    EXPECT_TRUE(g.arg("--mime")->arg_value().as<std::vector<std::string>>().empty());
}

TEST(ArgumentValues, ListsAndCounts) {
    ArgsFixture f;
    f.parser->AddArgument({"--app"}, aact_append, 1, avt_string, nullptr, "");
    f.parser->AddArgument({"--ext"}, aact_extend, 1, avt_string, nullptr, "");
    f.parser->AddArgument({"--one"}, aact_store, 1, avt_string, nullptr, "");
    f.parser->AddArgument({"--mime"}, aact_append, nargs_any, avt_string, nullptr, "");
    f.parser->AddArgument({"--num"}, aact_extend, nargs_any, avt_int, nullptr, "");
    f.parser->AddArgument({"--k"}, aact_append_const, 0, avt_int, nullptr, "", {}, "7");
    f.parser->AddArgument("urls", aact_extend, nargs_any, avt_string, nullptr, "");
    f.parse({"--app", "a", "--app", "b", "--ext", "c", "--ext", "d", "--one", "e", "f"});
    // Each occurrence starts an append list again; an extend list that is full hands the value on.
    EXPECT_EQ(f.arg("--app")->ValueAsStringArray(), std::vector<std::string>{"b"});
    EXPECT_EQ(f.arg("--ext")->ValueAsStringArray(), std::vector<std::string>{"c"});
    EXPECT_EQ(f.arg("--one")->ValueAsString(), "e");
    EXPECT_EQ(f.arg("urls")->ValueAsStringArray(), (std::vector<std::string>{"d", "f"}));
    f.parse({"--mime", "x", "y", "--mime", "z", "--num", "1", "2", "--num", "3", "--k", "--k"});
    EXPECT_EQ(f.arg("--mime")->ValueAsStringArray(), std::vector<std::string>{"z"});
    EXPECT_EQ(f.arg("--num")->ValueAsInt64Array(), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(f.arg("--num")->ValueAsStringArray(), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(f.arg("--k")->ValueAsInt64Array(), (std::vector<std::int64_t>{7, 7}));
    EXPECT_FALSE(f.present("urls"));
    f.parse({"--num", "1", "x", "2"});
    EXPECT_FALSE(f.present("--num")) << "a refused item makes the list absent";
    EXPECT_EQ(f.error_texts(), std::vector<std::string>{"--num: value \"x\" can't be converted to integer"});

    // List append keeps one element type.
    TValue list = argument_empty_list(avt_int);
    EXPECT_TRUE(argument_list_append(list, TValue::from(std::int64_t{4}), avt_int));
    EXPECT_TRUE(argument_list_append(list, TValue(), avt_int));
    EXPECT_FALSE(argument_list_append(list, TValue::from(std::string("4")), avt_int));
    EXPECT_FALSE(argument_list_append(list, TValue::from(std::string("x")), avt_string));
    EXPECT_EQ(list.as<std::vector<std::int64_t>>(), std::vector<std::int64_t>{4});
    TValue flags;
    EXPECT_TRUE(argument_list_append(flags, TValue::from(std::string("True")), avt_bool));
    EXPECT_TRUE(argument_list_append(flags, TValue::from(false), avt_bool));

    ArgsFixture g;
    const IArgumentDescriptorRef bad =
        g.parser->AddArgument({"--k"}, aact_append_const, 0, avt_int, nullptr, "", {}, "7");
    g.parse({});
    std::static_pointer_cast<TArgumentDescriptor>(bad)->ValueSet(TValue::from(std::string("not a list")));
    const auto manager = std::static_pointer_cast<IArgumentManager>(bad);
    manager->ParseOption(0, "--k");
    EXPECT_EQ(g.error_texts(), std::vector<std::string>{"Impossible to add const_value to array of values"});
}

TEST(ArgumentValues, TypedReadsAndLinks) {
    ArgsFixture f;
    const auto arg = std::static_pointer_cast<TArgumentDescriptor>(
        f.parser->AddArgument({"-x"}, aact_store, 1, avt_string, nullptr, ""));
    arg->ValueSet(TValue::from(std::int64_t{-5}));
    EXPECT_EQ(arg->ValueAsString(), "-5");
    EXPECT_EQ(arg->ValueAsFloat(), -5.0);
    EXPECT_TRUE(arg->ValueAsBool());
    EXPECT_EQ(arg->ValueAsInt64Array(), std::vector<std::int64_t>{-5});
    arg->ValueSet(TValue::from(std::string("12")));
    EXPECT_EQ(arg->ValueAsInt64(), 12);
    arg->ValueSet(TValue::from(TArgBoolList{1, 0}));
    EXPECT_EQ(arg->ValueAsBoolArray(), (std::vector<bool>{true, false}));
    arg->ValueSet(TValue());
    EXPECT_EQ(arg->ValueAsString(), "");
    EXPECT_EQ(arg->ValueAsInt64(), 0);
    EXPECT_TRUE(arg->ValueAsStringArray().empty());

    const auto other = std::static_pointer_cast<IArgumentManager>(
        f.parser->AddArgument({"-y"}, aact_store_true, 0, avt_none, nullptr, ""));
    EXPECT_TRUE(arg->AddIncompatible(other));
    EXPECT_FALSE(other->AddIncompatible(arg)) << "the link stands on both sides";
    EXPECT_TRUE(other->RemoveIncompatible(arg));
    EXPECT_FALSE(arg->RemoveIncompatible(other));

    TArgDescriptorRec rec;
    rec.options = {"--target_folder", "-o", "--t"};
    EXPECT_EQ(rec.OptShortest(false), "-o");
    EXPECT_EQ(rec.OptShortest(true), "o");
    EXPECT_EQ(rec.OptLongoptions(true), (std::vector<std::string>{"target_folder", "t"}));
    EXPECT_TRUE(rec.IsAbbreviation("targ"));
    EXPECT_FALSE(rec.IsAbbreviation("Targ"));
    EXPECT_FALSE(rec.Addoption("-o"));
    EXPECT_TRUE(rec.Removeoption("--t"));
    std::int32_t length = 0;
    EXPECT_FALSE(rec.IsStartOf("ox", length)) << "a store option is never part of a group";
    rec.action = aact_count;
    EXPECT_TRUE(rec.IsStartOf("ox", length));
    EXPECT_EQ(length, 1);
}

}  // namespace
}  // namespace zorv
