#include "downloader/localisation/localisation.core.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <ctime>

#include "core/base/format.hpp"
#include "core/base/regex.hpp"
#include "core/base/strings.hpp"
#include "core/crypto/hash.md_family.hpp"
#include "core/text/strings.encoding.hex.hpp"
#include "downloader/localisation/localisation.items.hpp"

namespace zorv {

namespace {

constexpr std::array<TTranslationFlagCapture, 15> flag_names{{
    {"array", ETranslationFlag::tf_array},
    {"multiline", ETranslationFlag::tf_multiline},
    {"font", ETranslationFlag::tf_font},
    {"printf_var", ETranslationFlag::tf_var_printf},
    {"printf", ETranslationFlag::tf_var_printf},
    {"environment_var", ETranslationFlag::tf_var_environment},
    {"environment", ETranslationFlag::tf_var_environment},
    {"dollar_var", ETranslationFlag::tf_var_dollar},
    {"dvar", ETranslationFlag::tf_var_dollar},
    {"html", ETranslationFlag::tf_html},
    {"keep_links", ETranslationFlag::tf_keep_links},
    {"markdown", ETranslationFlag::tf_markdown},
    {"log", ETranslationFlag::tf_logging},
    {"important", ETranslationFlag::tf_important},
    {"sensitive", ETranslationFlag::tf_sensitive},
}};

std::optional<ETranslationFlag> flag_by_name(std::string_view name) {
    for (const auto& entry : flag_names) {
        if (equals_nocase(entry.name, name)) {
            return entry.flag;
        }
    }
    return std::nullopt;
}

std::string invariant_number(double value) {
    return format_text("%g", value);
}

std::string text_of(const TPropertyValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        return *text;
    }
    if (const auto* integer = std::get_if<std::int64_t>(&value)) {
        return std::to_string(*integer);
    }
    if (const auto* real = std::get_if<double>(&value)) {
        return invariant_number(*real);
    }
    if (const auto* flag = std::get_if<bool>(&value)) {
        return *flag ? "1" : "0";
    }
    return {};
}

// A quoted side of "key=value": trimmed, enclosing quotes removed, a doubled quote inside standing for one.
std::string unquote_side(std::string_view side) {
    side = trim(side);
    if (side.size() >= 2 && side.front() == '"' && side.back() == '"') {
        return replace_all(side.substr(1, side.size() - 2), "\"\"", "\"");
    }
    return std::string(side);
}

std::int64_t unix_now() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

}  // namespace

std::span<const TTranslationFlagCapture> translation_flag_names() {
    return flag_names;
}

std::string flags_to_text(ETranslationFlags flags) {
    std::string text;
    for (const auto& [flag, name] : enum_members<ETranslationFlag>) {
        if (flags.contains(flag)) {
            if (!text.empty()) {
                text += ',';
            }
            text += name;
        }
    }
    return text;
}

ETranslationFlags flags_from_text(std::string_view text) {
    ETranslationFlags flags;
    for (const std::string_view piece : split(text, ",[] ", EmptyPieces::drop)) {
        if (const auto flag = enum_from_name<ETranslationFlag>(trim(piece))) {
            flags.insert(*flag);
        }
    }
    return flags;
}

