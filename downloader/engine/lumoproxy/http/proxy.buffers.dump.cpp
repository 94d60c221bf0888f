#include <mutex>

#include "core/text/strings.encoding.base64.hpp"
#include "downloader/engine/lumoproxy/http/proxy.body_decoders.hpp"
#include "downloader/engine/lumoproxy/http/proxy.buffers.hpp"

namespace zorv {

namespace {

using ReadLock = std::shared_lock<std::shared_mutex>;
using WriteLock = std::unique_lock<std::shared_mutex>;

constexpr std::string_view request_class = "ThttpRequest_buffer";
constexpr std::string_view response_class = "ThttpResponse_buffer";

JsonArray pairs_to_json(const THttpHeaders& headers) {
    JsonArray array;
    for (const THttpHeader& header : headers) {
        array.push_back(JsonObject{{"k", header.name}, {"v", header.value}});
    }
    return array;
}

THttpHeaders pairs_from_json(const JsonView& view) {
    THttpHeaders headers;
    for (const JsonValue& item : view.array()) {
        headers.push_back({JsonView(item)["k"].text(), JsonView(item)["v"].text()});
    }
    return headers;
}

JsonArray chunks_to_json(const std::vector<TchunkEntry>& chunks, bool with_data) {
    JsonArray array;
    for (const TchunkEntry& entry : chunks) {
        JsonObject object{{"offset", entry.offset},
                          {"size", entry.size},
                          {"recv", entry.recv},
                          {"sent", entry.sent},
                          {"index", entry.index},
                          {"raw_data", entry.raw_data},
                          {"size_valid", entry.size_valid},
                          {"trail_recv", entry.trail_recv},
                          {"size_bcasted", entry.size_bcasted},
                          {"broadcasted", entry.broadcasted},
                          {"state", static_cast<int>(entry.state)}};
        if (with_data && !entry.data.empty()) {
            object["b64_data"] = base64_encode_raw(entry.data);
        }
        array.push_back(std::move(object));
    }
    return array;
}

std::vector<TchunkEntry> chunks_from_json(const JsonView& view) {
    std::vector<TchunkEntry> chunks;
    for (const JsonValue& item : view.array()) {
        const JsonView e(item);
        TchunkEntry& entry = chunks.emplace_back();
        entry.offset = e["offset"].integer();
        entry.size = e["size"].integer();
        entry.recv = e["recv"].integer();
        entry.sent = e["sent"].integer();
        entry.index = e["index"].int32();
        entry.raw_data = e["raw_data"].boolean();
        entry.size_valid = e["size_valid"].boolean();
        entry.trail_recv = e["trail_recv"].boolean();
        entry.size_bcasted = e["size_bcasted"].boolean();
        entry.broadcasted = e["broadcasted"].boolean();
        entry.state = static_cast<echunk_state>(std::clamp<std::int64_t>(e["state"].integer(), 0, 4));
        const std::string b64 = e["b64_data"].text();
        if (!b64.empty()) {
            entry.data = base64_decode_text_to_raw(b64).value;
        }
    }
    return chunks;
}

template <class Enum>
Enum enum_at(const JsonView& view, std::string_view key, Enum last) {
    return static_cast<Enum>(std::clamp<std::int64_t>(view[key].integer(), 0, static_cast<std::int64_t>(last)));
}

}  // namespace

void ThttpRequest_buffer::save_so(JsonObject& o, bool with_headers, bool with_data) const {
    const ReadLock lock(Fmrew);
    o["class"] = request_class;
    o["index"] = Frec.index;
    o["stapled"] = Frec.stapled;
    o["request"] = Frec.request.get_original();
    o["request_ts"] = Frec.request.timestamp;
    save_common_locked(o);
    o["have_connect"] = Frec.have_connect;
    o["port"] = Frec.request.port;
    if (Frec.have_connect) {
        o["connect"] = Frec.connect.get_original();
        o["connect_ts"] = Frec.connect.timestamp;
        o["connect_port"] = Frec.connect.port;
    }
    if (with_headers && Frec.have_connect) {
        o["connect_hdrs"] = pairs_to_json(Frec.connect.headers);
    }
    if (with_headers) {
        o["request_hdrs"] = pairs_to_json(Frec.request.headers);
    }
    o["chunks"] = chunks_to_json(Frec.chunks, with_data);
    o["storage_limit"] = fstorage_limit;
    o["cgi_message"] = Fcgi_message;
    o["host_ip"] = fhost_ip;
}

void ThttpRequest_buffer::save_common_locked(JsonObject& o) const {
    o["validity"] = static_cast<int>(Frec.validity);
    o["header_ts"] = Frec.headers_ts;
    o["ingest_ts"] = Frec.ingest_ts;
    o["broadcast_ts"] = Frec.broadcast_ts;
    o["te_state"] = static_cast<int>(Frec.te_state);
    o["in_content"] = Frec.in_content;
    o["is_chunked"] = Frec.is_chunked;
    o["all_received"] = Frec.all_received;
    o["broadcast_state"] = static_cast<int>(Frec.broadcast_state);
    o["content_length_known"] = Frec.content_length_known;
    o["passthrough"] = Frec.passthrough;
    if (Frec.content_length_known) {
        o["content_length_expected"] = Frec.content_length_expected;
    }
}

void ThttpRequest_buffer::load_common_locked(const JsonObject& object) {
    const JsonView v(object);
    Frec.index = v["index"].integer();
    Frec.validity = enum_at(v, "validity", eRequestValidity::rv_invalid);
    Frec.headers_ts = v["header_ts"].integer();
    Frec.ingest_ts = v["ingest_ts"].integer();
    Frec.broadcast_ts = v["broadcast_ts"].integer();
    Frec.te_state = enum_at(v, "te_state", eTransferEncoding_state::te_body_finished);
    Frec.in_content = v["in_content"].boolean();
    Frec.is_chunked = v["is_chunked"].boolean();
    Frec.all_received = v["all_received"].boolean();
    Frec.broadcast_state = enum_at(v, "broadcast_state", ebroadcast_state::bs_finished);
    Frec.content_length_known = v["content_length_known"].boolean();
    Frec.passthrough = v["passthrough"].boolean();
    Frec.content_length_expected = Frec.content_length_known ? v["content_length_expected"].integer() : 0;
    if (v["chunks"].exists()) {
        Frec.chunks = chunks_from_json(v["chunks"]);
    }
    fstorage_limit = v["storage_limit"].integer();
}

bool ThttpRequest_buffer::load_so(const JsonObject& object) {
    const JsonView v(object);
    if (v["class"].text() != request_class) {
        return false;
    }
    const WriteLock lock(Fmrew);
    load_common_locked(object);
    Frec.stapled = v["stapled"].text();
    Frec.request.set_original(v["request"].text());
    Frec.have_connect = v["have_connect"].boolean();
    Frec.connect = {};
    if (Frec.have_connect) {
        Frec.connect.set_original(v["connect"].text());
        Frec.connect.timestamp = v["connect_ts"].integer();
        if (v["connect_hdrs"].exists()) {
            Frec.connect.headers = pairs_from_json(v["connect_hdrs"]);
        }
        // A request inside a tunnel names only its path; the tunnel gives the address.
        Frec.request.ssl = true;
        Frec.request.parse_request(Frec.request.line);
        adopt_locked(Frec);
        Frec.index = v["index"].integer();
    }
    Frec.request.timestamp = v["request_ts"].integer();
    if (v["request_hdrs"].exists()) {
        Frec.request.headers = pairs_from_json(v["request_hdrs"]);
    }
    Fcgi_message = v["cgi_message"].text();
    fhost_ip = v["host_ip"].text();
    return true;
}

void ThttpResponse_buffer::save_so(JsonObject& o, bool with_headers, bool with_data) const {
    const ReadLock lock(Fmrew);
    o["class"] = response_class;
    o["index"] = Frec.index;
    o["response_ts"] = fresponse.timestamp;
    o["response"] = fresponse.get_original();
    save_common_locked(o);
    if (with_headers) {
        o["response_hdrs"] = pairs_to_json(fresponse.headers);
    }
    o["chunks"] = chunks_to_json(Frec.chunks, with_data);
    o["storage_limit"] = fstorage_limit;
}

bool ThttpResponse_buffer::load_so(const JsonObject& object) {
    const JsonView v(object);
    const WriteLock lock(Fmrew);
    load_common_locked(object);
    fresponse.set_original(v["response"].text());
    fresponse.parse_status_line();
    fresponse.timestamp = v["response_ts"].integer();
    if (v["response_hdrs"].exists()) {
        fresponse.headers = pairs_from_json(v["response_hdrs"]);
    }
    return v["class"].text() == response_class;
}

std::string ThttpRequest_buffer::save_json() const {
    JsonObject object;
    save_so(object, false, false);
    return write_json(object);
}

bool ThttpRequest_buffer::load_json(std::string_view text) {
    const std::optional<JsonObject> object = parse_json_object(text);
    return object && load_so(*object);
}

std::string ThttpRequest_buffer::stored_body_locked() const {
    std::string body;
    for (const TchunkEntry& entry : Frec.chunks) {
        body += entry.data;
    }
    return body;
}

std::int64_t ThttpRequest_buffer::peek_data(Tpeek_data_chunk_footer& footer, std::string& data) const {
    const ReadLock lock(Fmrew);
    data.clear();
    footer.signature = {'p', 'd', 'h', 's', '0', '0', '0', '1'};
    if (Frec.passthrough) {
        footer = {};
        footer.received_raw_size = freceived_total;
        footer.comp_format = {'u', 'n'};
        footer.nb_chunks = 1;
        return 0;
    }
    footer.total_raw_size = Frec.content_length_known ? Frec.content_length_expected : 0;
    footer.nb_chunks = static_cast<std::int32_t>(Frec.chunks.size());
    const std::string body = stored_body_locked();
    footer.received_raw_size = std::ssize(body);
    const std::string code = content_coding_code(message_headers_locked());
    footer.comp_format = {code[0], code[1]};
    // A body beyond the storage limit was forwarded but not kept.
    std::int64_t received = 0;
    for (const TchunkEntry& entry : Frec.chunks) {
        received += entry.recv;
    }
    const bool cut = received > footer.received_raw_size;
    const std::int64_t offset = std::max<std::int64_t>(footer.data_offset, 0);
    const std::int64_t size = std::max<std::int64_t>(footer.data_size, 0);
    // The answer counts what lies beyond the offset, so that a reader paging through the body learns how much is
    // left; a decoded body is decoded only as far as the window, so there it is what the window holds.
    const bool decoded = code == "gz" || code == "de" || code == "br";
    const std::int64_t available = std::max<std::int64_t>(std::ssize(body) - offset, 0);
    if (footer.decompress && !body.empty()) {
        TDecodedWindow window =
            decode_body_window(code, body, offset, size, Frec.all_received && !cut, footer.total_raw_size);
        footer.partial = window.partial || (cut && decoded);
        footer.decompressor_result = window.decoder_result;
        footer.total_decompressed_size = window.total_decoded_size;
        data = std::move(window.data);
        footer.data_size = std::ssize(data);
        return decoded ? std::ssize(data) : available;
    }
    footer.decompress = false;
    footer.partial = !Frec.all_received || cut;
    footer.decompressor_result = 0;
    footer.total_decompressed_size = footer.total_raw_size;
    if (offset < std::ssize(body)) {
        data = body.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
    }
    footer.data_size = std::ssize(data);
    return available;
}

bool ThttpRequest_buffer::read_snap_data(std::string& data, bool raw) const {
    const ReadLock lock(Fmrew);
    data = stored_body_locked();
    if (raw || data.empty()) {
        return !data.empty();
    }
    const std::optional<std::string> coding = find_header(message_headers_locked(), "Content-Encoding");
    if (!coding || (*coding != "gzip" && *coding != "deflate" && *coding != "br" && *coding != "compress")) {
        return true;
    }
    const std::string code = content_coding_code(message_headers_locked());
    data = decode_body_window(code, data, 0, 2147483647, Frec.all_received, Frec.content_length_expected).data;
    return !data.empty();
}

bool ThttpRequest_buffer::assign_snap_data(std::string_view data) {
    const WriteLock lock(Fmrew);
    if (data.size() >= peek_footer_size) {
        data.remove_suffix(peek_footer_size);
    }
    std::size_t at = 0;
    for (TchunkEntry& entry : Frec.chunks) {
        const auto length = static_cast<std::size_t>(entry.data.empty() ? entry.recv : std::ssize(entry.data));
        if (at + length > data.size()) {
            return false;
        }
        entry.data = data.substr(at, length);
        at += length;
    }
    return at == data.size();
}

}  // namespace zorv
