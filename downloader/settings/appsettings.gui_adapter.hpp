#pragma once

// The toolkit-free half of a settings-list row: what the declarations tell it and what it shows through its row
// items, which the settings window supplies. Without items it keeps texts and states for later.

#include <map>
#include <mutex>

#include "downloader/settings/appsettings.core.hpp"

namespace zorv {

class TAppSettingGuiAdapter final : public IAppSettingGuiAdapter {
public:
    /// `setting` is held weakly and may be empty (a group or a choice).
    explicit TAppSettingGuiAdapter(const IAppSettingRef& setting);

    [[nodiscard]] std::string title() const override;
    void set_title(std::string_view value) override;
    [[nodiscard]] std::string short_title() const override;
    void set_short_title(std::string_view value) override;
    [[nodiscard]] std::string hint() const override;
    void set_hint(std::string_view value) override;
    [[nodiscard]] std::string search_tags() const override;
    void set_search_tags(std::string_view value) override;
    [[nodiscard]] std::string edit_style_lookup() const override;
    void set_edit_style_lookup(std::string_view value) override;
    [[nodiscard]] std::string select_style_lookup() const override;
    void set_select_style_lookup(std::string_view value) override;
    [[nodiscard]] std::int32_t image_index() const override;
    void set_image_index(std::int32_t value) override;
    [[nodiscard]] TValue edit_style_data(std::string_view path) const override;
    void set_edit_style_data(std::string_view path, const TValue& value) override;
    [[nodiscard]] std::string localised_style_data(std::string_view path) const override;
    void set_localised_style_data(std::string_view path, std::string_view value) override;
    [[nodiscard]] IAppSettingRefWeak setting() const override { return FSetting; }

    [[nodiscard]] EAppSettingAcceptState accept() const override;
    void set_accept(EAppSettingAcceptState value) override;
    [[nodiscard]] bool visible() const override;
    void set_visible(bool value) override;
    [[nodiscard]] bool enabled() const override;
    void set_enabled(bool value) override;
    void set_visibility(bool in_select, bool in_edit) override;
    [[nodiscard]] bool search_match(std::string_view term) const override;
    void set_description(std::string_view text) override;
    bool set_gui_objects(IAppSettingRowItemRef edit, IAppSettingRowItemRef select) override;
    [[nodiscard]] IAppSettingRowItemRef edit_object() const override;
    [[nodiscard]] IAppSettingRowItemRef select_object() const override;
    void refresh_gui(bool all) override;

    /// Every stored style datum, the localised ones translated, onto `item`.
    void CopyStylesData(IAppSettingRowItem& item) const;

private:
    IAppSettingRefWeak FSetting;
    mutable std::mutex Flock;
    std::string Ftitle;
    std::string Fshort;
    std::string Fhint;
    std::int32_t Fimage_index = -1;
    std::string Fsearch_tags;
    std::string Fedit_style_lookup;
    std::string Fselect_style_lookup;
    IAppSettingRowItemRef Fedit_object;
    IAppSettingRowItemRef Fselect_object;
    std::map<std::string, TValue, std::less<>> Fedit_style_dict;
    std::map<std::string, std::string, std::less<>> Flocalised_style_dict;
    EAppSettingAcceptState Faccept = EAppSettingAcceptState::acceptstate_ok;
};

/// Whether a link in a setting's description (other than "reset" and "translator") goes to the desktop to open: web
/// and mail addresses only. Descriptions come with translations, which anyone may write, so a link to a local file or
/// program is never opened.
[[nodiscard]] bool description_link_opens(std::string_view target) noexcept;

/// A new row adapter for `setting`, or for a group or choice when it is empty.
[[nodiscard]] IAppSettingGuiAdapterRef new_gui_adapter(const IAppSettingRef& setting);

}  // namespace zorv
