#include "downloader/gui/logic/dialogpop.buttons.hpp"

#include <array>
#include <utility>

#include "core/base/strings.hpp"
#include "core/base/unicode.hpp"

namespace zorv {

namespace {

[[nodiscard]] constexpr bool is_blank(char c) noexcept {
    return c == ' ' || c == '\t';
}
[[nodiscard]] constexpr bool is_control(char c) noexcept {
    return static_cast<unsigned char>(c) < 32;
}
[[nodiscard]] constexpr bool is_octal(char c) noexcept {
    return c >= '0' && c <= '7';
}

void append_code_unit(std::string& target, std::uint32_t code) {
    const auto unit = static_cast<char32_t>(code & 0xFFFF);
    // A lone 16-bit surrogate has no UTF-8 form of its own.
    append_utf8(target, unit >= 0xD800 && unit <= 0xDFFF ? U'\uFFFD' : unit);
}

/// Reads the escape whose backslash stands before `pos`; `pos` moves past it.
void read_escape(std::string_view text, std::size_t& pos, std::string& value) {
    if (pos >= text.size()) {
        return;
    }
    static constexpr std::array<std::pair<char, char>, 13> simple = {{{'"', '"'},
                                                                      {'\'', '\''},
                                                                      {'<', '<'},
                                                                      {'>', '>'},
                                                                      {'?', '?'},
                                                                      {'\\', '\\'},
                                                                      {'a', '\a'},
                                                                      {'b', '\b'},
                                                                      {'f', '\f'},
                                                                      {'n', '\n'},
                                                                      {'r', '\r'},
                                                                      {'t', '\t'},
                                                                      {'v', '\v'}}};
    const char c = text[pos];
    for (const auto& [from, to] : simple) {
        if (c == from) {
            value.push_back(to);
            ++pos;
            return;
        }
    }
    if (is_octal(c)) {
        std::uint32_t code = 0;
        while (pos < text.size() && is_octal(text[pos])) {
            code = ((code << 3) | static_cast<std::uint32_t>(text[pos++] - '0')) & 0xFFFF;
        }
        append_code_unit(value, code);
        return;
    }
    ++pos;
    if (c == 'x' || c == 'u') {
        std::uint32_t code = 0;
        const std::size_t first = pos;
        while (pos < text.size() && hex_digit_value(text[pos]) >= 0) {
            code = ((code << 4) | static_cast<std::uint32_t>(hex_digit_value(text[pos++]))) & 0xFFFF;
        }
        if (pos > first) {
            append_code_unit(value, code);
        }
    }
    // Any other character: the backslash and the character are dropped.
}

void skip_blanks(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && is_blank(text[pos])) {
        ++pos;
    }
}

[[nodiscard]] bool ends_attribute_list(std::string_view text, std::size_t pos) {
    return pos >= text.size() || text[pos] == '\r' || text[pos] == '\n' || text[pos] == '>';
}

std::string read_value(std::string_view text, std::size_t& pos) {
    std::string value;
    const bool quoted = text[pos] == '"';
    if (quoted) {
        ++pos;
    }
    while (pos < text.size() && !is_control(text[pos])) {
        const char c = text[pos];
        if (quoted && c == '"') {
            ++pos;
            break;
        }
        if (!quoted && (c == ' ' || c == '>')) {
            break;
        }
        ++pos;
        if (c == '\\') {
            read_escape(text, pos, value);
        } else {
            value.push_back(c);
        }
    }
    return value;
}

/// Nothing at the end of the attribute list; otherwise `pos` ends on the character that stopped the reader.
std::optional<TScriptAttribute> read_attribute(std::string_view text, std::size_t& pos) {
    skip_blanks(text, pos);
    if (ends_attribute_list(text, pos)) {
        return std::nullopt;
    }
    const std::size_t name_end = std::min(text.find_first_of("=,>", pos), text.size());
    TScriptAttribute attribute{std::string(trim_right(text.substr(pos, name_end - pos))), {}};
    pos = name_end;
    if (pos >= text.size() || text[pos] != '=') {
        if (pos < text.size() && text[pos] == ',') {
            ++pos;  // a comma between quotes of a name; passing it keeps the reader moving
        }
        return attribute;
    }
    ++pos;
    skip_blanks(text, pos);
    if (!ends_attribute_list(text, pos)) {
        attribute.value = read_value(text, pos);
    }
    return attribute;
}

void parse_entry(std::string_view entry, TButtonList& list) {
    TButtonRec button;
    const std::size_t open = entry.find('<');
    if (open == std::string_view::npos || open == 0) {
        button.Caption = std::string(entry);
        list.push_back(std::move(button));
        return;
    }
    std::size_t pos = open + 1;
    while (true) {
        std::optional<TScriptAttribute> attribute = read_attribute(entry, pos);
        if (!attribute) {
            break;
        }
        attribute->name = ascii_lower(attribute->name);
        if (attribute->name == "onclick" || attribute->name == "action") {
            button.Action = std::move(attribute->value);
        } else {
            button.props.push_back({std::move(attribute->name), std::move(attribute->value)});
        }
        skip_blanks(entry, pos);
        if (pos >= entry.size() || entry[pos] == '>') {
            break;
        }
    }
    // An empty tag or a line break inside it ends the tag there; the caption before it stays.
    const std::size_t tag_end = pos < entry.size() && entry[pos] == '>' ? pos + 1 : entry.size();
    std::string caption(entry.substr(0, open));
    caption.append(entry.substr(tag_end));
    button.Caption = std::string(trim(caption));
    list.push_back(std::move(button));
}

[[nodiscard]] std::string without_quotes(std::string_view text) {
    return replace_all(text, "\"", "");
}

}  // namespace

