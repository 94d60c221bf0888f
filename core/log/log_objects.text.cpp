// The text lines of an event: storing, rendering with marks and indentation, and the event's line operations.

#include "core/log/log_objects.hpp"

#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/base/core_interfaces.hpp"
#include "core/base/strings.hpp"
#include "core/log/log_objects.event.hpp"
#include "core/path/utils.text.var_rec.hpp"

namespace zorv {

std::string format_failure_text(std::string_view fmt, FormatArgs params, std::string_view message) {
    std::string text = "Log entry " + quote_text(fmt) + " led to exception " + std::string(message) + "\n";
    text += "Param(s) dump (" + std::to_string(params.size()) + ")\n";
    for (const TVarRec& param : params) {
        text += "  " + var_rec_to_text(param) + "\n";
    }
    return text;
}

std::shared_ptr<TLogTextFormatEntry> TLogTextFormatEntry::Create(std::string_view fmt, std::int32_t version) {
    auto line = std::make_shared<TLogTextFormatEntry>(version);
    line->Ffmt_str = fmt;
    return line;
}

std::shared_ptr<TLogTextFormatEntry> TLogTextFormatEntry::Create(std::string_view fmt, FormatArgs params) {
    auto line = std::make_shared<TLogTextFormatEntry>();
    line->Ffmt_str = fmt;
    line->FParams.assign(params.begin(), params.end());
    return line;
}

std::string TLogTextFormatEntry::text() const {
    if (FParams.empty()) {
        return Ffmt_str;
    }
    try {
        return vformat_text(Ffmt_str, FParams);
    } catch (const std::exception& error) {
        return format_failure_text(Ffmt_str, FParams, error.what());
    }
}

std::string TLogTextFormatEntry::translated_text() const {
    try {
        return FParams.empty() ? translate(Ffmt_str) : translate_fmt(Ffmt_str, FormatArgs(FParams));
    } catch (const std::exception& error) {
        return format_failure_text(Ffmt_str, FParams, error.what());
    }
}

bool TLogTextFormatEntry::get_bool() const {
    const ECheckValue value = checked();
    return value == cv_radio_button || value == cv_checkbox_with_check;
}

void TLogTextFormatEntry::set_bool(bool value) {
    set_checked(value ? cv_checkbox_with_check : cv_black_square_button);
}

void TLogTextFormatEntry::store(std::string_view fmt) {
    Ffmt_str = fmt;
    FParams.clear();
}

void TLogTextFormatEntry::store(std::string_view fmt, FormatArgs params) {
    Ffmt_str = fmt;
    FParams.assign(params.begin(), params.end());
}

ILogTextFormatEntryRef TLogTextFormatEntry::LocalisedStore(std::string_view fmt) {
    store(fmt);
    return shared_from_this();
}

ILogTextFormatEntryRef TLogTextFormatEntry::LocalisedStore(std::string_view fmt, FormatArgs params) {
    store(fmt, params);
    return shared_from_this();
}

std::vector<std::string> TLogEvent::render_lines(const TLogTextList& lines, int indent, std::string_view top_prefix,
                                                 std::string_view center_prefix, std::string_view bottom_prefix,
                                                 bool translated) const {
    std::vector<std::string> result;
    result.reserve(lines.size());
    const std::size_t middle = lines.size() <= 1 ? 0 : lines.size() / 2;
    ILogRootRef root;
    bool root_sought = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string text(i < middle ? top_prefix : i == middle ? center_prefix : bottom_prefix);
        if (i > 0) {
            text.append(static_cast<std::size_t>(std::max(indent, 0)), ' ');
        }
        const ECheckValue mark = lines[i]->checked();
        if (mark != cv_nothing) {
            if (!root_sought || !root) {
                root_sought = true;
                have_root(root);
            }
            text += root ? root->check_string(mark) : std::string(default_check_string(mark));
            text += ' ';
        }
        text += translated ? lines[i]->translated_text() : lines[i]->text();
        result.push_back(std::move(text));
    }
    return result;
}

std::string TLogEvent::text() const {
    return gettextWithIndent(0, "\n", {}, {}, {});
}

std::string TLogEvent::translated_text() const {
    return gettranslatedtextWithIndent(0, "\n", {}, {}, {});
}

TLogTextList TLogEvent::text_list() const {
    const std::shared_lock lock(FMrew);
    return FTexts;
}

std::int32_t TLogEvent::text_list_count() const {
    const std::shared_lock lock(FMrew);
    return static_cast<std::int32_t>(FTexts.size());
}

bool TLogEvent::no_text() const {
    const std::shared_lock lock(FMrew);
    return FTexts.empty();
}

