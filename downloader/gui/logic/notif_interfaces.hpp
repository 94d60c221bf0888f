#pragma once

// Notifications: one question or message for the user, pushed from any thread to the process-wide notification
// service, which shows them one at a time through the dialog form registered for their dialog id.
//
// An instance guards its fields with its own multi-reader lock; its completion callbacks run after that lock is
// released, on the thread that changed its state. The service takes no lock of its own while it calls a connector,
// the dialog hook, a completion callback, a deferred call or the shutdown manager, so each of them may call the
// service again. Presentation always happens on the main thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/date_time.hpp"
#include "core/base/enum_set.hpp"
#include "core/base/exception.hpp"
#include "downloader/gui/logic/dialogpop.buttons.hpp"

namespace zorv {

class IAppSetting;

ZORV_EXCEPTION(EUnsupportedPlatformService, Exception);

enum class ENotificationInstanceState : std::uint8_t {
    notification_state_empty,
    notification_state_prepared,
    notification_state_ignored,
    notification_state_queued,
    notification_state_showing,
    notification_state_presented,
};

enum class EDialogFlags : std::uint8_t {
    dialogflag_modal,
    dialogflag_showonce,
    dialogflag_showOnAppTerminate,
    dialogflag_shutdownAppOnClose,
    dialogflag_RestartAppOnClose,
    dialogflag_remember_enabled,
    Dialogflag_immediate,
};
using SDialogFlags = EnumSet<EDialogFlags, std::uint8_t>;

/// The message-dialog types of `build_message_dialog`.
enum class TMsgDlgType : std::uint8_t { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

/// The classic message buttons, bit n of `TMsgDlgButtons` for the n-th.
enum class TMsgDlgBtn : std::uint8_t {
    mbYes,
    mbNo,
    mbOK,
    mbCancel,
    mbAbort,
    mbRetry,
    mbIgnore,
    mbAll,
    mbNoToAll,
    mbYesToAll,
    mbHelp,
    mbClose,
};
using TMsgDlgButtons = EnumSet<TMsgDlgBtn, std::uint16_t>;

/// A named dialog parameter: "title" and "body" are texts (the body HTML), "dialog_type" a `TMsgDlgType`, "ioption"
/// the setting that remembers the answer.
using TDialogParam =
    std::variant<std::monostate, bool, std::int64_t, double, std::string, TMsgDlgType, std::shared_ptr<IAppSetting>>;
using TDialogParameters = std::map<std::string, TDialogParam, std::less<>>;

/// The text of a parameter; empty when it is absent or holds no text.
[[nodiscard]] std::string param_text(const TDialogParameters& params, std::string_view name);

/// Modal results of the program's own standard buttons, beside the classic 1 to 14.
inline constexpr std::int32_t mrUpdate = 32;
inline constexpr std::int32_t mrDownload = 37;
inline constexpr std::int32_t mrKeep = 41;
inline constexpr std::int32_t mrRename = 44;
inline constexpr std::int32_t mrOpenLog = 52;

/// The untranslated caption of a standard modal result (1 to 14, 32 to 52); empty for any other.
[[nodiscard]] std::string_view standard_button_caption(std::int32_t modal_result) noexcept;

class INotificationInstance;
using INotificationInstanceRef = std::shared_ptr<INotificationInstance>;
using NotificationCompletionCB = std::function<void(const INotificationInstanceRef& instance)>;

class INotificationCompletion {
public:
    virtual ~INotificationCompletion() = default;
    virtual void notification_changed(const INotificationInstanceRef& instance) = 0;
};

class INotificationInstance {
public:
    virtual ~INotificationInstance() = default;

