#include "downloader/gui/logic/notif_interfaces.hpp"

#include <array>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "core/base/core_interfaces.hpp"
#include "downloader/localisation/localisation.interfaces.hpp"
#include "downloader/settings/appsettings.core.hpp"

namespace zorv {

namespace {

struct StandardButton {
    std::int32_t modal_result;
    std::string_view caption;
};

constexpr std::array<StandardButton, 35> standard_buttons = {{
    {1, ZORV_TX("Ok")},         {2, ZORV_TX("Cancel")},      {3, ZORV_TX("Abort")},      {4, ZORV_TX("Retry")},
    {5, ZORV_TX("Ignore")},     {6, ZORV_TX("Yes")},         {7, ZORV_TX("No")},         {8, ZORV_TX("Close")},
    {9, ZORV_TX("Help")},       {10, ZORV_TX("Try again")},  {11, ZORV_TX("Continue")},  {12, ZORV_TX("All")},
    {13, ZORV_TX("No to all")}, {14, ZORV_TX("Yes to all")}, {32, ZORV_TX("Update")},    {33, ZORV_TX("Allow")},
    {34, ZORV_TX("Deny")},      {35, ZORV_TX("Accept")},     {36, ZORV_TX("Reject")},    {37, ZORV_TX("Download")},
    {38, ZORV_TX("Upload")},    {39, ZORV_TX("Install")},    {40, ZORV_TX("Uninstall")}, {41, ZORV_TX("Keep")},
    {42, ZORV_TX("Remove")},    {43, ZORV_TX("Delete")},     {44, ZORV_TX("Rename")},    {45, ZORV_TX("Copy")},
    {46, ZORV_TX("Move")},      {47, ZORV_TX("Duplicate")},  {48, ZORV_TX("Link")},      {49, ZORV_TX("Clone")},
    {50, ZORV_TX("Comment")},   {51, ZORV_TX("Feedback")},   {52, ZORV_TX("Open log")},
}};

struct MessageButton {
    TMsgDlgBtn button;
    std::int32_t modal_result;
    bool negative;
};

// In the order of the set's bits.
constexpr std::array<MessageButton, 12> message_buttons = {{
    {TMsgDlgBtn::mbYes, 6, false},
    {TMsgDlgBtn::mbNo, 7, true},
    {TMsgDlgBtn::mbOK, 1, false},
    {TMsgDlgBtn::mbCancel, 2, true},
    {TMsgDlgBtn::mbAbort, 3, true},
    {TMsgDlgBtn::mbRetry, 4, false},
    {TMsgDlgBtn::mbIgnore, 5, false},
    {TMsgDlgBtn::mbAll, 12, false},
    {TMsgDlgBtn::mbNoToAll, 13, true},
    {TMsgDlgBtn::mbYesToAll, 14, false},
    {TMsgDlgBtn::mbHelp, 9, false},
    {TMsgDlgBtn::mbClose, 8, true},
}};

constexpr std::string_view negative_style = "ButtonStyleActionNoZorv";

class TNotificationInstance final : public INotificationInstanceInternal,
                                    public std::enable_shared_from_this<TNotificationInstance> {
public:
    TNotificationInstance(std::string_view auid, std::string_view adialog_id) : Fuid(auid), Fdialog_id(adialog_id) {}

    [[nodiscard]] TDateTime close_time() const override { return read(&TNotificationInstance::Fclose_time); }
    [[nodiscard]] TDateTime creation_time() const override { return read(&TNotificationInstance::Fcreation_time); }
    [[nodiscard]] std::string dialog_return() const override { return read(&TNotificationInstance::Fdialog_return); }
    [[nodiscard]] TDateTime presentation_time() const override {
        return read(&TNotificationInstance::Fpresentation_time);
    }
    [[nodiscard]] TDateTime show_time() const override { return read(&TNotificationInstance::Fshow_time); }
    [[nodiscard]] ENotificationInstanceState state() const override { return read(&TNotificationInstance::Fstate); }
    [[nodiscard]] std::string uid() const override { return read(&TNotificationInstance::Fuid); }
    [[nodiscard]] std::string dialog_id() const override { return read(&TNotificationInstance::Fdialog_id); }
    void set_show_time(TDateTime value) override { write(&TNotificationInstance::Fshow_time, value); }
    [[nodiscard]] SDialogFlags dialog_flags() const override { return read(&TNotificationInstance::Fdialog_flags); }
    void Setdialog_flags(SDialogFlags value) override { write(&TNotificationInstance::Fdialog_flags, value); }
    [[nodiscard]] std::int32_t modal_result() const override { return read(&TNotificationInstance::Fmodal_result); }
    void set_modal_result(std::int32_t value) override { write(&TNotificationInstance::Fmodal_result, value); }
    [[nodiscard]] TButtonList dialog_buttons() const override { return read(&TNotificationInstance::Fdialog_buttons); }
    [[nodiscard]] TDialogParameters dialog_parameters() const override {
        return read(&TNotificationInstance::Fdialog_parameters);
    }
    void set_dialog_parameter(std::string_view name, TDialogParam value) override {
        const std::unique_lock lock(Fmrew);
        Fdialog_parameters.insert_or_assign(std::string(name), std::move(value));
    }
    [[nodiscard]] TDialogParam dialog_parameter(std::string_view name) const override {
        const std::shared_lock lock(Fmrew);
        const auto found = Fdialog_parameters.find(name);
        return found == Fdialog_parameters.end() ? TDialogParam{} : found->second;
    }
    void set_completion_callback(NotificationCompletionCB cb) override {
        write(&TNotificationInstance::FcompCB, std::move(cb));
    }
    void set_completion_interface(std::shared_ptr<INotificationCompletion> intf) override {
        write(&TNotificationInstance::FcompIntf, std::move(intf));
    }

    void build_message_dialog(std::string_view Atitle, std::string_view AMessage, TMsgDlgType ADialogType,
                              TMsgDlgButtons AButtons, std::shared_ptr<IAppSetting> aRememberOpt) override {
        TButtonList buttons;
        for (const MessageButton& row : message_buttons) {
            if (AButtons.contains(row.button)) {
                buttons.push_back(create_button(translate(standard_button_caption(row.modal_result)), row.modal_result,
                                                row.negative ? negative_style : "", "", {}));
            }
        }
        std::optional<std::int32_t> remembered;
        if (aRememberOpt) {
            remembered = static_cast<std::int32_t>(aRememberOpt->current_value()->as_integer());
        }
        const std::unique_lock lock(Fmrew);
        Fdialog_flags = {EDialogFlags::dialogflag_modal};
        Fdialog_parameters.insert_or_assign("title", std::string(Atitle));
        Fdialog_parameters.insert_or_assign("body", std::string(AMessage));
        Fdialog_parameters.insert_or_assign("dialog_type", ADialogType);
        if (aRememberOpt) {
            Fmodal_result = *remembered;
            Fdialog_flags.insert(EDialogFlags::dialogflag_remember_enabled);
            Fdialog_parameters.insert_or_assign("ioption", std::move(aRememberOpt));
        }
        Fdialog_buttons = std::move(buttons);
    }

    [[nodiscard]] TButtonRec create_button(std::string_view aCaption, std::int32_t aModalResult,
                                           std::string_view aStyleLookup, std::string_view aHint,
                                           TButtonClickProc aOnClick) const override {
        TButtonRec button;
        button.Caption = std::string(aCaption);
        button.OnClick = std::move(aOnClick);
        if (aModalResult != 0) {
            button.props.push_back({"modalresult", std::to_string(aModalResult)});
        }
        if (!aHint.empty()) {
            button.props.push_back({"hint", std::string(aHint)});
        }
        if (!aStyleLookup.empty()) {
            button.props.push_back({"StyleLookup", std::string(aStyleLookup)});
        }
        return button;
    }

    TButtonRec add_button(std::string_view aCaption, std::int32_t aModalResult, std::string_view aStyleLookup,
                          std::string_view aHint, TButtonClickProc aOnClick) override {
        TButtonRec button = create_button(aCaption, aModalResult, aStyleLookup, aHint, std::move(aOnClick));
        const std::unique_lock lock(Fmrew);
        Fdialog_buttons.push_back(button);
        return button;
    }

    TButtonRec add_standard_button(std::int32_t aModalResult, std::string_view aStyleLookup,
                                   std::string_view aHint) override {
        const std::string_view original = standard_button_caption(aModalResult);
        const std::string caption = original.empty() ? std::string() : translate(original);
        TButtonRec button = create_button(caption, aModalResult, aModalResult == 0 ? "" : aStyleLookup, aHint, {});
        const std::unique_lock lock(Fmrew);
        if (aModalResult != 0) {
            if (auto existing = Fdialog_buttons.GetButton(aModalResult)) {
                return *std::move(existing);
            }
        }
        Fdialog_buttons.push_back(button);
        return button;
    }

    bool build_buttons_from_script(std::string_view txt, bool clear_first) override {
        const std::unique_lock lock(Fmrew);
        if (clear_first) {
            Fdialog_buttons.clear();
        }
        return Fdialog_buttons.ParseButtons(txt);
    }

    void set_auto_answer(std::int32_t aModalResult, std::uint32_t aDelaySeconds) override {
        const std::unique_lock lock(Fmrew);
        FautoAnswer_result = aModalResult;
        FautoAnswer_delay = aDelaySeconds;
    }
    bool have_auto_answer(std::int32_t& aModalResult, std::uint32_t& aDelay) const override {
        const std::shared_lock lock(Fmrew);
        if (FautoAnswer_result == 0) {
            return false;
        }
        aModalResult = FautoAnswer_result;
        aDelay = FautoAnswer_delay;
        return true;
    }

    bool set_prepared() override {
        const std::unique_lock lock(Fmrew);
        using enum ENotificationInstanceState;
        if (Fstate != notification_state_empty && Fstate != notification_state_prepared) {
            return false;
        }
        Fstate = notification_state_prepared;
        return true;
    }

    void set_dialog_return(std::string_view value) override {
        write(&TNotificationInstance::Fdialog_return, std::string(value));
    }

    void set_state(ENotificationInstanceState value) override {
        NotificationCompletionCB callback;
        std::shared_ptr<INotificationCompletion> receiver;
        {
            const std::unique_lock lock(Fmrew);
            if (value == Fstate) {
                return;
            }
            Fstate = value;
            using enum ENotificationInstanceState;
            if (value == notification_state_prepared) {
                Fcreation_time = now_local();
            } else if (value == notification_state_showing) {
                Fpresentation_time = now_local();
            } else if (value == notification_state_presented) {
                Fclose_time = now_local();
            }
            callback = FcompCB;
            receiver = FcompIntf;
        }
        const INotificationInstanceRef self = shared_from_this();
        if (callback) {
            callback(self);
        }
        if (receiver) {
            receiver->notification_changed(self);
        }
    }

private:
    template <class Field>
    [[nodiscard]] Field read(Field TNotificationInstance::*field) const {
        const std::shared_lock lock(Fmrew);
        return this->*field;
    }
    template <class Field, class Value>
    void write(Field TNotificationInstance::*field, Value&& value) {
        const std::unique_lock lock(Fmrew);
        this->*field = std::forward<Value>(value);
    }

    mutable std::shared_mutex Fmrew;
    std::string Fuid;
    TDateTime Fclose_time = 0;
    TDateTime Fcreation_time = 0;
    TDateTime Fpresentation_time = 0;
    TDateTime Fshow_time = 0;
    std::int32_t Fmodal_result = 0;
    std::string Fdialog_return;
    std::string Fdialog_id;
    SDialogFlags Fdialog_flags;
    TButtonList Fdialog_buttons;
    TDialogParameters Fdialog_parameters;
    ENotificationInstanceState Fstate = ENotificationInstanceState::notification_state_empty;
    NotificationCompletionCB FcompCB;
    std::shared_ptr<INotificationCompletion> FcompIntf;
    std::int32_t FautoAnswer_result = 0;
    std::uint32_t FautoAnswer_delay = 0;
};

}  // namespace

std::string_view standard_button_caption(std::int32_t modal_result) noexcept {
    for (const StandardButton& row : standard_buttons) {
        if (row.modal_result == modal_result) {
            return row.caption;
        }
    }
    return {};
}

std::string param_text(const TDialogParameters& params, std::string_view name) {
    const auto found = params.find(name);
    if (found == params.end()) {
        return {};
    }
    const std::string* text = std::get_if<std::string>(&found->second);
    return text ? *text : std::string();
}

INotificationInstanceRef new_notification(std::string_view auid, std::string_view adialog_id) {
    return std::make_shared<TNotificationInstance>(auid, adialog_id);
}

}  // namespace zorv
