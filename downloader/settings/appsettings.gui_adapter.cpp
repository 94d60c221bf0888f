#include "downloader/settings/appsettings.gui_adapter.hpp"

#include "core/base/core_interfaces.hpp"
#include "core/base/strings.hpp"
#include "core/base/unicode.hpp"

namespace zorv {

namespace {

/// At most `count` characters (not bytes) of `text`.
[[nodiscard]] std::string first_characters(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
            ++end;
        }
    }
    return std::string(text.substr(0, end));
}

/// The error frame's look for each state, as 32-bit alpha-red-green-blue colours.
void show_accept(IAppSettingRowItem& item, EAppSettingAcceptState state) {
    switch (state) {
        case EAppSettingAcceptState::acceptstate_ok:
            item.set_style_data("ErrorFrame.Visible", TValue::from(false));
            break;
        case EAppSettingAcceptState::acceptstate_warn:
            item.set_style_data("ErrorFrame.Visible", TValue::from(true));
            item.set_style_data("ErrorFrame.Fill.Color", TValue::from(std::uint32_t{0x40FFFACD}));
            item.set_style_data("ErrorFrame.Stroke.Color", TValue::from(std::uint32_t{0xFFFFA500}));
            break;
        case EAppSettingAcceptState::acceptstate_error:
            item.set_style_data("ErrorFrame.Visible", TValue::from(true));
            item.set_style_data("ErrorFrame.Fill.Color", TValue::from(std::uint32_t{0x40FF0000}));
            item.set_style_data("ErrorFrame.Stroke.Color", TValue::from(std::uint32_t{0xFFFF0000}));
            break;
    }
}

}  // namespace

TAppSettingGuiAdapter::TAppSettingGuiAdapter(const IAppSettingRef& setting) : FSetting(setting) {}

std::string TAppSettingGuiAdapter::title() const {
    const std::lock_guard lock(Flock);
    return translate(Ftitle);
}
void TAppSettingGuiAdapter::set_title(std::string_view value) {
    const std::lock_guard lock(Flock);
    Ftitle = value;
}
std::string TAppSettingGuiAdapter::short_title() const {
    {
        const std::lock_guard lock(Flock);
        if (!Fshort.empty()) {
            return translate(Fshort);
        }
    }
    return first_characters(title(), 6);
}
void TAppSettingGuiAdapter::set_short_title(std::string_view value) {
    const std::lock_guard lock(Flock);
    Fshort = value;
}
std::string TAppSettingGuiAdapter::hint() const {
    const std::lock_guard lock(Flock);
    return translate(Fhint);
}
void TAppSettingGuiAdapter::set_hint(std::string_view value) {
    const std::lock_guard lock(Flock);
    Fhint = value;
}
std::string TAppSettingGuiAdapter::search_tags() const {
    const std::lock_guard lock(Flock);
    return Fsearch_tags;
}
void TAppSettingGuiAdapter::set_search_tags(std::string_view value) {
    const std::lock_guard lock(Flock);
    Fsearch_tags = value;
}
std::string TAppSettingGuiAdapter::edit_style_lookup() const {
    const std::lock_guard lock(Flock);
    return Fedit_style_lookup;
}
void TAppSettingGuiAdapter::set_edit_style_lookup(std::string_view value) {
    const std::lock_guard lock(Flock);
    Fedit_style_lookup = value;
}
std::string TAppSettingGuiAdapter::select_style_lookup() const {
    const std::lock_guard lock(Flock);
    return Fselect_style_lookup;
}
void TAppSettingGuiAdapter::set_select_style_lookup(std::string_view value) {
    const std::lock_guard lock(Flock);
    Fselect_style_lookup = value;
}
std::int32_t TAppSettingGuiAdapter::image_index() const {
    const std::lock_guard lock(Flock);
    return Fimage_index;
}
void TAppSettingGuiAdapter::set_image_index(std::int32_t value) {
    const std::lock_guard lock(Flock);
    Fimage_index = value;
}

TValue TAppSettingGuiAdapter::edit_style_data(std::string_view path) const {
    const std::lock_guard lock(Flock);
    const auto found = Fedit_style_dict.find(path);
    return found != Fedit_style_dict.end() ? found->second : TValue();
}

void TAppSettingGuiAdapter::set_edit_style_data(std::string_view path, const TValue& value) {
    const std::lock_guard lock(Flock);
    if (value.empty()) {
        Fedit_style_dict.erase(std::string(path));
    } else {
        Fedit_style_dict.insert_or_assign(std::string(path), value);
    }
}

std::string TAppSettingGuiAdapter::localised_style_data(std::string_view path) const {
    const std::lock_guard lock(Flock);
    const auto found = Flocalised_style_dict.find(path);
    return found != Flocalised_style_dict.end() ? found->second : std::string();
}

