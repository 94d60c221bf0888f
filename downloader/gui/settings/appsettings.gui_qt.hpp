#pragma once

// The settings list in Qt: the row styles (widget trees whose object names are the element names), the row items
// that the toolkit-free row adapters draw on, the editors wired to each setting's edit value, and the two lists of the
// settings form (navigation and editors) with the search box.
//
// Rows are rebuilt from the edit values every time their style is applied, so what the user did lives in the edit
// values, never in the controls. The editors exist only while the store is editing: the form builds the lists after
// `start_edit_settings` at each opening.

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include <QMetaObject>
#include <QPointer>
#include <QString>

#include "downloader/engine/model/ydl_interfaces.credentials.hpp"
#include "downloader/settings/appsettings.store.hpp"

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPixmap;
class QWidget;

namespace zorv {

/// What the settings list needs from its neighbours, handed in so that it includes none of them.
struct TSettingsGuiServices {
    /// Edits entry `index` of the credential list modally (`index` equal to the length: a new entry); true when the
    /// list was replaced by the edited one.
    std::function<bool(std::vector<TCredentialHandler>& list, std::int32_t index, std::string_view match_str)>
        edit_global;
    /// The flag picture of a choice's locale (a language code such as "fr-FR"); a null pixmap when there is none.
    std::function<QPixmap(std::string_view flag_id)> flag_image;
};

/// Builds the widget tree of a row style (matched without regard to case); null for an unknown style.
[[nodiscard]] QWidget* build_setting_style(std::string_view style, QWidget* parent);
/// The element of that name (without regard to case) in `root`, `root` itself included; null when missing.
[[nodiscard]] QWidget* find_style_element(QWidget& root, std::string_view name);
/// Applies one style datum ("element.Property") to a row's tree; an unknown element or property changes nothing.
void apply_style_data(QWidget& root, std::string_view path, const TValue& value);

class TSettingRowItem;

class TAppSettingsGUIAdapter {
public:
    TAppSettingsGUIAdapter(IAppSettingsRef settings, QLineEdit* search_edit, QListWidget* search_result,
                           QListWidget* setting_list, TSettingsGuiServices services);
    ~TAppSettingsGUIAdapter();
    TAppSettingsGUIAdapter(const TAppSettingsGUIAdapter&) = delete;
    TAppSettingsGUIAdapter& operator=(const TAppSettingsGUIAdapter&) = delete;

    /// Empties and rebuilds both lists; the store keeps the search term and the expertise level.
    void generate_settings_gui();
    [[nodiscard]] bool start_edit_settings();
    bool end_edit_settings(bool was_cancelled);

    [[nodiscard]] const std::vector<IAppSettingGuiAdapterRef>& gui_adapters() const noexcept { return FGuiAdapters; }
    /// The row of a setting in the editor list, or null. A row that waits for the view gets its controls now.
    [[nodiscard]] QListWidgetItem* edit_item_of(std::string_view setting_name) const;
    [[nodiscard]] QWidget* edit_widget_of(std::string_view setting_name) const;
    /// Where Tab (`forward`) or Shift+Tab goes from `from` in `window`: the editor list's controls in the order its
    /// rows show, rows that wait for their controls getting them on the way, and the form's other controls in their
    /// own order around them. Null leaves the choice to the toolkit.
    [[nodiscard]] QWidget* next_focus(QWidget& window, QWidget* from, bool forward) const;
    /// The notice over the editor list that a search found nothing; hidden otherwise.
    [[nodiscard]] QWidget* no_match_notice() const { return FNoMatch; }

private:
    void search_changed(const QString& text);
    void navigation_clicked(QListWidgetItem* item);
    void close_dropdowns();
    void detach_rows();
    void end_batches();
    /// Builds the waiting rows in and near the view of the editor list.
    void build_rows_near_view();
    /// The same once the current event is done; calls in between add nothing.
    void schedule_build();
    void follow_focus(QWidget* focused);
    void make_no_match();
    void place_no_match();
    /// Shows that a search found no setting, or hides the notice.
    void show_no_match();

    IAppSettingsRef Fsettings;
    QPointer<QLineEdit> FSearchEdit;
    QPointer<QListWidget> FSelectBox;
    QPointer<QListWidget> FSettingsBox;
    std::vector<IAppSettingGuiAdapterRef> FGuiAdapters;
    std::vector<std::shared_ptr<TSettingRowItem>> Frows;
    std::shared_ptr<TSettingsGuiServices> Fservices;
    std::vector<QMetaObject::Connection> Fconnections;
    QPointer<QObject> Fresize_filter;
    QPointer<QWidget> FNoMatch;
    bool build_pending_ = false;
    std::shared_ptr<bool> Falive = std::make_shared<bool>(true);
};

}  // namespace zorv
