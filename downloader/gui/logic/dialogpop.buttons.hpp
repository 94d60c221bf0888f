#pragma once

// The buttons of a dialog and their script form: captions separated by commas, each optionally followed by a tag
// whose attributes give its action and properties ("Download<action="open x" modalresult=37>, Cancel<modalresult=2>").
// Scripts are written by the program itself; a button's action is an action string for the action registry and is
// never handed to a shell.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/enum_set.hpp"

namespace zorv {

struct TObjProp {
    std::string name;
    std::string value;
    friend bool operator==(const TObjProp&, const TObjProp&) = default;
};

struct TButtonRec;
using TButtonClickProc = std::function<void(const TButtonRec& button)>;

struct TButtonRec {
    /// The control that shows the button, set by the dialog form; null until then.
    void* Obj = nullptr;
    std::string Caption;
    /// From the attributes "action" or "onclick".
    std::string Action;
    /// The other attributes in script order, names lower-cased when parsed.
    std::vector<TObjProp> props;
    TButtonClickProc OnClick;

    /// Empties everything but `OnClick`.
    void init();
    /// The script of this button; double quotes are dropped from the action and the values.
    [[nodiscard]] std::string GetScript() const;
    /// The first property named exactly "modalresult" as an integer; 0 when absent or no integer.
    [[nodiscard]] std::int32_t ModalResult() const;
    /// The first property of this name, compared without case.
    [[nodiscard]] std::optional<std::string> property(std::string_view name) const;
};

enum class TButtonType : std::uint8_t {
    OKButton,
    CancelButton,
    YesButton,
    NoButton,
    AbortButton,
    RetryButton,
    IgnoreButton,
    CloseButton,
    HelpButton,
    TryAgainButton,
    ContinueButton,
    AllButton,
    NoToAllButton,
    YesToAllButton,
};
using TButtonSet = EnumSet<TButtonType, std::uint16_t>;

/// The button type of a standard modal result (1 to 14); nothing for any other.
[[nodiscard]] std::optional<TButtonType> button_type_of_modal_result(std::int32_t modal_result) noexcept;
/// The classic message-box code of an exact button set: OK-Cancel 1, Abort-Retry-Ignore 2, Yes-No-Cancel 3, Yes-No 4,
/// Retry-Cancel 5; any other set 0 (OK).
[[nodiscard]] std::uint32_t ms_windows_button_code(TButtonSet set) noexcept;

/// One parsed attribute value, escapes resolved (a numeric escape gives its low 16 bits as UTF-8).
struct TScriptAttribute {
    std::string name;
    std::string value;
};

using TButtonRecEnumCallback = std::function<void(TButtonRec& button, bool& go_on)>;

class TButtonList : public std::vector<TButtonRec> {
public:
    /// Appends the buttons of a script; always true. Each non-empty entry gives one button; a last entry with an
    /// unbalanced double quote is dropped.
    bool ParseButtons(std::string_view MetaSource);
    /// The scripts of all buttons joined by ",".
    [[nodiscard]] std::string GetScript() const;
    /// One button "Ok" with "modalresult" "1".
    void SetDefault();
    [[nodiscard]] TButtonSet GetButtonSet() const;
    [[nodiscard]] std::uint32_t GetMSWindowsButtonSet() const { return ms_windows_button_code(GetButtonSet()); }
    /// The first button whose modal result is `ModalRes`.
    [[nodiscard]] std::optional<TButtonRec> GetButton(std::int32_t ModalRes) const;
    /// `i` must be a valid index.
    void SetButtonObject(std::size_t i, void* o);
    void ClearButtonObjects();
    [[nodiscard]] std::optional<TButtonRec> FindButton(const void* o) const;
    /// Calls `CB` for each button until it clears its flag; answers the number of calls.
    std::int32_t ForEach(const TButtonRecEnumCallback& CB);
};

}  // namespace zorv
