#include <gtest/gtest.h>

#include <ctime>

#include "core/base/core_interfaces.hpp"
#include "core/base/core_interfaces.storage.hpp"
#include "core/base/exception.hpp"
#include "core/base/update.interfaces.hpp"

namespace zorv {
namespace {

using enum ETargetPlatform;

TEST(CoreInterfaces, TargetNames) {
    for (const auto& [text, target] : std::initializer_list<std::pair<std::string_view, ETargetPlatform>>{
             {"WIN64", targetplatform_win64},
             {"Win", targetplatform_win64},
             {"linux", targetplatform_linux64},
             {"Linux64ARM", targetplatform_linux64arm},
             {"independant", targetplatform_independant},
             {"current", targetplatform_linux64},
             {" win64", targetplatform_unknown},
             {"", targetplatform_unknown},
             {"-", targetplatform_unknown},
             {"win32arm", targetplatform_unknown}}) {
        EXPECT_EQ(text_to_target(text), target) << text;
    }
    for (const auto& [target, name] : enum_members<ETargetPlatform>) {
        if (target != targetplatform_unknown) {
            EXPECT_EQ(text_to_target(target_to_text(target)), target) << name;
        }
    }
    EXPECT_EQ(target_to_text(targetplatform_unknown), "-");
    EXPECT_EQ(target_to_text(static_cast<ETargetPlatform>(99)), "-");
    EXPECT_EQ(target_to_text(current_target()), "linux64");
    EXPECT_EQ(target_to_platform_arch(targetplatform_mac64arm),
              std::pair(EOsPlatform::pl_macos, EOsArchitecture::arch_arm64));
    EXPECT_FALSE(target_to_platform_arch(targetplatform_independant));
    EXPECT_FALSE(target_to_platform_arch(targetplatform_unknown));
    EXPECT_EQ(platform_to_text(EOsPlatform::pl_linux), "linux");
    EXPECT_EQ(platform_to_text(EOsPlatform::pl_other), "-");
    EXPECT_EQ(arch_to_text(EOsArchitecture::arch_x64), "intel_x64");
    EXPECT_EQ(arch_to_text(EOsArchitecture::arch_other), "-");
}

// A locale that knows only its name, and a catalogue of two.
class FakeLocale final : public ILocale {
public:
    explicit FakeLocale(std::string code) : code_(std::move(code)) {}
    std::string country_emoji() const override { return {}; }
    bool user_default() const override { return false; }
    bool system_default() const override { return false; }
    bool installed() const override { return true; }
    bool supported() const override { return true; }
    std::string day_name_long(int) const override { return {}; }
    std::string month_name_long(int) const override { return {}; }
    std::string day_name_short(int) const override { return {}; }
    std::string month_name_short(int) const override { return {}; }
    int win_codepage() const override { return 0; }
    int codepage() const override { return 0; }
    std::string country_eng() const override { return {}; }
    std::string country_loc() const override { return {}; }
    std::string country_usr() const override { return {}; }
    std::string display_eng() const override { return {}; }
    std::string display_loc() const override { return {}; }
    std::string display_usr() const override { return {}; }
    std::string iso3166_country_code() const override { return {}; }
    std::string iso639_1_lang_code() const override { return {}; }
    std::string iso639_2_lang_code() const override { return {}; }
    std::string lang_eng() const override { return {}; }
    std::string lang_loc() const override { return {}; }
    std::string lang_usr() const override { return {}; }
    std::string language_code() const override { return code_; }
    std::string platform_langid() const override { return {}; }
    int mac_codepage() const override { return 0; }
    int sort_id() const override { return 0; }
    int windows_lcid() const override { return 0; }
    std::string country_flag_id() const override { return {}; }
    std::string lang_flag_id() const override { return {}; }
    ELocaleFlags flags() const override { return {}; }
    std::string duration_char(EDurationType) const override { return {}; }
    std::string duration_name(EDurationType, bool) const override { return {}; }
    bool have_lcid() const override { return false; }
    bool lang_only() const override { return false; }
    bool load(bool) override { return true; }
    std::string locale_format(std::string_view) const override { return {}; }
    bool lcid_match(int, bool) const override { return false; }
    bool string_match(std::string_view, EIntlSearchCriterias) const override { return false; }
    std::string data_string(EInternationalData) const override { return {}; }
    std::vector<std::string> BuildPhpTableItem(int) const override { return {}; }
    std::string build_size_string(std::uint64_t, bool) const override { return {}; }
    std::string build_speed_string(std::uint64_t, bool) const override { return {}; }
    std::string build_duration_string(double) const override { return {}; }
    void set_flags_id(std::string_view, std::string_view) override {}

private:
    std::string code_;
};

class FakeCatalogue final : public IInternational {
public:
    ILocaleRef user_default() const override { return user_; }
    ILocaleRef system_default() const override { return user_; }
    ILocaleRef locales(int) const override { return nullptr; }
    int count() const override { return 2; }
    std::vector<ILocaleRef> AsArray() const override { return {english_, user_}; }
    ILocaleRef software_locale() const override { return english_; }
    std::string BuildPhpTable() const override { return {}; }
    void lock() override {}
    void unlock() override {}
    void load_static() override {}
    bool load_dynamic() override { return true; }
    bool load(bool) override { return true; }
    bool add_locale(std::string_view, int) override { return false; }
    bool add_winlcid(int) override { return false; }
    bool find_lcid(int, ILocaleRef&, bool) const override { return false; }
    bool find_lang(std::string_view, ILocaleRef&) const override { return false; }
    bool find(std::string_view something, ILocaleRef& rec, EIntlSearchCriterias criteria) const override {
        using enum EIntlSearchCriteria;
        if (has_english && something == "en-US" &&
            criteria == EIntlSearchCriterias{sc_iso639_1, sc_iso639_2, sc_lang_eng, sc_lang_usr, sc_lang_loc}) {
            rec = english_;
            return true;
        }
        return false;
    }
    std::vector<ILocaleRef> sorted_array(int, bool) const override { return {}; }
    std::vector<ILocaleRef> select_locales(EIntlSelectCriteria, bool) const override { return {}; }
    bool software_is_localised(ILocaleRef&) const override { return false; }