std::vector<std::string> split_text_lines(std::string_view text) {
    const std::string unix_text = replace_all(text, "\r\n", "\n");
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= unix_text.size()) {
        const std::size_t end = unix_text.find('\n', start);
        if (end == std::string::npos) {
            if (start < unix_text.size()) {
                lines.emplace_back(unix_text.substr(start));
            }
            break;
        }
        lines.emplace_back(unix_text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string lines_md5(const std::vector<std::string>& lines) {
    const auto md5 = TMD5::FastCreate();
    md5->Init();
    for (const std::string& line : lines) {
        md5->Update(std::string_view(line));
    }
    return bytes_to_hex(md5->finalize());
}

std::string object_name(const IReflectedObject* object) {
    if (object == nullptr) {
        return {};
    }
    std::string name = object->name();
    return name.empty() ? "@" + object->class_name() : name;
}

std::string component_path(const IReflectedObject* object, bool stop_at_containers) {
    if (object == nullptr) {
        return {};
    }
    std::string path = object_name(object);
    IReflectedObjectRef parent = object->parent();
    while (parent) {
        if (stop_at_containers) {
            const std::string parent_name = parent->name();
            if (parent->class_name() == "TFormContainerForm" || parent_name == "FormBoundary" ||
                parent_name == "ControlForm") {
                break;
            }
        }
        path.insert(0, object_name(parent.get()) + ".");
        parent = parent->parent();
    }
    return path;
}

std::string style_name_of(const IReflectedObject* object) {
    if (object == nullptr) {
        return {};
    }
    const auto value = object->get_property("StyleName");
    return value ? text_of(*value) : std::string();
}

std::optional<std::pair<std::string, std::string>> TCapturedEntity::is_key_value() const {
    bool quoted = false;
    for (std::size_t i = 0; i < content.size(); ++i) {
        const char c = content[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && (c == '=' || c == ':')) {
            return std::pair(unquote_side(std::string_view(content).substr(0, i)),
                             unquote_side(std::string_view(content).substr(i + 1)));
        }
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------------------------
// References

TOriginalReferenceRef TOriginalReference::CreateFromPersistent(const IReflectedObjectRef& object,
                                                               std::string_view unit_name, std::string_view comp_path,
                                                               std::string_view prop_name, std::int64_t revision,
                                                               bool in_stylebook) {
    auto ref = std::make_shared<TOriginalReference>();
    ref->Fsource = in_stylebook ? ESourceReference::lss_stylebook : ESourceReference::lss_component;
    ref->Finstance = object;
    ref->Funit_name = unit_name;
    ref->Fcomp_path = comp_path;
    ref->Fprop_name = prop_name;
    ref->Frevision = revision;
    if (object) {
        const auto width = object->get_property("Width");
        const auto height = object->get_property("Height");
        if (width && height) {
            ref->Fsize = {static_cast<float>(std::stod("0" + text_of(*width))),
                          static_cast<float>(std::stod("0" + text_of(*height)))};
        }
    }
    return ref;
}

TOriginalReferenceRef TOriginalReference::CreateFromSourceCode(std::string_view unit_name, std::uint32_t line,
                                                               std::uint32_t col, std::int64_t revision) {
    auto ref = std::make_shared<TOriginalReference>();
    ref->Fsource = ESourceReference::lss_code;
    ref->Funit_name = unit_name;
    ref->Fcomp_path = std::to_string(line) + "," + std::to_string(col);
    ref->FLine = line;
    ref->FColumn = col;
    ref->Frevision = revision;
    return ref;
}

std::string TOriginalReference::key() const {
    if (!Fkey.empty()) {
        return Fkey;
    }
    switch (Fsource) {
        case ESourceReference::lss_unspecified:
            return Funit_name + "/" + Fcomp_path + "." + Fprop_name;
        case ESourceReference::lss_component:
        case ESourceReference::lss_stylebook:
            return Fcomp_path + "." + Fprop_name;
        case ESourceReference::lss_code:
            return Funit_name + " (" + Fcomp_path + ")";
    }
    return {};
}

std::string TOriginalReference::comp_name() const {
    const auto parts = split(Fcomp_path, ".");
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (!it->empty()) {
            return std::string(*it);
        }
    }
    return {};
}

bool TOriginalReference::is_bound_to(const IReflectedObject* object) const {
    const IReflectedObjectRef bound = Finstance.lock();
    return bound != nullptr && bound.get() == object;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> TOriginalReference::position_in_source() const {
    if (Fsource != ESourceReference::lss_code) {
        return std::nullopt;
    }
    return std::pair(FLine, FColumn);
}

bool TOriginalReference::Same(const TOriginalReference* other) const {
    if (other == nullptr) {
        return false;
    }
    if (other->Fsource == ESourceReference::lss_component) {
        return Fcomp_path == other->Fcomp_path && Fprop_name == other->Fprop_name &&
               Finstance.lock() == other->Finstance.lock();
    }
    return Funit_name == other->Funit_name && Fcomp_path == other->Fcomp_path && Fprop_name == other->Fprop_name;
}

TOriginalReferenceRef TOriginalReference::clone() const {
    auto copy = std::make_shared<TOriginalReference>(*this);
    copy->Finstance.reset();
    return copy;
}

JsonObject TOriginalReference::build_json(bool all_infos) const {
    JsonObject js;
    js["src"] = static_cast<int>(Fsource);
    const auto put_text = [&js](std::string_view name, const std::string& value) {
        if (!value.empty()) {
            js[name] = value;
        }
    };
    put_text("key", Fkey);
    put_text("uname", Funit_name);
    put_text("qname", Fcomp_path);
    put_text("pname", Fprop_name);
    put_text("softid", Fsoft_id);
    if (Fsize.first != 0 || Fsize.second != 0) {
        js["cx"] = static_cast<double>(Fsize.first);
        js["cy"] = static_cast<double>(Fsize.second);
    }
    js["line"] = FLine;
    js["column"] = FColumn;
    if (Frevision != 0) {
        js["rev"] = Frevision;
    }
    if (all_infos) {
        JsonArray infos;
        for (const std::string& info : Finfos) {
            if (!info.empty()) {
                infos.emplace_back(info);
            }
        }
        if (!infos.empty()) {
            js["nfo"] = std::move(infos);
        }
    }
    return js;
}

bool TOriginalReference::load_json(const JsonValue* src) {
    clear();
    if (src == nullptr || !src->is_object()) {
        return false;
    }
    const JsonView js(*src);
    Fsource = static_cast<ESourceReference>(std::clamp<std::int64_t>(js["src"].integer(), 0, 3));
    Fkey = js["key"].text();
    Funit_name = js["uname"].text();
    Fcomp_path = js["qname"].text();
    Fprop_name = js["pname"].text();
    Fsoft_id = js["softid"].text();
    Fsize = {static_cast<float>(js["cx"].number()), static_cast<float>(js["cy"].number())};
    FLine = static_cast<std::uint32_t>(js["line"].integer());
    FColumn = static_cast<std::uint32_t>(js["column"].integer());
    if (js["nfo"].is_array()) {
        Finfos = js["nfo"].texts();
    }
    Frevision = js["rev"].integer();
    return !Fcomp_path.empty();
}

void TOriginalReference::clear() {
    *this = TOriginalReference();
}

// ---------------------------------------------------------------------------------------------------------------
// Originals

TOriginalItem::~TOriginalItem() = default;

TOriginalItemRef TOriginalItem::CreateFromJSON(const JsonValue& js, bool design_time) {
    auto item = std::make_shared<TOriginalItem>(design_time);
    if (!item->load_json(&js)) {
        throw Exception("Corrupt original file");
    }
    return item;
}

TOriginalItemRef TOriginalItem::CreateFromValue(const TPropertyValue& value, ETranslationFlags flags,
                                                std::int64_t revision, bool design_time) {
    auto item = std::make_shared<TOriginalItem>(design_time);
    item->Frevision = revision;
    item->FFlags = flags;
    item->set_value(value);
    return item;
}

TOriginalItemRef TOriginalItem::CreateFromCapture(const TCapturedEntity& capture,
                                                  const std::vector<std::string>& comments, std::string_view filename,
                                                  std::int64_t revision, bool design_time) {
    auto item = std::make_shared<TOriginalItem>(design_time);
    item->FFlags = AnalyseFlags(capture.content, {});
    item->Frevision = revision;
    item->FTextArray = split_text_lines(capture.content);
    item->AddReferenceFromCapture(capture, comments, filename, revision);
    for (const std::string& comment : comments) {
        const auto pair = TCapturedEntity{comment}.is_key_value();
        if (!pair) {
            continue;
        }
        const std::string key = ascii_lower(pair->first);
        if (key == "id") {
            item->Fid = pair->second;
        } else if (key == "flags") {
            for (std::string_view piece : split(pair->second, ",; ", EmptyPieces::drop)) {
                bool remove = false;
                std::size_t at = 0;
                while (at < piece.size() &&
                       (piece[at] == '-' || piece[at] == '+' || static_cast<unsigned char>(piece[at]) <= ' ')) {
                    if (piece[at] == '-') {
                        remove = !remove;
                    }
                    ++at;
                }
                const std::string name = ascii_lower(trim(piece.substr(at)));
                const auto flag = flag_by_name(name);
                if (!flag) {
                    throw Exception(format_text("Translation Flag \"%s\" is unknown in file %s at position (%d:%d)",
                                                piece, filename, capture.line, capture.col));
                }
                item->FFlags.set(*flag, !remove);
            }
        }
    }
    return item;
}

TOriginalItemRef TOriginalItem::CreateFromIni(std::string_view original, bool design_time) {
    auto item = std::make_shared<TOriginalItem>(design_time);
    item->FFlags = AnalyseFlags(original, {});
    item->Frevision = unix_now();
    item->FTextArray = split_text_lines(original);
    return item;
}

ETranslationFlags TOriginalItem::AnalyseFlags(std::string_view text, ETranslationFlags defaults) {
    static const Regex printf_var(R"(%(?:\d{1,2}:)?(?:-)?(?:\d{1,2})?(\.\d{1,2})?[duefgnmpsx])",
                                  {RegexOption::ignore_case, RegexOption::not_empty});
    static const Regex environment_var(R"(%\w+%)", {RegexOption::not_empty});
    static const Regex dollar_var(R"(\$\w+)", {RegexOption::not_empty});
    static const Regex html_tag(R"(<([^>]+)>)", {RegexOption::not_empty});
    static const Regex web_address(R"(https?:\/\/[a-z]{1,64}\.[a-z0-9-_]{1,128}\.[a-z]{1,64})",
                                   {RegexOption::not_empty});
    static const std::array<std::pair<const Regex*, ETranslationFlag>, 5> tests{{
        {&printf_var, ETranslationFlag::tf_var_printf},
        {&environment_var, ETranslationFlag::tf_var_environment},
        {&dollar_var, ETranslationFlag::tf_var_dollar},
        {&html_tag, ETranslationFlag::tf_html},
        {&web_address, ETranslationFlag::tf_sensitive},
    }};
    ETranslationFlags flags = defaults;
    if (text.empty()) {
        return flags;
    }
    for (const auto& [pattern, flag] : tests) {
        if (!flags.contains(flag) && pattern->is_match(text)) {
            flags.insert(flag);
        }
    }
    if (!flags.contains(ETranslationFlag::tf_html)) {
        std::size_t first = 0;
        std::size_t last = text.size();
        while (first < last && static_cast<unsigned char>(text[first]) <= ' ') {
            ++first;
        }
        while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') {
            --last;
        }
        if (text.substr(first, last - first).find_first_of("\r\n") != std::string_view::npos) {
            flags.insert(ETranslationFlag::tf_multiline);
        }
    }
    return flags;
}

std::string TOriginalItem::id() const {
    return Fid.empty() ? string_hash() : Fid;
}

void TOriginalItem::set_id(std::string_view value) {
    if (value == Fid) {
        return;
    }
    Fid = value == string_hash() ? std::string() : std::string(value);
}

bool TOriginalItem::custom_id() const {
    return !Fid.empty() && Fid != string_hash();
}

std::int32_t TOriginalItem::string_count() const {
    return is_array() ? static_cast<std::int32_t>(FTextArray.size()) : 1;
}

std::string TOriginalItem::as_string() const {
    return join(FTextArray, "\n");
}

void TOriginalItem::set_as_string(std::string_view text) {
    if (text.empty()) {
        FTextArray.clear();
    } else if (is_array()) {
        FTextArray = split_text_lines(text);
    } else {
        FTextArray = {std::string(text)};
    }
}

ESourceRefs TOriginalItem::source_refs() const {
    ESourceRefs sources;
    for (const auto& ref : Frefs) {
        sources.insert(ref->source());
    }
    return sources;
}

TOriginalReferenceRef TOriginalItem::find_reference(const IReflectedObject* instance,
                                                    std::string_view prop_name) const {
    for (const auto& ref : Frefs) {
        if (ref->is_bound_to(instance) && (prop_name.empty() || ref->prop_name() == prop_name)) {
            return ref;
        }
    }
    return nullptr;
}

std::vector<std::string> TOriginalItem::bind_instance(const IReflectedObjectRef& instance, std::string_view path) {
    std::vector<std::string> names;
    for (const auto& ref : Frefs) {
        if (ref->source() != ESourceReference::lss_component || ref->comp_path() != path) {
            continue;
        }
        const IReflectedObjectRef bound = ref->instance();
        if (!bound || bound == instance) {
            ref->set_instance(instance);
            names.push_back(ref->prop_name());
        }
    }
    return names;
}

bool TOriginalItem::reconnect_instance(const IReflectedObjectRef& instance, std::string_view path,
                                       std::string_view prop_name) {
    for (const auto& ref : Frefs) {
        const bool carried =
            ref->source() == ESourceReference::lss_component || ref->source() == ESourceReference::lss_stylebook;
        if (!carried || ref->comp_path() != path || ref->prop_name() != prop_name) {
            continue;
        }
        const IReflectedObjectRef bound = ref->instance();
        if (bound && bound != instance) {
            auto copy = ref->clone();
            copy->set_instance(instance);
            Frefs.push_back(std::move(copy));
        } else {
            ref->set_instance(instance);
        }
        return true;
    }
    return false;
}

void TOriginalItem::clear_instances() {
    for (const auto& ref : Frefs) {
        if (ref->source() == ESourceReference::lss_component) {
            ref->set_instance(nullptr);
        }
    }
}

bool TOriginalItem::remove_instance(const IReflectedObject* instance) {
    bool removed = false;
    for (auto ref = Frefs.begin(); ref != Frefs.end();) {
        if ((*ref)->source() != ESourceReference::lss_component || !(*ref)->is_bound_to(instance)) {
            ++ref;
            continue;
        }
        removed = true;
        // A clone made for a second object of the same path goes; the last reference of a path stays, unbound, so
        // that the window made again is bound to it and the originals file keeps it.
        const bool twin = std::any_of(Frefs.begin(), Frefs.end(), [&ref](const TOriginalReferenceRef& other) {
            return other != *ref && other->source() == (*ref)->source() && other->comp_path() == (*ref)->comp_path() &&
                   other->prop_name() == (*ref)->prop_name();
        });
        if (twin) {
            ref = Frefs.erase(ref);
        } else {
            (*ref)->set_instance(nullptr);
            ++ref;
        }
    }
    return removed;
}

bool TOriginalItem::add_reference(const TOriginalReferenceRef& ref, bool replace) {
    for (auto& present : Frefs) {
        if (present->Same(ref.get())) {
            if (replace) {
                present = ref;
            }
            return false;
        }
    }
    Frefs.push_back(ref);
    return true;
}

void TOriginalItem::remove_references(ESourceRefs sources) {
    std::erase_if(Frefs, [sources](const TOriginalReferenceRef& ref) { return sources.contains(ref->source()); });
}

bool TOriginalItem::remove_reference(const TOriginalReference* ref) {
    return std::erase_if(Frefs, [ref](const TOriginalReferenceRef& present) { return present.get() == ref; }) > 0;
}

bool TOriginalItem::referenced_since(std::int64_t revision) const {
    return std::any_of(Frefs.begin(), Frefs.end(),
                       [revision](const TOriginalReferenceRef& ref) { return ref->revision() >= revision; });
}

bool TOriginalItem::set_value(const TPropertyValue& value) {
    if (std::holds_alternative<std::monostate>(value)) {
        return false;
    }
    if (const auto* object = std::get_if<IReflectedObjectRef>(&value)) {
        if (!*object || (*object)->class_name() != "TFont") {
            return false;
        }
        const auto read = [&object](std::string_view name) {
            const auto property = (*object)->get_property(name);
            return property ? text_of(*property) : std::string();
        };
        FValue = value;
        FTextArray = {"Family=" + read("Family"), "Size=" + read("Size"), "Style=[" + read("Style") + "]"};
        return true;
    }
    FValue = value;
    if (const auto* lines = std::get_if<std::vector<std::string>>(&value)) {
        FTextArray = *lines;
        return true;
    }
    const std::string text = text_of(value);
    FTextArray = {text};
    if (std::holds_alternative<std::string>(value)) {
        FFlags = AnalyseFlags(text, FFlags);
    }
    return true;
}

bool TOriginalItem::AddReferenceFromCapture(const TCapturedEntity& capture, const std::vector<std::string>& comments,
                                            std::string_view filename, std::int64_t revision) {
    const std::size_t slash = filename.find_last_of("/\\");
    const std::string_view bare = slash == std::string_view::npos ? filename : filename.substr(slash + 1);
    auto ref = TOriginalReference::CreateFromSourceCode(bare, capture.line, capture.col, revision);
    const bool added = add_reference(ref, true);
    for (const std::string& comment : comments) {
        if (comment.starts_with("flags:")) {
            for (const std::string_view piece : split(std::string_view(comment).substr(6), "\r\n\t, ;")) {
                if (const auto flag = flag_by_name(piece)) {
                    FFlags.insert(*flag);
                }
            }
        } else if (comment.starts_with("log_kind:")) {
            FFlags.insert(ETranslationFlag::tf_logging);
        }
        ref->add_info(comment);
    }
    return added;
}

JsonObject TOriginalItem::build_json(bool all_infos) const {
    JsonObject js;
    js["id"] = id();
    JsonArray refs;
    for (const auto& ref : Frefs) {
        refs.emplace_back(ref->build_json(all_infos));
    }
    js["refs"] = std::move(refs);
    js["flags"] = flags_to_text(FFlags);
    js["revn"] = Frevision;
    js["text"] = to_json_array(FTextArray);
    return js;
}

bool TOriginalItem::load_json(const JsonValue* src) {
    if (src == nullptr || !src->is_object()) {
        return false;
    }
    const JsonView js(*src);
    FTextArray = js["text"].texts();
    Fid.clear();
    set_id(js["id"].text());
    Frefs.clear();
    for (const JsonValue& element : js["refs"].array()) {
        auto ref = std::make_shared<TOriginalReference>();
        if (ref->load_json(&element)) {
            Frefs.push_back(std::move(ref));
        }
    }
    FFlags = flags_from_text(js["flags"].text());
    Frevision = js["revn"].integer();
    return true;
}

void TOriginalItem::attach_translation(const TlocalisedItemRef& tx, int txt_index) {
    if (txt_index < 0 || !FTranslation) {
        FTranslation = tx;
    } else if (tx) {
        FTranslation->SetLine(txt_index, tx->as_string());
    }
}

void TOriginalItem::detach_translation(const TlocalisedItem* tx) {
    if (FTranslation.get() == tx) {
        FTranslation.reset();
    }
}

TlocalisedItemRef TOriginalItem::translation() {
    if (FTranslation) {
        return FTranslation;
    }
    return TlocalisedItem::Create({}, shared_from_this());
}

bool TOriginalItem::have_translation() const {
    return FTranslation && FTranslation->has_translation();
}

void TOriginalItem::apply_translation(TTranslationStats& stats) {
    ++stats.original_count;
    if (Frefs.empty()) {
        ++stats.orphan_translation;
        return;
    }
    if (FTranslation) {
        FTranslation->apply_translation(stats);
    } else {
        // Nothing attached: the original text goes back into the objects that carry it.
        TlocalisedItem::Create({}, shared_from_this())->apply_translation(stats);
    }
}

}  // namespace zorv
