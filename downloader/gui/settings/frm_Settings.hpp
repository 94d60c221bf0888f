#pragma once

// The preferences window: the settings list with its search box and level chooser, Apply, Reset To Defaults, Ok and
// Cancel. `Execute` shows it modally while the store edits every setting: Ok makes the edits current, every other way
// of closing drops them (defaults restored by Reset stay). The form is made once and reused.

#include <memory>
#include <vector>

#include <QDialog>
#include <QPointer>

#include "core/base/update.interfaces.hpp"
#include "downloader/gui/settings/appsettings.gui_qt.hpp"
#include "downloader/localisation/localisation.interfaces.hpp"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QSplitter;
class QVariantAnimation;

namespace zorv {

class IDownloadRepository;

struct TSettingsFormServices {
    /// Without `edit_global` the form edits credentials in the program's credentials window.
    TSettingsGuiServices gui;
    /// The program's update bundle, read when the update rule may have changed; null when there is none.
    std::function<std::shared_ptr<IOnlineBundle>()> updater_bundle;
};

class TSettingsForm : public QDialog {
    Q_OBJECT

public:
    explicit TSettingsForm(QWidget* parent = nullptr, TSettingsFormServices services = {});
    ~TSettingsForm() override;

    /// True when the user closed the window with Ok. False at once, showing nothing, while the store cannot edit.
    bool Execute(std::shared_ptr<IDownloadRepository> repository);
    /// Whether the last `Execute` made changes current that its caller has not been told of by its result: an Apply
    /// or a Reset To Defaults before the window was cancelled.
    [[nodiscard]] bool applied_before_cancel() const noexcept { return Fapplied && !Fconfirmed; }
    /// Shows `text` next to `source` for a time that follows its length (4 to 20 seconds).
    void ShowBubble(const QString& text, QWidget* source, int horizontal_offset, int vertical_offset);
    /// Rebuilds the rows after the user interface language changed.
    void handle_translation_changed();
    void do_translation_list_changed(const std::vector<TTranslationAvailable>& list);

    [[nodiscard]] TAppSettingsGUIAdapter* adapter() noexcept { return FAdapter.get(); }
    /// The bubble's text for a new list: how many there are and, with a translator id, how many are its own.
    [[nodiscard]] static QString translation_list_message(const std::vector<TTranslationAvailable>& list,
                                                          std::string_view translator_id);
    /// How long the bubble of that text stays, in seconds.
    [[nodiscard]] static double bubble_duration(const QString& text);

protected:
    /// Sized and placed before it shows: a shown window learns a new size and place from the window system later.
    void setVisible(bool visible) override;
    /// Tab and Shift+Tab follow the rows in the order they show, whatever order they were built in.
    bool focusNextPrevChild(bool next) override;

private:
    void build();
    void first_execute();
    void build_search_menu();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void BtApplyClick();
    void BtResetClick();
    void CbSettingLevelChange(int index);
    void apply_update_rule();
    void refresh_language_list(const IOptionChoicesRef& list);
    void request_translation_list();
    void translator_id_left();
    void check_fragment(const IAppSettingRef& setting, const TValue& value);

    TSettingsFormServices Fservices;
    std::unique_ptr<TAppSettingsGUIAdapter> FAdapter;
    std::shared_ptr<IDownloadRepository> FRepo;
    bool Fapplied = false;
    /// The first show gave the window its size.
    bool Fsized = false;
    bool Fconfirmed = false;
    QLineEdit* EditSearch = nullptr;
    /// The search box's menu: Cut, Copy, Paste, Select all and Clear (Ctrl+E).
    QMenu* DefaultEditPopupMenu = nullptr;
    QListWidget* LBSearch = nullptr;
    QListWidget* LBSettings = nullptr;
    QSplitter* SettingsSplitter = nullptr;
    QComboBox* CbSettingLevel = nullptr;
    QPushButton* BtReset = nullptr;
    QPushButton* BtCancel = nullptr;
    QPushButton* BtApply = nullptr;
    QPushButton* BtOk = nullptr;
    QLabel* LbSettingsTitle = nullptr;
    QPointer<QLabel> PopupBubble;
    QPointer<QVariantAnimation> Ffade;
};

}  // namespace zorv
