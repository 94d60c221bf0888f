#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "core/platform/whole_file.hpp"
#include "downloader/gui/logic/frame_credential_editor.model.hpp"
#include "downloader/settings/appsettings.store.hpp"
#include "downloader/settings/args_parser.hpp"
#include "downloader/settings/utils.tvalue.hpp"
#include "downloader/settings/zorv_settings.declaration.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv {
namespace {

using enum ECredentialInput;
using enum ECredentialType;

TCredentialHandler saved(std::string_view name, std::string_view pattern) {
    TCredentialHandler handler;
    handler.credential.friendly_name = std::string(name);
    handler.credential.match_string = std::string(pattern);
    return handler;
}

std::int32_t kind_index(const TCredentialEditor& editor, ECredentialType kind) {
    const auto& kinds = editor.state().kinds;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        if (kinds[i].kind == kind) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

class CredentialEditorTest : public ::testing::Test {
protected:
    CredentialEditorTest() {
        repository->set_working_folder(sandbox.make_folder("work"));
        repository->set_final_folder(sandbox.make_folder("Videos"));
    }
    test::Sandbox sandbox;
    std::shared_ptr<IDownloadRepository> repository = ydl_wrapper::get_download_repository(false);
    TCredentialEditor editor{repository, nullptr};
    const std::vector<TCredentialHandler> three{saved("alpha", "a\\.example"), saved("beta", "b\\.example"),
                                                saved("gamma", "c\\.example")};
};

TEST_F(CredentialEditorTest, NewGlobalEntriesAreCheckedAddedOrDropped) {
    // Opened and closed without a valid pattern: the appended entry goes again.
    ASSERT_TRUE(editor.start_global_editor(three, -1, ""));
    EXPECT_EQ(editor.editor_mode(), ECrendential_Editor_Mode::new_global_credential);
    EXPECT_EQ(editor.credentials().size(), 4u);
    // Nothing typed yet: nothing is called wrong, and it can't be applied.
    EXPECT_EQ(editor.state().verdict, "");
    EXPECT_EQ(editor.state().glow_of(match_string), 0u);
    EXPECT_EQ(editor.last_check(), EGPCheckResult::missing_parameter);
    EXPECT_EQ(editor.state().apply_text, "Close");
    // Typed and emptied again: now it is.
    editor.set_text(match_string, "x");
    editor.set_text(match_string, "");
    EXPECT_EQ(editor.state().verdict, "A valid regular expression is needed.");
    EXPECT_EQ(editor.state().glow_of(match_string), credential_glow_error);
    EXPECT_FALSE(editor.finish_global_editor());
    EXPECT_EQ(editor.credentials().size(), 3u);

    struct Case {
        std::string_view pattern, name, verdict, icon;
        EGPCheckResult result;
    };
    const Case cases[] = {
        {"(", "x", "RegEx error: ", "IconBad", EGPCheckResult::invalid_parameter},
        {"d\\.example", " \t", "A friendly name is needed to identify this credential.", "IconBad",
         EGPCheckResult::missing_parameter},
        {"d\\.example", "BETA", "This credential already exist. If you apply, it will be replaced.", "IconWarn",
         EGPCheckResult::ok},
        {"d\\.example", "delta", "Credential changed.", "IconGood", EGPCheckResult::ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.verdict);
        editor.start_global_editor(three, 3, "");
        editor.set_text(match_string, c.pattern);
        editor.set_text(friendly_name, c.name);
        EXPECT_EQ(editor.last_check(), c.result);
        EXPECT_EQ(editor.state().verdict.substr(0, c.verdict.size()), c.verdict);
        EXPECT_EQ(editor.state().verdict_icon, c.icon);
    }
    EXPECT_EQ(editor.state().glow_of(friendly_name), 0u);

    // A new entry named like another one replaces it instead of standing beside it.
    editor.start_global_editor(three, -1, "https://d.example/v");
    editor.set_text(match_string, "d\\.example");
    editor.set_text(friendly_name, "Beta");
    EXPECT_EQ(editor.state().glow_of(friendly_name), credential_glow_warning);
    EXPECT_TRUE(editor.state().match_comment_visible);
    EXPECT_EQ(editor.state().match_icon, "IconCheck");
    ASSERT_TRUE(editor.finish_global_editor());
    ASSERT_EQ(editor.credentials().size(), 3u);
    EXPECT_EQ(editor.credentials()[1].credential.match_string, "d\\.example");
    EXPECT_EQ(editor.credentials()[1].credential.friendly_name, "Beta");
    EXPECT_FALSE(editor.credentials()[1].is_new);

    // An existing entry: the name is fixed, and closing it untouched saves nothing.
    editor.start_global_editor(three, 0, "");
    EXPECT_EQ(editor.editor_mode(), ECrendential_Editor_Mode::existing_global_credential);
    EXPECT_TRUE(editor.state().name_read_only);
    EXPECT_EQ(editor.state().verdict, "Credential unchanged.");
    EXPECT_EQ(editor.state().apply_text, "Close");
    EXPECT_FALSE(editor.state().revert_enabled);
    EXPECT_FALSE(editor.finish_global_editor());
    EXPECT_EQ(editor.credentials().size(), 3u);
}

TEST_F(CredentialEditorTest, TestAddressIsTrimmedAndNeverChangesTheVerdict) {
    editor.start_global_editor(three, 1, "");
    const struct {
        std::string_view url;
        bool visible;
        std::string_view icon;
    } cases[] = {{"  https://b.example/v  ", true, "IconCheck"},
                 {"https://other.example/", true, "IconCancel"},
                 {"   ", false, ""}};
    for (const auto& c : cases) {
        editor.set_text(test_url, c.url);
        EXPECT_EQ(editor.state().match_comment_visible, c.visible) << c.url;
        if (c.visible) {
            EXPECT_EQ(editor.state().match_icon, c.icon) << c.url;
        }
    }
    editor.set_text(test_url, "https://b.example/");
    editor.set_text(match_string, "(");
    EXPECT_EQ(editor.state().match_icon, "IconBad");
    EXPECT_EQ(editor.state().match_comment.rfind("RegEx problem: ", 0), 0u);
    EXPECT_EQ(editor.state().glow_of(match_string), credential_glow_error);
}

TEST_F(CredentialEditorTest, SecretsAreEncipheredAndShownInClear) {
    editor.start_global_editor(three, 0, "");
    editor.select_kind(kind_index(editor, ct_client_certificate));
    const std::string pem = sandbox.write("client.pem", "x");
    editor.set_text(client_cert_pem, pem);
    editor.set_text(client_cert_pw, "s3cret");
    const std::string stored = editor.edited_credential().client_cert_pw;
    EXPECT_FALSE(stored.empty());
    EXPECT_EQ(stored.find("s3cret"), std::string::npos);
    EXPECT_EQ(repository->decrypt_str(stored), "s3cret");
    ASSERT_TRUE(editor.finish_global_editor());

    // Reopened, the input shows the clear text; typing it again keeps the same cipher text and changes nothing.
    const std::vector<TCredentialHandler> after = editor.credentials();
    editor.start_global_editor(after, 0, "");
    EXPECT_EQ(editor.state().text(client_cert_pw), "s3cret");
    editor.set_text(client_cert_pw, "s3cre");
    editor.set_text(client_cert_pw, "s3cret");
    EXPECT_EQ(editor.edited_credential().client_cert_pw, stored);
    EXPECT_EQ(editor.state().verdict, "Credential unchanged.");

    // Switching kinds keeps what was typed for the others.
    editor.select_kind(kind_index(editor, ct_twofactor));
    EXPECT_EQ(editor.state().glow_of(twofactor), credential_glow_error);
    editor.select_kind(kind_index(editor, ct_client_certificate));
    EXPECT_EQ(editor.state().text(client_cert_pem), pem);

    // A secret that no longer deciphers (another key) shows as an empty input.
    std::vector<TCredentialHandler> foreign = three;
    foreign[2].credential.credential_type = ct_username_password;
    foreign[2].credential.username = "me";
    foreign[2].credential.password = "not enciphered by this key";
    editor.start_global_editor(foreign, 2, "");
    EXPECT_EQ(editor.state().text(username), "me");
    EXPECT_EQ(editor.state().text(password), "");
    EXPECT_EQ(editor.state().glow_of(password), credential_glow_error);
}

TEST_F(CredentialEditorTest, ListSelectionsMatchWithoutCaseAndClearWhenNothingMatches) {
    editor.do_init(false);
    editor.set_provider_list({{"Rogers", "Rogers"}, {"DIRECTV", "DTV"}});
    Tydl_browser_item first;
    first.browser_name = "firefox";
    first.display_name = "Firefox";
    Tydl_browser_item second = first;
    second.display_name = "Firefox (second installation)";
    editor.set_browser_list({first, second});
    ASSERT_GE(kind_index(editor, ct_ap_mso), 0);
    ASSERT_GE(kind_index(editor, ct_cookies_from_browser), 0);

    std::vector<TCredentialHandler> list = three;
    list[0].credential.credential_type = ct_ap_mso;
    list[0].credential.ap_mso = "dtv";
    list[1].credential.credential_type = ct_ap_mso;
    list[1].credential.ap_mso = "gone";
    list[2].credential.credential_type = ct_cookies_from_browser;
    list[2].credential.cookies_browser = "FireFox";

    editor.start_global_editor(list, 0, "");
    ASSERT_EQ(editor.state().provider_index, 0);  // sorted by name: DIRECTV first
    EXPECT_EQ(editor.state().providers[0].id, "DTV");
    editor.start_global_editor(list, 1, "");
    EXPECT_EQ(editor.state().provider_index, -1);
    EXPECT_EQ(editor.state().glow_of(ap_mso), credential_glow_error);
    editor.set_text(ap_username, "me");
    EXPECT_EQ(editor.edited_credential().ap_mso, "");
    editor.start_global_editor(list, 2, "");
    EXPECT_EQ(editor.state().browser_index, 0);
}

TEST_F(CredentialEditorTest, ItemEditorStoresOnlyWhatTheJobTakes) {
    ASSERT_TRUE(ydl_wrapper::locate_engines(false));
    TFullRequest request;
    request.url = "https://a.example/v";
    bool created = false;
    const auto job = repository->create_downloader(request, created);
    ASSERT_NE(job, nullptr);
    EXPECT_FALSE(editor.start_item_editor(nullptr));
    ASSERT_TRUE(editor.start_item_editor(job));
    EXPECT_FALSE(editor.state().match_area_visible);
    EXPECT_TRUE(editor.state().edit_as_setting_visible);
    EXPECT_FALSE(editor.state().apply_enabled);
    EXPECT_EQ(editor.state().verdict, "Credential unchanged.");

    editor.select_kind(kind_index(editor, ct_videopass));
    EXPECT_EQ(editor.state().verdict, "Password for video is required.");
    EXPECT_FALSE(editor.state().apply_enabled);
    editor.set_text(videopass, "pw");
    EXPECT_TRUE(editor.state().apply_enabled);
    // Back to the saved values: nothing to apply.
    editor.set_text(videopass, "");
    editor.select_kind(kind_index(editor, ct_noauth));
    EXPECT_FALSE(editor.state().apply_enabled);
    EXPECT_FALSE(editor.finish_item_editor(job));

    editor.select_kind(kind_index(editor, ct_videopass));
    editor.set_text(videopass, "pw");
    ASSERT_TRUE(editor.finish_item_editor(job));
    EXPECT_EQ(job->get_credential().credential_type, ct_videopass);
    EXPECT_EQ(repository->decrypt_str(job->get_credential().videopass), "pw");
    EXPECT_EQ(editor.state().verdict, "Credential unchanged.");

    // A queued job refuses: the answer says so and the change stays pending.
    repository->set_blocked(true);
    ASSERT_TRUE(job->fetch_info());
    editor.set_text(videopass, "other");
    EXPECT_FALSE(editor.finish_item_editor(job));
    EXPECT_TRUE(editor.is_modified());
    EXPECT_EQ(repository->decrypt_str(editor.credentials()[0].credential.videopass), "pw");
    EXPECT_EQ(repository->decrypt_str(job->get_credential().videopass), "pw");
    job->stop();
}

// The real engine's provider list, a provider chosen and saved through the settings file, then edited again.
TEST_F(CredentialEditorTest, ProviderIdSurvivesTheSettingsFileWithoutAClearPassword) {
    ASSERT_TRUE(ydl_wrapper::locate_engines(false));
    std::promise<std::vector<TMSO>> listed;
    request_mso_providers([&listed](const std::vector<TMSO>& providers) { listed.set_value(providers); });
    editor.start_global_editor({}, -1, "https://www.example.tv/show");
    EXPECT_LT(kind_index(editor, ct_ap_mso), 0);
    const std::vector<TMSO> mso = listed.get_future().get();
    editor.set_provider_list(mso);
    ASSERT_GE(kind_index(editor, ct_ap_mso), 0);

    editor.set_text(friendly_name, "tv");
    editor.set_text(match_string, "example\\.tv");
    editor.select_kind(kind_index(editor, ct_ap_mso));
    const auto& providers = editor.state().providers;
    const auto directv = std::find_if(providers.begin(), providers.end(),
                                      [](const TCredentialListEntry& entry) { return entry.text == "DIRECTV"; });
    ASSERT_NE(directv, providers.end());
    editor.select_provider(static_cast<std::int32_t>(directv - providers.begin()));
    editor.set_text(ap_username, "viewer");
    editor.set_text(ap_password, "hunter2");
    ASSERT_EQ(editor.last_check(), EGPCheckResult::ok);
    ASSERT_TRUE(editor.finish_global_editor());

    get_argument_parser()->set_command_line({});
    const std::string file = sandbox.path(".config/zs/settings.json");
    {
        auto store = TAppSettings::create();
        store->build_settings(file, declare_downloader_settings);
        ASSERT_TRUE(store->wait_settings_loaded(10'000));
        store->start_lazy_save();
        ASSERT_TRUE(store->commit_value("auth_credentials", TValue::from(handler_credentials(editor.credentials()))));
        ASSERT_TRUE(store->stop_lazy_save());
    }
    const auto text = read_file(file);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\"DTV\""), std::string::npos);
    EXPECT_EQ(text->find("hunter2"), std::string::npos);

    // Read back as the store reads its members.
    TValue value = TValue::from(std::vector<TCredential>{});
    const auto root = parse_json_object(*text);
    ASSERT_TRUE(root);
    ASSERT_TRUE(tvalue_from_json(value, JsonView(*root)["auth_credentials"].object()));
    const std::vector<TCredentialHandler> reloaded = credential_handlers(value.as<std::vector<TCredential>>());
    ASSERT_EQ(reloaded.size(), 1u);

    TCredentialEditor again(repository, nullptr);
    again.set_provider_list(mso);
    again.start_global_editor(reloaded, 0, "");
    ASSERT_GE(again.state().provider_index, 0);
    EXPECT_EQ(again.state().providers[static_cast<std::size_t>(again.state().provider_index)].text, "DIRECTV");
    EXPECT_EQ(again.state().text(ap_password), "hunter2");
    again.set_text(ap_username, "viewer2");
    EXPECT_EQ(again.edited_credential().ap_mso, "DTV");
    EXPECT_TRUE(again.finish_global_editor());
}

}  // namespace
}  // namespace zorv