    [[nodiscard]] virtual TDateTime close_time() const = 0;
    [[nodiscard]] virtual TDateTime creation_time() const = 0;
    [[nodiscard]] virtual std::string dialog_return() const = 0;
    [[nodiscard]] virtual TDateTime presentation_time() const = 0;
    [[nodiscard]] virtual TDateTime show_time() const = 0;
    [[nodiscard]] virtual ENotificationInstanceState state() const = 0;
    [[nodiscard]] virtual std::string uid() const = 0;
    [[nodiscard]] virtual std::string dialog_id() const = 0;
    /// The earliest local date-time to show; 0 at once.
    virtual void set_show_time(TDateTime value) = 0;
    [[nodiscard]] virtual SDialogFlags dialog_flags() const = 0;
    virtual void Setdialog_flags(SDialogFlags value) = 0;
    [[nodiscard]] virtual std::int32_t modal_result() const = 0;
    virtual void set_modal_result(std::int32_t value) = 0;
    /// Copies, taken under the instance's lock.
    [[nodiscard]] virtual TButtonList dialog_buttons() const = 0;
    [[nodiscard]] virtual TDialogParameters dialog_parameters() const = 0;
    virtual void set_dialog_parameter(std::string_view name, TDialogParam value) = 0;
    [[nodiscard]] virtual TDialogParam dialog_parameter(std::string_view name) const = 0;
    virtual void set_completion_callback(NotificationCompletionCB cb) = 0;
    virtual void set_completion_interface(std::shared_ptr<INotificationCompletion> intf) = 0;
    /// Flags become {modal}; "title", "body", "dialog_type" are set; the buttons are replaced by `AButtons` in the
    /// order of the set. With `aRememberOpt` the remembered value becomes the modal result, the remember flag is added
    /// and the setting is the parameter "ioption".
    virtual void build_message_dialog(std::string_view Atitle, std::string_view AMessage, TMsgDlgType ADialogType,
                                      TMsgDlgButtons AButtons, std::shared_ptr<IAppSetting> aRememberOpt) = 0;
    /// Builds a button without adding it: "modalresult" (when not 0), "hint", "StyleLookup" (when not empty).
    [[nodiscard]] virtual TButtonRec create_button(std::string_view aCaption, std::int32_t aModalResult,
                                                   std::string_view aStyleLookup, std::string_view aHint,
                                                   TButtonClickProc aOnClick) const = 0;
    virtual TButtonRec add_button(std::string_view aCaption, std::int32_t aModalResult, std::string_view aStyleLookup,
                                  std::string_view aHint, TButtonClickProc aOnClick) = 0;
    /// The existing button of that modal result, else a new one with the translated standard caption.
    virtual TButtonRec add_standard_button(std::int32_t aModalResult, std::string_view aStyleLookup = {},
                                           std::string_view aHint = {}) = 0;
    /// The script is the program's own text: never build it from outside text.
    virtual bool build_buttons_from_script(std::string_view txt, bool clear_first) = 0;
    virtual void set_auto_answer(std::int32_t aModalResult, std::uint32_t aDelaySeconds) = 0;
    /// True and both filled when an automatic answer other than 0 is stored; otherwise untouched.
    virtual bool have_auto_answer(std::int32_t& aModalResult, std::uint32_t& aDelay) const = 0;
    /// Empty or prepared becomes prepared, silently; false in any later state.
    virtual bool set_prepared() = 0;
};

class INotificationInstanceInternal : public virtual INotificationInstance {
public:
    virtual void set_dialog_return(std::string_view value) = 0;
    /// A change stamps its time and then, outside the lock, calls the callback and the interface.
    virtual void set_state(ENotificationInstanceState value) = 0;
};

[[nodiscard]] INotificationInstanceRef new_notification(std::string_view auid, std::string_view adialog_id);

using TOnCompleteNotifEvent = std::function<void(const INotificationInstanceRef& instance)>;

/// A dialog form that shows notifications of one dialog id. The service holds it weakly while it is registered, so a
/// destroyed form drops out by itself, and strongly while its dialog is current.
class InotificationGuiConnector {
public:
    virtual ~InotificationGuiConnector() = default;
    [[nodiscard]] virtual std::string getdialog_id() const = 0;
    /// Called on the main thread. True when the dialog is up (or was answered at once); the connector calls
    /// `completion_event` with the instance once it closed. False or an exception: the dialog is not showing.
    virtual bool show_dialog(const INotificationInstanceRef& invoker, TOnCompleteNotifEvent completion_event) = 0;
    virtual bool close_dialog(bool forced) = 0;
    virtual void update_dialog(const std::shared_ptr<void>& sender, std::string_view param) = 0;
};
using InotificationGuiConnectorRef = std::shared_ptr<InotificationGuiConnector>;

/// Told before and after each queued dialog (the main window dims itself).
class IDialogPopNotify {
public:
    virtual ~IDialogPopNotify() = default;
    virtual void before_show_dialog(const INotificationInstanceRef& instance,
                                    const InotificationGuiConnectorRef& connector) = 0;
    virtual void after_show_dialog(const INotificationInstanceRef& instance,
                                   const InotificationGuiConnectorRef& connector) = 0;
};

class IAppShutdown {
public:
    virtual ~IAppShutdown() = default;
    virtual bool request_shutdown(bool restart, std::uint32_t reserved) = 0;
};

/// What the service needs of the GUI: a main-thread timer, posting in order, and leaving the event loop.
struct TNotificationPlatform {
    std::function<void(std::function<void()>)> post;
    std::function<bool()> is_main_thread;
    /// Calls `tick` on the main thread every `interval_ms` until destroyed; answers a handle other than 0.
    std::function<std::uint64_t(std::uint32_t interval_ms, std::function<void()> tick)> create_timer;
    std::function<void(std::uint64_t handle)> destroy_timer;
    /// Leaves the event loop with this exit code, so that the program's normal end runs.
    std::function<void(int exit_code)> leave_event_loop;
};

/// The platform made of the main-thread executor; raises `EUnsupportedPlatformService` without one.
[[nodiscard]] TNotificationPlatform main_thread_notification_platform();

class InotificationService {
public:
    virtual ~InotificationService() = default;
    virtual bool RegisterGuiConnector(const InotificationGuiConnectorRef& cnx) = 0;
    virtual bool UnregisterGuiConnector(const InotificationGuiConnectorRef& cnx) = 0;
    virtual void RegisterDialogPopNotify(std::shared_ptr<IDialogPopNotify> aNotif) = 0;
    virtual void RegisterShutdownManager(std::shared_ptr<IAppShutdown> aShutdown) = 0;
    /// Safe from any thread. False for nothing, a duplicate under "show once", or an immediate instance without a
    /// connector.
    virtual bool PushNotification(const INotificationInstanceRef& inst) = 0;
    /// Starts and stops the 1000 ms queue timer.
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void clear_connectors() = 0;
    /// Runs `aCallback` now when no dialog is current, else after the dialog, at a later queue step.
    virtual void call_when_none_active(std::function<void()> aCallback) = 0;
    [[nodiscard]] virtual bool have_connector(std::string_view id) const = 0;
    [[nodiscard]] virtual bool is_active(std::string_view id, InotificationGuiConnectorRef& connector) const = 0;
};
using InotificationServiceRef = std::shared_ptr<InotificationService>;

class TnotificationService : public InotificationService, public std::enable_shared_from_this<TnotificationService> {
public:
    static constexpr std::uint32_t queue_interval_ms = 1000;