std::string TLogEvent::gettextWithIndent(int indent, std::string_view separator, std::string_view top_prefix,
                                         std::string_view center_prefix, std::string_view bottom_prefix) const {
    return join(gettextArrayWithIndent(indent, top_prefix, center_prefix, bottom_prefix), separator);
}

std::string TLogEvent::gettranslatedtextWithIndent(int indent, std::string_view separator, std::string_view top_prefix,
                                                   std::string_view center_prefix,
                                                   std::string_view bottom_prefix) const {
    return join(gettranslatedtextArrayWithIndent(indent, top_prefix, center_prefix, bottom_prefix), separator);
}

std::vector<std::string> TLogEvent::gettextArrayWithIndent(int indent, std::string_view top_prefix,
                                                           std::string_view center_prefix,
                                                           std::string_view bottom_prefix) const {
    // The lines are copied under the lock and rendered outside it, where the root may be asked for marks.
    return render_lines(text_list(), indent, top_prefix, center_prefix, bottom_prefix, false);
}

std::vector<std::string> TLogEvent::gettranslatedtextArrayWithIndent(int indent, std::string_view top_prefix,
                                                                     std::string_view center_prefix,
                                                                     std::string_view bottom_prefix) const {
    return render_lines(text_list(), indent, top_prefix, center_prefix, bottom_prefix, true);
}

void TLogEvent::add_text(const ILogTextFormatEntryRef& line) {
    const std::scoped_lock lock(FMrew);
    Flast_ticks = THRTimeStamp::GetTimeStamp();
    FTexts.push_back(line);
}

void TLogEvent::insert_text(const ILogTextFormatEntryRef& line) {
    const std::scoped_lock lock(FMrew);
    FTexts.insert(FTexts.begin(), line);
}

ILogTextFormatEntryRef TLogEvent::AddLogText(std::string_view txt) {
    ILogTextFormatEntryRef line = TLogTextFormatEntry::Create(txt);
    add_text(line);
    return line;
}

ILogTextFormatEntryRef TLogEvent::AddLogText(std::string_view fmt, FormatArgs params) {
    ILogTextFormatEntryRef line = TLogTextFormatEntry::Create(fmt, params);
    add_text(line);
    return line;
}

ILogTextFormatEntryRef TLogEvent::AddLogText(std::string_view txt, bool value) {
    ILogTextFormatEntryRef line = TLogTextFormatEntry::Create(txt);
    line->set_bool(value);
    add_text(line);
    return line;
}

TLogTextList TLogEvent::AddLogTextArray(std::span<const ILogTextFormatEntryRef> list) {
    const std::scoped_lock lock(FMrew);
    Flast_ticks = THRTimeStamp::GetTimeStamp();
    FTexts.insert(FTexts.end(), list.begin(), list.end());
    return FTexts;
}

TLogTextList TLogEvent::AddLogTextArray(std::string_view title, std::span<const std::string> list,
                                        std::string_view list_prefix) {
    TLogTextList added;
    if (!title.empty()) {
        added.push_back(AddLogText(title));
    }
    for (const std::string& item : list) {
        added.push_back(AddLogText(list_prefix.empty() ? item : std::string(list_prefix) + item));
    }
    return added;
}

TLogTextList TLogEvent::AddLogTextArray(std::span<const std::string> list) {
    return AddLogTextArray({}, list, {});
}

ILogTextFormatEntryRef TLogEvent::InsertLogText(std::string_view txt) {
    ILogTextFormatEntryRef line = TLogTextFormatEntry::Create(txt);
    insert_text(line);
    return line;
}

ILogTextFormatEntryRef TLogEvent::InsertLogText(std::string_view fmt, FormatArgs params) {
    ILogTextFormatEntryRef line = TLogTextFormatEntry::Create(fmt, params);
    insert_text(line);
    return line;
}

ILogTextFormatEntryRef TLogEvent::add_oserror() {
    const int error = errno;
    if (error == 0) {
        return nullptr;
    }
    char buffer[256] = {};
    // The GNU form answers its own text, which need not be the buffer.
    const char* message = ::strerror_r(error, buffer, sizeof buffer);
    return AddLogText("OS Error 0x%.8X - \"%s\"", make_format_args(error, std::string(message)));
}

void TLogEvent::setTextRemoveIndent(std::string_view text) {
    TLogTextList lines;
    for (std::string_view piece : split(text, "\r\n")) {
        std::size_t start = 0;
        while (start < piece.size() && static_cast<unsigned char>(piece[start]) <= 0x20) {
            ++start;
        }
        if (start < piece.size()) {
            lines.push_back(TLogTextFormatEntry::Create(piece.substr(start)));
        }
    }
    {
        const std::scoped_lock lock(FMrew);
        FTexts.swap(lines);
    }
    notify_gui();
    // The former lines go here, outside the lock.
}

}  // namespace zorv