    bool has_english = true;
    ILocaleRef english_ = std::make_shared<FakeLocale>("en-US");
    ILocaleRef user_ = std::make_shared<FakeLocale>("fr-FR");
};

std::shared_ptr<FakeCatalogue> catalogue;

class UpperTranslator final : public ITranslator {
public:
    std::string local_path() const override { return "/lang"; }
    ILocaleRef software_locale() const override { return catalogue->user_; }
    bool have_translation(std::string& src) const override {
        src = ascii_upper_copy(src);
        return true;
    }
    bool have_formated_translation(std::string& src, FormatArgs params) const override {
        src = vformat_text(ascii_upper_copy(src), params);
        return true;
    }
    static std::string ascii_upper_copy(std::string text) {
        for (char& c : text) {
            c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
        }
        return text;
    }
};

TEST(CoreInterfaces, TranslationPassesThroughUntilOneIsInstalled) {
    EXPECT_EQ(translate("Cancel"), "Cancel");
    EXPECT_EQ(translate_fmt("%d Day(s)", 3), "3 Day(s)");
    EXPECT_EQ(translate_fmt("%d Day(s)"), "***Format ERROR*** %d Day(s)");
    EXPECT_EQ(translate_fmt("%d of %s", "x", 2), "***Format ERROR*** %d of %s");
    EXPECT_EQ(translate_fmt("%", 1), "***Format ERROR*** %");

    ILocaleRef locale = std::make_shared<FakeLocale>("stale");
    EXPECT_FALSE(translator_locale(locale));
    EXPECT_EQ(locale, nullptr);  // no catalogue yet

    catalogue = std::make_shared<FakeCatalogue>();
    set_international_getter([]() -> std::shared_ptr<IInternational> { return catalogue; });
    EXPECT_FALSE(translator_locale(locale));
    EXPECT_EQ(locale->language_code(), "en-US");
    catalogue->has_english = false;
    EXPECT_FALSE(translator_locale(locale));
    EXPECT_EQ(locale->language_code(), "fr-FR");

    set_translator(std::make_shared<UpperTranslator>());
    EXPECT_EQ(translate("Cancel"), "CANCEL");
    EXPECT_EQ(translate_fmt("%s left", "x"), "x LEFT");
    EXPECT_EQ(translate_fmt("%d left"), "***Format ERROR*** %d left");
    EXPECT_TRUE(translator_locale(locale));
    EXPECT_EQ(locale->language_code(), "fr-FR");
    EXPECT_EQ(format_size_mb(3670016), "3 MB.");

    set_translator(nullptr);
    EXPECT_EQ(translate("Cancel"), "Cancel");
    set_international_getter(nullptr);
    catalogue.reset();
}

TEST(CoreInterfaces, SizeInMegabytes) {
    for (const auto& [bytes, text] :
         std::initializer_list<std::pair<std::int64_t, std::string_view>>{{0, "0.00 MB."},
                                                                          {524288, "0.50 MB."},
                                                                          {1048575, "1.00 MB."},
                                                                          {1048576, "1 MB."},
                                                                          {1572864, "1 MB."},
                                                                          {3670016, "3 MB."},
                                                                          {-1048576, "-1.00 MB."}}) {
        EXPECT_EQ(format_size_mb(bytes), text) << bytes;
    }
}

class FixedClock final : public IReferenceTimeProvider {
public:
    explicit FixedClock(std::optional<std::int64_t> now) : now_(now) {}
    std::optional<std::int64_t> unix_now() override { return now_; }
    std::optional<TDateTime> datetime_now() override { return std::nullopt; }
    void reset_reference() override { now_.reset(); }

private:
    std::optional<std::int64_t> now_;
};

TEST(CoreInterfaces, ReferenceTimeFallsBackAsAsked) {
    using enum EReferenceTimeFallback;
    EXPECT_EQ(reference_unix_time(rtf_zero), 0);
    EXPECT_THROW((void)reference_unix_time(rtf_raise), Exception);
    EXPECT_NEAR(static_cast<double>(reference_unix_time(rtf_local_clock)), static_cast<double>(std::time(nullptr)), 5);

    const auto server = std::make_shared<FixedClock>(1'700'000'000);
    EXPECT_EQ(set_reference_time_provider(server), nullptr);
    EXPECT_EQ(reference_unix_time(rtf_raise), 1'700'000'000);
    server->reset_reference();
    EXPECT_EQ(reference_unix_time(rtf_zero), 0);
    EXPECT_EQ(set_reference_time_provider(nullptr), server);
}

TEST(CoreInterfaces, StorageTellsItsChangesOutsideItsLock) {
    struct Key {};
    int a = 1;
    int b = 2;
    std::vector<std::tuple<EStorageOperation, void*, void*>> events;
    TGPStorage storage;
    auto record = [&](EStorageOperation op, void* old_value, void* new_value) {
        events.emplace_back(op, old_value, new_value);
        void* seen = nullptr;
        EXPECT_TRUE(storage.find_instance(typeid(Key), seen));  // the lock is free
    };
    storage.add_instance<Key>(reinterpret_cast<Key*>(&a), record);
    storage.add_instance<Key>(reinterpret_cast<Key*>(&a), record);
    storage.add_instance<Key>(reinterpret_cast<Key*>(&b), record);
    using enum EStorageOperation;
    EXPECT_EQ(events, (decltype(events){{op_add, nullptr, &a}, {op_replace, &a, &b}}));
    EXPECT_EQ(storage.find_instance<Key>(), reinterpret_cast<Key*>(&b));
    EXPECT_TRUE(storage.remove_instance<Key>());
    EXPECT_FALSE(storage.remove_instance<Key>());
    EXPECT_EQ(storage.find_instance<Key>(), nullptr);
    EXPECT_EQ(events.size(), 2U);

    // A failing event keeps the old instance; the storage's own event covers keys without one.
    storage.add_instance<Key>(reinterpret_cast<Key*>(&a), {});
    EXPECT_THROW(storage.add_instance<Key>(reinterpret_cast<Key*>(&b),
                                           [](EStorageOperation, void*, void*) { throw Exception("no"); }),
                 Exception);
    EXPECT_EQ(storage.find_instance<Key>(), reinterpret_cast<Key*>(&a));
    storage.add_instance<Key>(reinterpret_cast<Key*>(&a), {});  // the same instance: only the event changes
    storage.add_instance<int>(&b, {});
    events.clear();
    storage.set_OnStorageEvent(
        [&](EStorageOperation op, void* old_value, void* new_value) { events.emplace_back(op, old_value, new_value); });
    storage.clear();
    EXPECT_EQ(events, (decltype(events){{op_remove, &b, nullptr}, {op_remove, &a, nullptr}}));  // newest first
    EXPECT_EQ(storage.find_instance<int>(), nullptr);
}

TEST(CoreInterfaces, UpdateBundleIsMadeOnce) {
    EXPECT_EQ(online_bundle_instance(), nullptr);
    int made = 0;
    EXPECT_EQ(online_bundle_instance([&] {
                  ++made;
                  return std::shared_ptr<IOnlineBundle>();
              }),
              nullptr);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(update_rule_help_text(TAutoUpdateRules::UpdateRule_Never), "Do not check for update");
    EXPECT_EQ(update_rule_help_text(TAutoUpdateRules::UpdateRule_FullAuto),
              "Search for update each time the software start and Update automatically if an update was found");
    EXPECT_EQ(TLocaleDataStrings::invariant().size_bytes[2], "mB");
    EXPECT_EQ(TLocaleDataStrings::invariant().lcid, 1033);
}

}  // namespace
}  // namespace zorv