void TAppSettingGuiAdapter::set_localised_style_data(std::string_view path, std::string_view value) {
    const std::lock_guard lock(Flock);
    if (value.empty()) {
        Flocalised_style_dict.erase(std::string(path));
    } else {
        Flocalised_style_dict.insert_or_assign(std::string(path), std::string(value));
    }
}

EAppSettingAcceptState TAppSettingGuiAdapter::accept() const {
    if (const IAppSettingRef setting = FSetting.lock(); setting && setting->is_editing_value()) {
        return setting->edit_value()->accept_state();
    }
    const std::lock_guard lock(Flock);
    return Faccept;
}

void TAppSettingGuiAdapter::set_accept(EAppSettingAcceptState value) {
    if (accept() == value) {
        return;
    }
    if (const IAppSettingRef setting = FSetting.lock(); setting && setting->is_editing_value()) {
        setting->edit_value()->set_accept_state(value);
    }
    IAppSettingRowItemRef item;
    {
        const std::lock_guard lock(Flock);
        Faccept = value;
        item = Fedit_object;
    }
    if (item != nullptr) {
        show_accept(*item, value);
    }
}

bool TAppSettingGuiAdapter::visible() const {
    const IAppSettingRowItemRef item = edit_object();
    return item != nullptr && item->visible();
}

void TAppSettingGuiAdapter::set_visible(bool value) {
    set_visibility(value, value);
}

bool TAppSettingGuiAdapter::enabled() const {
    const IAppSettingRowItemRef item = edit_object();
    return item != nullptr && item->enabled();
}

void TAppSettingGuiAdapter::set_enabled(bool value) {
    for (const IAppSettingRowItemRef& item : {edit_object(), select_object()}) {
        if (item != nullptr) {
            item->set_enabled(value);
        }
    }
}

void TAppSettingGuiAdapter::set_visibility(bool in_select, bool in_edit) {
    if (const IAppSettingRowItemRef item = edit_object()) {
        item->set_visible(in_edit);
    }
    if (const IAppSettingRowItemRef item = select_object()) {
        item->set_visible(in_select);
    }
}

bool TAppSettingGuiAdapter::search_match(std::string_view term) const {
    const std::string wanted = unicode_lower(trim(term));
    if (wanted.empty()) {
        return false;
    }
    return unicode_lower(title()).find(wanted) != std::string::npos ||
           unicode_lower(translate(search_tags())).find(wanted) != std::string::npos;
}

void TAppSettingGuiAdapter::set_description(std::string_view text) {
    if (const IAppSettingRowItemRef item = edit_object()) {
        item->set_style_data("description.Text", TValue::from(text.empty() ? hint() : std::string(text)));
    }
}

void TAppSettingGuiAdapter::CopyStylesData(IAppSettingRowItem& item) const {
    std::map<std::string, TValue, std::less<>> plain;
    std::map<std::string, std::string, std::less<>> localised;
    {
        const std::lock_guard lock(Flock);
        plain = Fedit_style_dict;
        localised = Flocalised_style_dict;
    }
    for (const auto& [path, value] : plain) {
        item.set_style_data(path, value);
    }
    for (const auto& [path, text] : localised) {
        item.set_style_data(path, TValue::from(translate(text)));
    }
}

bool TAppSettingGuiAdapter::set_gui_objects(IAppSettingRowItemRef edit, IAppSettingRowItemRef select) {
    {
        const std::lock_guard lock(Flock);
        Fedit_object = edit;
        Fselect_object = select;
    }
    const std::string shown_title = title();
    const std::string shown_hint = hint();
    if (edit != nullptr) {
        edit->set_text(shown_title, shown_hint);
        edit->set_style_lookup(edit_style_lookup());
        set_description({});
        CopyStylesData(*edit);
    }
    if (select != nullptr) {
        select->set_text(shown_title, shown_hint);
        select->set_style_lookup(select_style_lookup());
    }
    return true;
}

IAppSettingRowItemRef TAppSettingGuiAdapter::edit_object() const {
    const std::lock_guard lock(Flock);
    return Fedit_object;
}

IAppSettingRowItemRef TAppSettingGuiAdapter::select_object() const {
    const std::lock_guard lock(Flock);
    return Fselect_object;
}

void TAppSettingGuiAdapter::refresh_gui(bool all) {
    if (const IAppSettingRowItemRef item = edit_object()) {
        item->request_style_lookup();
    }
    if (const IAppSettingRowItemRef item = select_object(); all && item != nullptr) {
        item->request_style_lookup();
    }
}

IAppSettingGuiAdapterRef new_gui_adapter(const IAppSettingRef& setting) {
    return std::make_shared<TAppSettingGuiAdapter>(setting);
}

bool description_link_opens(std::string_view target) noexcept {
    for (const std::string_view scheme : {"https://", "http://", "mailto:"}) {
        if (starts_with_nocase(target, scheme) && target.size() > scheme.size()) {
            return target.find_first_of(" \t\r\n") == std::string_view::npos;
        }
    }
    return false;
}

}  // namespace zorv
