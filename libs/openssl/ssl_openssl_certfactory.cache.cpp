// The certificate cache: records in memory and as JSON files, one per host.

#include "libs/openssl/ssl_openssl_certfactory.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/base/strings.hpp"
#include "core/crypto/hash.files.hpp"
#include "core/path/path.utils.information.hpp"
#include "core/path/path.utils.known_folders.hpp"
#include "core/platform/whole_file.hpp"
#include "core/text/strings.encoding.base64.hpp"

namespace zorv {
namespace {

std::string base64_lines(std::string_view bytes) {
    const std::string flat = base64_encode_raw(bytes);
    std::string lines;
    for (std::size_t start = 0; start < flat.size(); start += 64) {
        lines.append(flat, start, 64);
        lines += '\n';
    }
    return lines;
}

std::string blob_of(JsonView member) {
    std::string text;
    for (const char c : member.text()) {
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') {
            text += c;
        }
    }
    const auto decoded = base64_decode_text_to_raw(text);
    return decoded.valid ? decoded.value : std::string();
}

std::string record_file_name(std::string_view host) {
    return sha1_utf8_hex("TserverCertRecord." + std::string(host)) + ".json";
}

bool is_record_file_name(std::string_view name) {
    return name.size() == 45 && name.ends_with(".json") && std::all_of(name.begin(), name.begin() + 40, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

}  // namespace

std::string TServerCertRecord::save_js() const {
    JsonObject object;
    object["target_host"] = target_host;
    JsonArray subject_array;
    for (const TSubjectName& subject : subjects) {
        subject_array.push_back(JsonObject{{"s", subject.s}, {"n", subject.n}});
    }
    object["subjects"] = std::move(subject_array);
    object["not_before"] = not_before;
    object["not_after"] = not_after;
    JsonArray san;
    for (const TSubjectAltName& alt_name : alt_names) {
        san.push_back(JsonObject{{"type", static_cast<int>(alt_name.type)}, {"name", alt_name.name}});
    }
    object["san"] = std::move(san);
    object["basic_constraint"] = basic_constraint;
    object["key_usage"] = key_usage;
    object["ext_key_usage"] = ext_key_usage;
    object["info_access"] = info_access;
    object["ca_skid"] = ca_skid;
    object["key_bits"] = key_bits;
    object["cert_path"] = cert_path;
    object["priv_path"] = priv_path;
    object["crt"] = base64_lines(cert_blob);
    object["pk"] = base64_lines(priv_blob);
    return write_json(object, {.ascii = true});
}

bool TServerCertRecord::load_js(const JsonValue& document) {
    const JsonView root(document);
    *this = TServerCertRecord{};
    target_host = root["target_host"].text();
    if (root["subjects"].is_array()) {
        for (const JsonValue& entry : root["subjects"].array()) {
            subjects.push_back({JsonView(entry)["s"].text(), JsonView(entry)["n"].text()});
        }
    }
    not_before = root["not_before"].number();
    not_after = root["not_after"].number();
    if (root["san"].is_array()) {
        for (const JsonValue& entry : root["san"].array()) {
            const std::int32_t type = JsonView(entry)["type"].int32(static_cast<int>(alt_name_type::unknown));
            alt_names.push_back({type >= 0 && type <= static_cast<int>(alt_name_type::unknown)
                                     ? static_cast<alt_name_type>(type)
                                     : alt_name_type::unknown,
                                 JsonView(entry)["name"].text()});
        }
    }
    basic_constraint = root["basic_constraint"].text();
    key_usage = root["key_usage"].text();
    ext_key_usage = root["ext_key_usage"].text();
    info_access = root["info_access"].text();
    ca_skid = root["ca_skid"].text();
    key_bits = root["key_bits"].int32();
    cert_path = root["cert_path"].text();
    priv_path = root["priv_path"].text();
    cert_blob = blob_of(root["crt"]);
    priv_blob = blob_of(root["pk"]);
    source = cert_source::disk;
    usage_count = 0;
    return !target_host.empty() && !cert_blob.empty() && !priv_blob.empty();
}

std::string TCertificateFactory::expanded_cache_folder() const {
    return Fcache_folder.empty() ? std::string() : expand_path_variables(Fcache_folder, false);
}

bool TCertificateFactory::valid_record(const TServerCertRecord& record) const {
    const TDateTime now = now_local();
    const std::string skid = Fauthority ? Fauthority->subject_key_id : std::string();
    return now >= record.not_before && now <= record.not_after && record.ca_skid == skid;
}

void TCertificateFactory::remember(const std::string& key, const std::shared_ptr<TServerCertRecord>& record) {
    Fdict[key] = {record, ++Fuse_clock};
    while (Fdict.size() > cache_limit) {
        const auto oldest = std::min_element(Fdict.begin(), Fdict.end(), [](const auto& a, const auto& b) {
            return a.second.last_use < b.second.last_use;
        });
        Fdict.erase(oldest);
    }
}

bool TCertificateFactory::find_cached_record(const std::string& host, std::shared_ptr<TServerCertRecord>& record) {
    const TDateTime now = now_local();
    const auto lookup = [&](const std::string& key) -> std::shared_ptr<TServerCertRecord> {
        const auto found = Fdict.find(key);
        if (found == Fdict.end()) {
            return nullptr;
        }
        if (now > found->second.record->not_after) {
            Fdict.erase(found);
            return nullptr;
        }
        return found->second.record;
    };
    std::shared_ptr<TServerCertRecord> hit = lookup(host);
    // A wildcard covers one label only: *.example.com serves a.example.com, never a.b.example.com.
    if (!hit) {
        const std::size_t dot = host.find('.');
        if (dot != std::string::npos && host.find('.', dot + 1) != std::string::npos) {
            hit = lookup("*" + host.substr(dot));
        }
    }
    if (hit) {
        hit->source = cert_source::cached;
        ++hit->usage_count;
        remember(host, hit);
        record = hit;
        return true;
    }
    auto loaded = std::make_shared<TServerCertRecord>();
    if (!load_disk_record(host, *loaded)) {
        return false;
    }
    loaded->source = cert_source::disk;
    loaded->usage_count = 1;
    remember(host, loaded);
    record = loaded;
    return true;
}

bool TCertificateFactory::load_disk_record(const std::string& host, TServerCertRecord& record) {
    const std::string folder = expanded_cache_folder();
    if (host.empty() || folder.empty()) {
        return false;
    }
    const std::string path = folder + "/" + record_file_name(host);
    const auto content = read_file(path);
    if (!content) {
        return false;
    }
    const auto document = parse_json(*content);
    // A record made for another host is refused: its name could only match through a forged file.
    if (document && record.load_js(*document) && record.target_host == host && valid_record(record)) {
        return true;
    }
    ::unlink(path.c_str());
    return false;
}

bool TCertificateFactory::save_disk_record(const TServerCertRecord& record, const std::string& folder) {
    if (record.target_host.empty() || folder.empty() || !force_private_directories(folder, true)) {
        return false;
    }
    const std::string text = record.save_js();
    return replace_file(folder + "/" + record_file_name(record.target_host), bytes_of(text), 0600) == os_error::success;
}

bool TCertificateFactory::cache_record(const std::shared_ptr<TServerCertRecord>& record) {
    std::vector<std::string> keys = {record->target_host};
    for (const TSubjectAltName& alt_name : record->alt_names) {
        if (alt_name.type == alt_name_type::DNS && alt_name.name != record->target_host) {
            keys.push_back(alt_name.name);
        }
    }
    for (const std::string& key : keys) {
        if (Fdict.contains(key)) {
            return false;
        }
        remember(key, record);
    }
    return true;
}

std::int32_t TCertificateFactory::purge_disk_cache() {
    const Lock lock(Fsync);
    return purge_disk_cache_locked();
}

std::int32_t TCertificateFactory::purge_disk_cache_locked() {
    const std::string folder = expanded_cache_folder();
    std::int32_t deleted = 0;
    DIR* dir = folder.empty() ? nullptr : ::opendir(folder.c_str());
    if (dir == nullptr) {
        return 0;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        if (is_record_file_name(entry->d_name)) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(dir);
    for (const std::string& name : names) {
        const std::string path = std::string(folder).append("/").append(name);
        const auto content = read_file(path);
        if (!content) {
            continue;
        }
        TServerCertRecord record;
        const auto document = parse_json(*content);
        const bool valid = document && record.load_js(*document) && valid_record(record) && record.key_bits >= 2048 &&
                           record_file_name(record.target_host) == name;
        if (!valid && ::unlink(path.c_str()) == 0) {
            ++deleted;
        }
    }
    return deleted;
}

void TCertificateFactory::clear_cache(bool wipe_disk) {
    const Lock lock(Fsync);
    Fdict.clear();
    if (wipe_disk) {
        purge_disk_cache_locked();
    }
}

std::size_t TCertificateFactory::memory_record_count() {
    const Lock lock(Fsync);
    return Fdict.size();
}

}  // namespace zorv