void TButtonRec::init() {
    Obj = nullptr;
    Caption.clear();
    Action.clear();
    props.clear();
}

std::string TButtonRec::GetScript() const {
    std::string script(trim(Caption));
    if (Action.empty() && props.empty()) {
        return script;
    }
    std::string parts;
    if (!Action.empty()) {
        parts.append("action=\"").append(without_quotes(Action)).append("\" ");
    }
    for (const TObjProp& prop : props) {
        parts.append(prop.name).append("=\"").append(without_quotes(prop.value)).append("\" ");
    }
    return script.append("<").append(trim(parts)).append(">");
}

std::int32_t TButtonRec::ModalResult() const {
    for (const TObjProp& prop : props) {
        if (prop.name == "modalresult") {
            return parse_integer<std::int32_t>(prop.value).value_or(0);
        }
    }
    return 0;
}

std::optional<std::string> TButtonRec::property(std::string_view name) const {
    for (const TObjProp& prop : props) {
        if (equals_nocase(prop.name, name)) {
            return prop.value;
        }
    }
    return std::nullopt;
}

std::optional<TButtonType> button_type_of_modal_result(std::int32_t modal_result) noexcept {
    static constexpr std::array<TButtonType, 14> by_result = {
        TButtonType::OKButton,      TButtonType::CancelButton,   TButtonType::AbortButton,    TButtonType::RetryButton,
        TButtonType::IgnoreButton,  TButtonType::YesButton,      TButtonType::NoButton,       TButtonType::CloseButton,
        TButtonType::HelpButton,    TButtonType::TryAgainButton, TButtonType::ContinueButton, TButtonType::AllButton,
        TButtonType::NoToAllButton, TButtonType::YesToAllButton};
    if (modal_result < 1 || modal_result > static_cast<std::int32_t>(by_result.size())) {
        return std::nullopt;
    }
    return by_result[static_cast<std::size_t>(modal_result - 1)];
}

std::uint32_t ms_windows_button_code(TButtonSet set) noexcept {
    using enum TButtonType;
    struct Row {
        TButtonSet set;
        std::uint32_t code;
    };
    static const std::array<Row, 5> rows = {{{{OKButton, CancelButton}, 1},
                                             {{YesButton, NoButton}, 4},
                                             {{CancelButton, YesButton, NoButton}, 3},
                                             {{CancelButton, RetryButton}, 5},
                                             {{AbortButton, RetryButton, IgnoreButton}, 2}}};
    for (const Row& row : rows) {
        if (row.set == set) {
            return row.code;
        }
    }
    return 0;
}

bool TButtonList::ParseButtons(std::string_view MetaSource) {
    bool inside_quotes = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < MetaSource.size(); ++i) {
        if (MetaSource[i] == '"') {
            inside_quotes = !inside_quotes;
        } else if (MetaSource[i] == ',' && !inside_quotes) {
            if (const std::string_view entry = trim(MetaSource.substr(start, i - start)); !entry.empty()) {
                parse_entry(entry, *this);
            }
            start = i + 1;
        }
    }
    if (const std::string_view entry = trim(MetaSource.substr(std::min(start, MetaSource.size())));
        !entry.empty() && !inside_quotes) {
        parse_entry(entry, *this);
    }
    return true;
}

std::string TButtonList::GetScript() const {
    std::vector<std::string> scripts;
    scripts.reserve(size());
    for (const TButtonRec& button : *this) {
        scripts.push_back(button.GetScript());
    }
    return join(scripts, ",");
}

void TButtonList::SetDefault() {
    clear();
    TButtonRec ok;
    ok.Caption = "Ok";
    ok.props.push_back({"modalresult", "1"});
    push_back(std::move(ok));
}

TButtonSet TButtonList::GetButtonSet() const {
    TButtonSet set;
    for (const TButtonRec& button : *this) {
        if (const auto type = button_type_of_modal_result(button.ModalResult())) {
            set.insert(*type);
        }
    }
    return set;
}

std::optional<TButtonRec> TButtonList::GetButton(std::int32_t ModalRes) const {
    for (const TButtonRec& button : *this) {
        if (button.ModalResult() == ModalRes) {
            return button;
        }
    }
    return std::nullopt;
}

void TButtonList::SetButtonObject(std::size_t i, void* o) {
    at(i).Obj = o;
}

void TButtonList::ClearButtonObjects() {
    for (TButtonRec& button : *this) {
        button.Obj = nullptr;
    }
}

std::optional<TButtonRec> TButtonList::FindButton(const void* o) const {
    for (const TButtonRec& button : *this) {
        if (button.Obj == o) {
            return button;
        }
    }
    return std::nullopt;
}

std::int32_t TButtonList::ForEach(const TButtonRecEnumCallback& CB) {
    bool go_on = true;
    std::int32_t calls = 0;
    for (TButtonRec& button : *this) {
        CB(button, go_on);
        ++calls;
        if (!go_on) {
            break;
        }
    }
    return calls;
}

}  // namespace zorv