    explicit TnotificationService(TNotificationPlatform platform);
    ~TnotificationService() override;
    TnotificationService(const TnotificationService&) = delete;
    TnotificationService& operator=(const TnotificationService&) = delete;

    bool RegisterGuiConnector(const InotificationGuiConnectorRef& cnx) override;
    bool UnregisterGuiConnector(const InotificationGuiConnectorRef& cnx) override;
    void RegisterDialogPopNotify(std::shared_ptr<IDialogPopNotify> aNotif) override;
    void RegisterShutdownManager(std::shared_ptr<IAppShutdown> aShutdown) override;
    bool PushNotification(const INotificationInstanceRef& inst) override;
    void start() override;
    void stop() override;
    void clear_connectors() override;
    void call_when_none_active(std::function<void()> aCallback) override;
    [[nodiscard]] bool have_connector(std::string_view id) const override;
    [[nodiscard]] bool is_active(std::string_view id, InotificationGuiConnectorRef& connector) const override;

    /// Empties the queue and closes the current dialog by force.
    void clear_notifs();
    /// Empties the queue and the connectors without closing anything.
    void clear_all();
    [[nodiscard]] InotificationGuiConnectorRef active_connector() const;
    /// One turn of the queue: shows the next due notification when no dialog is current, then runs deferred calls.
    /// The timer calls it on the main thread.
    void queue_step();
    [[nodiscard]] std::size_t queued_count() const;

private:
    void present_immediate(const INotificationInstanceRef& inst, const InotificationGuiConnectorRef& connector);
    void present(const INotificationInstanceRef& instance, const InotificationGuiConnectorRef& connector, bool nested,
                 const std::shared_ptr<IDialogPopNotify>& hook);
    void dialog_closed(const INotificationInstanceRef& instance, bool nested);

    struct Impl;
    std::unique_ptr<Impl> d;
};

/// The process-wide service, made on first use with `main_thread_notification_platform`.
[[nodiscard]] InotificationServiceRef get_notification_service();
/// Replaces the process-wide service. The program drops it with null before its event loop ends: the service's end
/// stops its timer and closes the dialog on show.
void set_notification_service(InotificationServiceRef service);

}  // namespace zorv
