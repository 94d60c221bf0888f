#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "core/base/exception.hpp"
#include "downloader/settings/appsettings.gui_adapter.hpp"
#include "downloader/settings/appsettings.setting.hpp"
#include "downloader/settings/appsettings.values.hpp"
#include "downloader/settings/utils.tvalue.hpp"
#include "downloader/settings/zorv_settings.declaration.hpp"
#include "tests/downloader/settings/args_fixture.hpp"
#include "tests/downloader/settings/setting_fixture.hpp"

namespace zorv {
namespace {

ZORV_ENUM(EQuality, std::uint8_t, "setting_test", low, middle, high);

using test::CountingStore;
using test::raised;

template <class T>
std::shared_ptr<TappSetting> make_setting(const std::shared_ptr<CountingStore>& store, std::string_view name,
                                          const T& def) {
    auto setting = TappSetting::Create(store, name, &type_info_of<T>());
    (void)setting->setting_preset()->preset_default(TValue::from(def), "");
    return setting;
}

TEST(SettingValues, TypedReads) {
    auto store = std::make_shared<CountingStore>();
    auto text = make_setting(store, "t", std::string(" FALSE "));
    EXPECT_FALSE(text->current_value()->as_boolean());
    EXPECT_TRUE(text->current_value()->is_default());
    EXPECT_EQ(store->changes, 0);
    struct BoolCase {
        std::string text;
        bool truth;
    };
    for (const BoolCase& each : std::vector<BoolCase>{{"", false}, {"0", false}, {"no", true}, {"1", true}}) {
        ASSERT_TRUE(text->commit(TValue::from(each.text)));
        EXPECT_EQ(text->current_value()->as_boolean(), each.truth) << each.text;
    }
    ASSERT_TRUE(text->commit(TValue::from(std::string("-5"))));
    EXPECT_EQ(text->current_value()->as_integer(), -5);
    ASSERT_TRUE(text->commit(TValue::from(std::string("12a"))));
    EXPECT_EQ(raised([&] { return text->current_value()->as_integer(); }), "Value cannot be transformed as an integer");

    auto list = make_setting(store, "l", std::vector<std::string>{"a", "b"});
    const IAppSettingValueReadOnlyRef snapshot = list->current_value();
    EXPECT_EQ(snapshot->as_string(), "a b");
    EXPECT_EQ(snapshot->array_length(), 2);
    ASSERT_NE(snapshot->string_list(), nullptr);
    EXPECT_EQ(&snapshot->string_list()->front(), &list->current_value()->string_list()->front());
    IAppSettingValueFinderRef finder;
    ASSERT_TRUE(snapshot->have_finder(finder));
    TValue found;
    EXPECT_TRUE(finder->find_value("b", found));
    EXPECT_EQ(found.as<std::string>(), "b");
    EXPECT_FALSE(finder->have_value("c"));

    auto empty = TAppSettingValueReadOnly::Create(nullptr, TValue());
    EXPECT_EQ(empty->as_string(), "(empty)");
    EXPECT_TRUE(empty->as_string_array().empty());
    EXPECT_EQ(empty->as_integer(), 0);
    EXPECT_EQ(empty->array_length(), -1);
    EXPECT_FALSE(empty->have_finder(finder));

    auto flags = make_setting(store, "f", std::vector<std::uint32_t>{1, 4});
    EXPECT_EQ(flags->current_value()->as_bitmask(), 5U);
}

TEST(SettingValues, FinderKeysElementsByTheirInvariantText) {
    auto store = std::make_shared<CountingStore>();
    auto texts = make_setting(store, "texts", std::vector<std::string>{"a", "b", "a"});
    IAppSettingValueFinderRef finder;
    ASSERT_TRUE(texts->current_value()->have_finder(finder));
    EXPECT_TRUE(finder->have_value("a"));
    EXPECT_TRUE(finder->have_value("b"));
    TValue found = TValue::from(std::string("untouched"));
    EXPECT_FALSE(finder->find_value("c", found));
    EXPECT_EQ(found.as<std::string>(), "untouched");
    ASSERT_TRUE(finder->find_value("a", found));
    EXPECT_EQ(found.as<std::string>(), "a");

    auto numbers = make_setting(store, "numbers", std::vector<double>{1.5, -2.25});
    ASSERT_TRUE(numbers->current_value()->have_finder(finder));
    ASSERT_TRUE(finder->find_value("1.5", found));
    EXPECT_EQ(found.as<double>(), 1.5);
    EXPECT_FALSE(finder->have_value("1,5"));
    EXPECT_TRUE(finder->have_value("-2.25"));
}

TEST(SettingValues, EnumeratorYieldsTheElementsOfAnArrayOnly) {
    struct Case {
        TValue value;
        std::vector<std::string> elements;
    };
    for (const Case& each : std::vector<Case>{{TValue::from(std::vector<std::string>{}), {}},
                                              {TValue::from(std::string("single")), {}},
                                              {TValue(), {}},
                                              {TValue::from(std::vector<std::string>{"x", "y", "z"}), {"x", "y", "z"}},
                                              {TValue::from(std::array<std::int32_t, 2>{7, 8}), {"7", "8"}}}) {
        TValueEnumerator elements(each.value);
        std::vector<std::string> seen;
        while (elements.MoveNext()) {
            seen.push_back(tvalue_as_text(elements.Current()));
        }
        EXPECT_EQ(seen, each.elements) << tvalue_to_text(each.value);
        EXPECT_FALSE(elements.MoveNext());
    }
}

// The smallest array over the registry: a list of texts.
class TextArray final : public TGenericArray {
public:
    bool get_item(std::int32_t index, TValue& item) const override {
        if (index < 0 || static_cast<std::size_t>(index) >= items.size()) {
            return false;
        }
        item = TValue::from(items[static_cast<std::size_t>(index)]);
        return true;
    }
    bool set_item(std::int32_t index, const TValue& item) override {
        if (index < 0 || static_cast<std::size_t>(index) >= items.size() || item.get_if<std::string>() == nullptr) {
            return false;
        }
        items[static_cast<std::size_t>(index)] = item.as<std::string>();
        return true;
    }
    std::vector<std::string> items{"a", "b"};
};

TEST(SettingValues, GenericArrayNamesElementTypesAndRefusesByDefault) {
    const TTypeInfo& texts = type_info_of<std::vector<std::string>>();
    const TTypeInfo& credentials = type_info_of<std::vector<TCredential>>();
    const TTypeInfo& triple = type_info_of<std::array<double, 3>>();
    const TTypeInfo& text = type_info_of<std::string>();
    EXPECT_EQ(TGenericArray::GetDynArrayElType(texts), &type_info_of<std::string>());
    EXPECT_EQ(TGenericArray::GetDynArrayElType(credentials), find_type("ydl_interfaces.TCredential"));
    EXPECT_EQ(TGenericArray::GetDynArrayElType(triple), nullptr);
    EXPECT_EQ(TGenericArray::GetDynArrayElType(text), nullptr);
    EXPECT_EQ(TGenericArray::GetArrayElementType(texts), &type_info_of<std::string>());
    EXPECT_EQ(TGenericArray::GetArrayElementType(triple), &type_info_of<double>());
    EXPECT_EQ(TGenericArray::GetArrayElementType(text), std::nullopt);
    EXPECT_EQ(TGenericArray::GetArrayElementType(type_info_of<EQuality>()), std::nullopt);
    // Types that record no element: a dynamic array still answers, with none; a static one does not.
    const TTypeInfo bare_dynamic{.kind = TTypeKind::tkDynArray, .qualified_name = "test.TBare"};
    const TTypeInfo bare_static{.kind = TTypeKind::tkArray, .qualified_name = "test.TBare2", .static_length = 2};
    EXPECT_EQ(TGenericArray::GetArrayElementType(bare_dynamic), std::optional<const TTypeInfo*>(nullptr));
    EXPECT_EQ(TGenericArray::GetArrayElementType(bare_static), std::nullopt);

    TextArray array;
    EXPECT_FALSE(array.FromValue(TValue::from(std::vector<std::string>{"c"})));
    EXPECT_EQ(array.items, (std::vector<std::string>{"a", "b"}));
    const TValue value = array.ToValue();
    ASSERT_NE(value.get_if<bool>(), nullptr);
    EXPECT_FALSE(value.as<bool>());
    EXPECT_FALSE(array.IsType(texts));
    EXPECT_TRUE(array.set_item(1, TValue::from(std::string("z"))));
    TValue item;
    ASSERT_TRUE(array.get_item(1, item));
    EXPECT_EQ(item.as<std::string>(), "z");
    EXPECT_EQ(write_json(array.ToJson()), "{}");
}

TEST(SettingValues, LanguageCodesValidateByTheLanguageBeforeTheirChannel) {
    auto store = std::make_shared<CountingStore>();
    auto language = make_setting(store, "language", std::string("user"));
    language->set_setting_validation(EAppSettingDataValidation::datavalid_language_code);
    for (const auto& [text, valid] : std::vector<std::pair<std::string, bool>>{{"fr-FR|local", true},
                                                                               {"de-DE|public", true},
                                                                               {"fr-FR", true},
                                                                               {"French", true},
                                                                               {"zz-ZZ|local", false},
                                                                               {"|local", false},
                                                                               {"Klingon", false}}) {
        (void)language->edit_value()->set_tvalue(TValue::from(text), true);
        EXPECT_EQ(language->validate_edit(), valid) << text;
    }
}

TEST(SettingValues, EditingArraysAndTexts) {
    auto store = std::make_shared<CountingStore>();
    auto list = make_setting(store, "l", std::vector<std::string>{"a", "b", "c"});
    (void)list->current_value();
    const IAppSettingValueReadWriteRef edit = list->edit_value();
    EXPECT_EQ(edit->array_delete_values(std::vector<std::int32_t>{2, 2, 0}, false), 2);
    EXPECT_EQ(edit->as_string_array(), std::vector<std::string>{"b"});
    EXPECT_EQ(edit->array_insert_value(TValue::from(std::string("x")), -5), EAppSettingValueSetResult::valueset_ok);
    EXPECT_EQ(edit->array_insert_value(TValue::from(std::string("z")), 99), EAppSettingValueSetResult::valueset_ok);
    EXPECT_EQ(edit->as_string_array(), (std::vector<std::string>{"x", "b", "z"}));
    // Past the end of the initial list, which is shorter than the edit.
    EXPECT_EQ(edit->array_insert_value(TValue::from(std::string()), 99), EAppSettingValueSetResult::valueset_ok);
    EXPECT_EQ(edit->array_set_value(3, TValue::from(std::string("w"))), EAppSettingValueSetResult::valueset_ok);
    EXPECT_TRUE(edit->array_delete_value(3));
    EXPECT_EQ(edit->array_insert_value(TValue::from(1), 0), EAppSettingValueSetResult::valueset_badtype);
    EXPECT_EQ(edit->set_string("one  two", true), EAppSettingValueSetResult::valueset_ok);
    EXPECT_EQ(edit->as_string_array(), (std::vector<std::string>{"one", "", "two"}));
    EXPECT_EQ(edit->set_tvalue(TValue::from(std::string("x")), true), EAppSettingValueSetResult::valueset_badindex);
    EXPECT_EQ(edit->set_choices({}, true), EAppSettingValueSetResult::valueset_reject);
    EXPECT_TRUE(edit->is_changed());
    EXPECT_EQ(list->current_value()->as_string_array(), (std::vector<std::string>{"a", "b", "c"}));

    // A tracking handler's refusal keeps an inserted element out, but not a replaced one.
    list->set_on_array_value_tracking(
        [](const IAppSettingRef&, const IAppSettingGuiAdapterRef&, std::int32_t, const TValue&, TValue&,
           EAppSettingValueSetResult& value_accept,
           EAppSettingAcceptState&) { value_accept = EAppSettingValueSetResult::valueset_reject; });
    EXPECT_EQ(edit->array_insert_value(TValue::from(std::string("no")), 0), EAppSettingValueSetResult::valueset_reject);
    EXPECT_EQ(edit->array_set_value(0, TValue::from(std::string("yes"))), EAppSettingValueSetResult::valueset_reject);
    EXPECT_EQ(edit->as_string_array(), (std::vector<std::string>{"yes", "", "two"}));

    list->set_on_value_tracking([](const IAppSettingRef&, const IAppSettingGuiAdapterRef&,
                                   const IAppSettingValueReadOnlyRef&, const IAppSettingValueReadWriteRef&,
                                   EAppSettingAcceptState&) { throw EAbort("refused"); });
    EXPECT_EQ(edit->set_string("other", true), EAppSettingValueSetResult::valueset_reject);
    EXPECT_EQ(edit->as_string_array(), (std::vector<std::string>{"yes", "", "two"}));
}

TEST(Setting, TrackingGoesOnFromTheEditorsVerdictAndTheFirstCheckFromAFreshOne) {
    using enum EAppSettingAcceptState;
    auto store = std::make_shared<CountingStore>();
    auto count = make_setting(store, "count", std::int32_t{4});
    EXPECT_TRUE(count->prevalidate_edit());
    const IAppSettingGuiAdapterRef gui = new_gui_adapter(count);
    count->set_gui_adapter(gui);
    std::vector<EAppSettingAcceptState> starts;
    count->set_on_value_tracking([&](const IAppSettingRef&, const IAppSettingGuiAdapterRef&,
                                     const IAppSettingValueReadOnlyRef&, const IAppSettingValueReadWriteRef& edit,
                                     EAppSettingAcceptState& accept) {
        starts.push_back(accept);
        if (edit != nullptr && edit->as_integer() == 13) {
            accept = acceptstate_error;
        }
    });
    IAppSettingValueReadWriteRef edit;
    ASSERT_TRUE(count->start_edit(edit));
    EXPECT_EQ(edit->set_integer(13, true), EAppSettingValueSetResult::valueset_ok);
    EXPECT_EQ(gui->accept(), acceptstate_error);
    EXPECT_FALSE(count->prevalidate_edit());
    EXPECT_EQ(edit->set_integer(14, true), EAppSettingValueSetResult::valueset_ok);
    EXPECT_EQ(gui->accept(), acceptstate_error);
    EXPECT_TRUE(count->prevalidate_edit());
    EXPECT_EQ(gui->accept(), acceptstate_ok);
    EXPECT_EQ(starts, (std::vector{acceptstate_ok, acceptstate_ok, acceptstate_error, acceptstate_ok}));
}

TEST(Setting, EditCycleAndHandlers) {
    auto store = std::make_shared<CountingStore>();
    auto count = make_setting(store, "count", std::int32_t{4});
    EXPECT_EQ(count->current_value()->as_integer(), 4);

    IAppSettingValueReadWriteRef edit;
    ASSERT_TRUE(count->start_edit(edit));
    EXPECT_EQ(edit->set_integer(4, true), EAppSettingValueSetResult::valueset_nochange);
    EXPECT_FALSE(count->apply_edit());
    EXPECT_EQ(store->changes, 0);
    EXPECT_EQ(edit->set_tvalue(TValue::from(std::int32_t{6}), true), EAppSettingValueSetResult::valueset_ok);
    EXPECT_FALSE(count->end_edit(true));
    EXPECT_FALSE(count->end_edit(false));
    EXPECT_EQ(count->current_value()->as_integer(), 4);

    int calls = 0;
    bool inner_commit = true;
    count->set_on_value_changed([&](const IAppSettingRef& setting, const TValue& value, bool& need_restart) {
        ++calls;
        inner_commit = setting->commit(TValue::from(std::int32_t{99}));
        need_restart = value.as<std::int32_t>() == 7;
        if (value.as<std::int32_t>() == 8) {
            throw Exception("handler fails");
        }
    });
    edit = count->edit_value();
    (void)edit->set_tvalue(TValue::from(std::int32_t{7}), true);
    EXPECT_TRUE(edit->commit());
    EXPECT_EQ(count->current_value()->as_integer(), 7);
    EXPECT_FALSE(count->current_value()->is_default());
    EXPECT_FALSE(inner_commit);
    EXPECT_TRUE(count->need_restart());
    EXPECT_TRUE(count->commit(TValue::from(std::int32_t{8})));
    EXPECT_TRUE(count->commit(TValue::from(std::int32_t{9})));
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(count->need_restart());
    EXPECT_EQ(store->changes, 3);
    EXPECT_FALSE(count->commit(TValue::from(std::int32_t{9})));

    JsonObject saved;
    count->SaveToJson(saved, false);
    EXPECT_EQ(write_json(saved), R"({"count":{"tk":1,"v":9}})");
    count->set_default();
    saved.clear();
    count->SaveToJson(saved, false);
    EXPECT_EQ(write_json(saved), "{}");
    count->SaveToJson(saved, true);
    EXPECT_EQ(write_json(saved), R"({"count":{"tk":1,"v":4}})");

    auto dynamic = TappSetting::Create(store, "names", &type_info_of<std::string>());
    dynamic->set_setting_flags(EAppSettingValueFlags{EAppSettingValueFlag::svflag_choice_dynamic});
    IOptionChoicesRef first;
    IOptionChoicesRef second;
    ASSERT_TRUE(dynamic->have_choices(first));
    ASSERT_TRUE(dynamic->have_choices(second));
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->unit_name(), "names_dynchoice");
    EXPECT_TRUE(dynamic->validate_edit());
}

TEST(Setting, StoredValuesOutsideTheirTypeOrLimitsGiveTheDefault) {
    auto store = std::make_shared<CountingStore>();
    auto quality = make_setting(store, "quality", EQuality::middle);
    auto scale = make_setting(store, "scale", std::int32_t{100});
    (void)scale->setting_preset()->preset_limits(TValue::from(std::int32_t{50}), TValue::from(std::int32_t{200}), {});
    auto small = make_setting(store, "small", std::uint8_t{1});
    auto list = make_setting(store, "list", std::vector<std::string>{"default"});
    struct Case {
        std::shared_ptr<TappSetting> setting;
        std::string json;
        std::string read;
    };
    const std::vector<Case> cases{
        {quality, R"({"tk":3,"v":2})", "high"},      {quality, R"({"tk":3,"v":9})", "middle"},
        {quality, R"({"tk":18,"v":"x"})", "middle"}, {scale, R"({"tk":1,"v":150})", "150"},
        {scale, R"({"tk":1,"v":0})", "100"},         {scale, R"({"tk":16,"v":201})", "100"},
        {small, R"({"tk":1,"v":300})", "1"},         {small, R"({"tk":1,"v":255})", "255"},
        {list, R"({"tk":17,"ni":0})", ""},
    };
    for (const Case& each : cases) {
        const std::string document = R"({")" + each.setting->setting_name() + R"(":)" + each.json + "}";
        each.setting->LoadFromJson(*parse_json_object(document));
        EXPECT_EQ(tvalue_to_text(each.setting->current_value()->as_tvalue()) == "#0[]"
                      ? std::string()
                      : each.setting->current_value()->as_string(),
                  each.read)
            << document;
    }
    EXPECT_EQ(store->changes, 0);
}

TEST(Setting, CommandLineOverridesTheStoredValueUntilTheUserChangesIt) {
    test::ArgsFixture args;
    const IArgumentDescriptorRef option =
        args.parser->AddArgument(std::vector<std::string>{"-n", "--count"}, aact_store, 1, avt_int, nullptr, "count");
    const IArgumentDescriptorRef empty =
        args.parser->AddArgument(std::vector<std::string>{"-o"}, aact_store, 1, avt_string, nullptr, "folder");
    const IArgumentDescriptorRef hosts = args.parser->AddArgument(std::vector<std::string>{"--hosts"}, aact_append,
                                                                  nargs_any, avt_string, nullptr, "hosts");
    const IArgumentDescriptorRef tags = args.parser->AddArgument(std::vector<std::string>{"--tags"}, aact_extend,
                                                                 nargs_any, avt_string, nullptr, "tags");
    args.parse({"--hosts", "-n", "12", "-o", "", "--tags"});
    auto store = std::make_shared<CountingStore>();
    auto count = make_setting(store, "count", std::int64_t{4});
    count->set_setting_arg(option);
    auto folder = make_setting(store, "folder", std::string("/kept"));
    folder->set_setting_arg(empty);

    // A list option given without values empties its list.
    std::vector<std::shared_ptr<TappSetting>> lists;
    for (const IArgumentDescriptorRef& option : {hosts, tags}) {
        lists.push_back(make_setting(store, option->options().front().substr(2), std::vector<std::string>{"x"}));
        lists.back()->set_setting_arg(option);
    }

    const JsonObject stored = *parse_json_object(R"({"count":{"tk":16,"v":30},"folder":{"tk":18,"v":"/stored"}})");
    count->LoadFromJson(stored);
    folder->LoadFromJson(stored);
    EXPECT_EQ(count->current_value()->as_integer(), 12);
    EXPECT_EQ(count->current_value()->value_datatype(), &type_info_of<std::int64_t>());
    EXPECT_EQ(folder->current_value()->as_string(), "/stored");
    for (const auto& list : lists) {
        list->LoadFromJson(stored);
        EXPECT_EQ(list->current_value()->value_datatype(), &type_info_of<std::vector<std::string>>());
        EXPECT_TRUE(list->current_value()->as_string_array().empty()) << list->setting_name();
    }

    (void)count->edit_value()->set_integer(13, true);
    EXPECT_TRUE(count->apply_edit());
    (void)count->end_edit(false);
    count->LoadFromJson(stored);
    EXPECT_EQ(count->current_value()->as_integer(), 30);
}

}  // namespace
}  // namespace zorv
