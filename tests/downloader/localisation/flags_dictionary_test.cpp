#include <gtest/gtest.h>

#include <set>

#include "core/locale/iso639_core.catalogue.hpp"
#include "core/platform/whole_file.hpp"
#include "downloader/localisation/flags_dictionary.hpp"
#include "tests/support/http_peer.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv {
namespace {

struct Counter final : IFlagImageNotifyClient {
    void flag_notify(const IFlagImage&, std::int32_t got_tag, bool&) override {
        ++calls;
        tag = got_tag;
    }
    int calls = 0;
    std::int32_t tag = 0;
};

ILocaleRef locale_of(std::string_view code) {
    ILocaleRef locale;
    EXPECT_TRUE(iso639_core::get_international()->find_lang(code, locale));
    return locale;
}

TEST(FlagImages, IdsAndTheSystemPictures) {
    const test::Sandbox home("flags");
    const auto flags = std::make_shared<TFlagImageDictionary>();
    flags->set_local_path(home.path("cache"));
    IFlagImage de;
    EXPECT_FALSE(flags->find_country_flag("DE", de, true));
    ASSERT_TRUE(de);
    IFlagImage again;
    EXPECT_TRUE(flags->find_country_flag("de", again, false));
    EXPECT_EQ(again, de);
    IFlagImage none;
    EXPECT_FALSE(flags->find_country_flag("xx", none, false));
    EXPECT_FALSE(none);
    EXPECT_FALSE(flags->find_country_flag("../x", none, true));
    EXPECT_FALSE(none);
    IFlagImage basque;
    flags->find_flag(*locale_of("eu-ES"), basque, true, true);
    EXPECT_EQ(basque->id(), "basque");
    EXPECT_EQ(de->local_path(), home.path("cache/de.svg"));
    EXPECT_EQ(de->url(), "");  // no service

    struct Case {
        std::string id;
        std::string file;
    };
    for (const Case& c : std::vector<Case>{{"un", "_united_nations"},
                                           {"sorbian", "de"},
                                           {"tamil_nadu", "in"},
                                           {"corse", "fr"},
                                           {"zh", "cn"},
                                           {"fr", "fr"}}) {
        EXPECT_EQ(flag_package_name(c.id), c.file);
    }
    // The language flags of the catalogue that the system's package lacks: ICU's regions without an ISO country and
    // a regional code. Their pictures show the generic flag.
    std::set<std::string> missing;
    for (const ILocaleRef& locale : iso639_core::get_international()->AsArray()) {
        const std::string id = locale->lang_flag_id();
        if (!read_file(std::string(system_flags_folder) + "/" + flag_package_name(id) + ".svg")) {
            missing.insert(id);
        }
    }
    EXPECT_EQ(missing, (std::set<std::string>{"150", "dg", "ea", "ic", "ru-yev", "xk"}));
    EXPECT_TRUE(read_file(std::string(system_flags_folder) + "/_generic.svg"));
    EXPECT_EQ(de->svg_source(), "");
    EXPECT_TRUE(de->load_from_cache());  // the package has it
    EXPECT_EQ(de->state(), eFlagImageState::available);
    EXPECT_NE(de->svg_source().find("<svg"), std::string::npos);
    // The cache comes first.
    IFlagImage fr;
    flags->find_country_flag("fr", fr, true);
    home.write("cache/fr.svg", "<svg id=\"cached\"/>");
    EXPECT_TRUE(fr->load_from_cache());
    EXPECT_EQ(fr->svg_source(), "<svg id=\"cached\"/>");

    // Without a file and without a service, loading ends at once, unavailable, with one notice.
    IFlagImage unknown;
    flags->find_country_flag("qq", unknown, true);
    EXPECT_FALSE(unknown->load_from_cache());
    EXPECT_EQ(unknown->state(), eFlagImageState::undefined);
    const auto counter = std::make_shared<Counter>();
    unknown->register_notify(counter, 0x100000007, true);
    unknown->start_load();
    unknown->wait();
    EXPECT_EQ(unknown->state(), eFlagImageState::unavailable);
    EXPECT_EQ(counter->calls, 1);
    EXPECT_EQ(counter->tag, 7);
    EXPECT_NE(unknown->svg_source().find("#1976D2"), std::string::npos);  // the broken link
    unknown->start_load();
    unknown->wait();
    EXPECT_EQ(counter->calls, 1);  // dropped after its final notice
}

TEST(FlagImages, FetchedFromTheServiceAndCached) {
    const test::Sandbox home("flag_service");
    const test::HttpPeer peer(home);
    peer.write("qz.svg", "<svg id=\"served\"/>");
    std::string base = peer.url("");
    base.pop_back();
    const auto flags = std::make_shared<TFlagImageDictionary>();
    flags->set_local_path(home.path("cache"));
    flags->set_package_path("");
    flags->set_flags_url(base);
    const auto counter = std::make_shared<Counter>();
    flags->register_notify(counter, 3, false);
    IFlagImage served;
    flags->find_country_flag("qz", served, true);
    served->start_load();
    served->wait();
    EXPECT_EQ(served->state(), eFlagImageState::available);
    EXPECT_EQ(served->svg_source(), "<svg id=\"served\"/>");
    EXPECT_EQ(*read_file(home.path("cache/qz.svg")), "<svg id=\"served\"/>");
    EXPECT_EQ(counter->calls, 1);
    IFlagImage missing;
    flags->find_country_flag("qy", missing, true);
    missing->start_load();
    missing->wait();
    EXPECT_EQ(missing->state(), eFlagImageState::unavailable);
    EXPECT_EQ(counter->calls, 2);
}

}  // namespace
}  // namespace zorv
