#include "downloader/localisation/localisation.originals.hpp"

#include <ctime>

#include "core/base/format.hpp"
#include "core/base/strings.hpp"
#include "core/path/path.utils.attributes.hpp"
#include "core/path/path.utils.information.hpp"
#include "core/path/path.utils.known_folders.hpp"
#include "core/path/path.utils.texts.hpp"
#include "core/platform/os_error.hpp"
#include "core/platform/whole_file.hpp"

namespace zorv {

namespace {

std::int64_t unix_now() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

ETxRevision revision_update_from(const JsonView& value, ETxRevision fallback) {
    if (!value.exists()) {
        return fallback;
    }
    const std::string text = value.text();
    if (const auto ordinal = parse_integer<int>(text); ordinal && *ordinal >= 0 && *ordinal <= 2) {
        return static_cast<ETxRevision>(*ordinal);
    }
    if (const auto named = enum_from_name<ETxRevision>(text)) {
        return *named;
    }
    throw EConvertError(format_text("Invalid property value \"%s\" for revision_update", text));
}

}  // namespace

std::string TOriginalsFile::build_originals_qpath() const {
    return path_combine(expand_path_variables(folder_path), soft_name + "_originals.json");
}

std::string TOriginalsFile::build_localisation_qpath(const ILocale& locale, bool meta, std::string_view salt) const {
    return path_combine(
        expand_path_variables(folder_path),
        soft_name + "_" + locale.language_code() + std::string(salt) + (meta ? "_meta.json" : "_data.json"));
}

JsonObject TOriginalsFile::build(bool all, bool with_type) {
    JsonObject js;
    if (with_type) {
        js["zorv_type"] = "translation_originals";
    }
    Fprovider->save_originals_json(js);
    if (all) {
        save_timestamp = unix_now();
        js["revision"] = revision;
        js["software_name"] = soft_name;
        js["timestamp"] = save_timestamp;
        js["folder_path"] = folder_path;
        js["update_url"] = update_url;
        js["revision_update"] = enum_name(revision_update);
        js["sensitive_key"] = sensitive_key;
    }
    return js;
}

bool TOriginalsFile::save_originals(std::string_view fqpath) {
    std::string path(fqpath);
    if (path.empty()) {
        path = build_originals_qpath();
        if (!force_file_directory(path)) {
            throw Exception(format_text("Impossible de créer le dossier cible pour \"%s\"", path));
        }
    }
    const JsonObject js = build(true, false);
    const std::string text = write_json(js, {.ascii = true});
    if (const OsError error = replace_file(path, bytes_of(text), 0644); error != os_error::success) {
        throw EWriteError(format_text("Unable to write \"%s\": %s", path, os_error_message(error)));
    }
    return !js.at("originals").as_array().empty();
}

void TOriginalsFile::read_settings(const JsonView& js) {
    folder_path = js["folder_path"].text();
    revision = js["revision"].integer();
    sensitive_key = js["sensitive_key"].text();
    revision_update = revision_update_from(js["revision_update"], revision_update);
    save_timestamp = js["timestamp"].integer();
    update_url = js["update_url"].text();
}

bool TOriginalsFile::load_originals(std::string_view fqpath) {
    Fprovider->clear();
    const std::string path = fqpath.empty() ? build_originals_qpath() : std::string(fqpath);
    const auto content = read_file(path);
    const auto js = content ? parse_json_object(*content) : std::nullopt;
    if (!js) {
        return false;
    }
    const JsonView view(*js);
    soft_name = view["software_name"].text();
    if (soft_name.empty()) {
        return false;
    }
    read_settings(view);
    Ftx_path = extract_dir(path);
    Fprovider->set_lookup_folder(Ftx_path);
    Fprovider->load_originals_json(*js);
    return !Fprovider->original_items().empty();
}

std::string TOriginalsFile::save_originals_json(bool all) {
    return write_json(build(all, true), {.ascii = true});
}

bool TOriginalsFile::load_originals_json(std::string_view text, bool all) {
    Fprovider->clear();
    const auto js = parse_json_object(text);
    if (!js) {
        return true;
    }
    Fprovider->load_originals_json(*js);
    if (all) {
        const JsonView view(*js);
        read_settings(view);
        soft_name = view["software_name"].text();
    }
    return true;
}

TOriginalItemRef TOriginalsFile::add_source_original(const TCapturedEntity& captured,
                                                     const std::vector<std::string>& comments,
                                                     std::string_view file_path) {
    return Fprovider->add_source_original(captured, comments, file_path, revision);
}

bool TOriginalsFile::start_revision_update() {
    if (Fold_revision >= 0) {
        return false;
    }
    Fold_revision = revision <= 0 ? 1 : revision;
    switch (revision_update) {
        case ETxRevision::txrev_autoinc:
            ++revision;
            break;
        case ETxRevision::txrev_unixtime:
            revision = unix_now();
            break;
        case ETxRevision::txrev_manual:
            break;
    }
    return true;
}

bool TOriginalsFile::end_revision_update() {
    if (Fold_revision < 0) {
        return false;
    }
    bool referenced = false;
    for (const TOriginalItemRef& item : Fprovider->original_items()) {
        if (item->referenced_since(revision)) {
            referenced = true;
            break;
        }
    }
    if (!referenced) {
        revision = Fold_revision;
    }
    Fold_revision = -1;
    return referenced;
}

}  // namespace zorv
