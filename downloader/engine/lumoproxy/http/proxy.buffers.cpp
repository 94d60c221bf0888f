#include "downloader/engine/lumoproxy/http/proxy.buffers.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <mutex>

#include "core/base/strings.hpp"
#include "core/base/utils.highres_time.hpp"
#include "core/text/utils.text.hpp"
#include "core/text/utils.text.raw.hpp"

namespace zorv {

namespace {

using ReadLock = std::shared_lock<std::shared_mutex>;
using WriteLock = std::unique_lock<std::shared_mutex>;

constexpr std::array<std::string_view, 7> dropped_request_headers{
    "Upgrade", "Proxy-Connection",         "Proxy-Authorization", "Sec-WebSocket-Version",
    "Expect",  "Sec-WebSocket-Extensions", "Sec-WebSocket-Key"};
constexpr std::array<std::string_view, 3> websocket_fetch_headers{"Sec-Fetch-Dest", "Sec-Fetch-Mode", "Sec-Fetch-Site"};

std::atomic<std::int64_t> stored_traffic{0};
std::atomic<std::int64_t> stored_traffic_limit{-1};

bool is_blank(char c) noexcept {
    return c == ' ' || c == '\t';
}

// A Content-Length value: plain decimal within 63 bits, or a list of equal such values.
std::optional<std::int64_t> content_length_value(std::string_view value) {
    std::optional<std::int64_t> result;
    for (const std::string_view piece : split(value, ",")) {
        const std::string_view digits = trim(piece);
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_ascii_digit)) {
            return std::nullopt;
        }
        const std::optional<std::int64_t> number = parse_integer<std::int64_t>(digits);
        if (!number || (result && *result != *number)) {
            return std::nullopt;
        }
        result = number;
    }
    return result;
}

// Copies the headers, forwarding equal Content-Length duplicates once.
void append_headers(std::string& text, const THttpHeaders& headers, bool drop_length,
                    const std::function<bool(const THttpHeader&, std::string&)>& rewrite) {
    bool length_written = false;
    for (const THttpHeader& header : headers) {
        if (equals_nocase(header.name, "Content-Length")) {
            if (drop_length || length_written) {
                continue;
            }
            length_written = true;
        }
        std::string value = header.value;
        if (rewrite(header, value)) {
            text.append(header.name).append(": ").append(value).append("\r\n");
        }
    }
}

}  // namespace

void set_stored_traffic_limit(std::int64_t bytes) noexcept {
    stored_traffic_limit = bytes;
}

std::int64_t stored_traffic_total() noexcept {
    return stored_traffic.load();
}

ThttpRequest_buffer::~ThttpRequest_buffer() {
    stored_traffic -= fstored;
}

std::int64_t ThttpRequest_buffer::storage_budget_locked() const {
    const std::int64_t own = fstorage_limit - fstored;
    const std::int64_t limit = stored_traffic_limit.load();
    return limit < 0 ? own : std::max<std::int64_t>(0, std::min(own, limit - stored_traffic.load()));
}

void ThttpRequest_buffer::store_locked(TchunkEntry& entry, std::string_view bytes) {
    std::int64_t budget = storage_budget_locked();
    const std::int64_t before = budget;
    entry.take(bytes, budget);
    fstored += before - budget;
    stored_traffic += before - budget;
}

irequest_buffer ThttpRequest_buffer::create(ThttpRequest_buffer* predecessor) {
    irequest_buffer buffer(new ThttpRequest_buffer());
    if (predecessor == nullptr) {
        return buffer;
    }
    std::string pipelined;
    predecessor->take_pipelined_data(pipelined, true);
    const Trequest_buffer_record previous = predecessor->record();
    const WriteLock lock(buffer->Fmrew);
    buffer->adopt_locked(previous);
    if (!pipelined.empty()) {
        buffer->fpdata = std::move(pipelined);
        buffer->parse_header_block_locked();
    }
    return buffer;
}

void ThttpRequest_buffer::adopt_locked(const Trequest_buffer_record& previous) {
    Frec.index = previous.index + 1;
    Frec.connect = previous.connect;
    Frec.have_connect = Frec.connect.ssl;
    if (Frec.have_connect) {
        Frec.request.ssl = true;
        Frec.request.hostport = Frec.connect.hostport;
        Frec.request.host = Frec.connect.host;
        Frec.request.port = Frec.connect.port;
        Frec.request.scheme = Frec.connect.scheme;
    }
}

void ThttpRequest_buffer::clear() {
    const WriteLock lock(Fmrew);
    clear_locked();
}

void ThttpRequest_buffer::clear_locked() {
    fpdata.clear();
    fout.clear();
    Frec.in_content = false;
    Frec.te_state = eTransferEncoding_state::te_unknown;
    Frec.validity = eRequestValidity::rv_unknown;
    Frec.request = {};
    Frec.connect = {};
    Frec.is_chunked = false;
    Frec.content_length_known = false;
    Frec.content_length_expected = 0;
    Frec.chunks.clear();
    Frec.all_received = false;
    Frec.broadcast_state = ebroadcast_state::bs_header;
    stored_traffic -= fstored;
    fstored = 0;
    fsent_cursor = 0;
    fframing_error = false;
    fexpects_continue = false;
    fchunk_phase = ChunkPhase::size_line;
    fchunk_left = 0;
    ftrailer_bytes = 0;
}

bool ThttpRequest_buffer::ingest_data(std::string_view data) {
    const WriteLock lock(Fmrew);
    return ingest_locked(data.size(), [&] { fpdata.append(data); });
}

bool ThttpRequest_buffer::ingest_owned(std::string&& data) {
    const WriteLock lock(Fmrew);
    return ingest_locked(data.size(), [&] {
        if (fpdata.empty()) {
            fpdata = std::move(data);
        } else {
            fpdata.append(data);
        }
    });
}

template <typename Append>
bool ThttpRequest_buffer::ingest_locked(std::size_t size, Append&& append) {
    if (!Frec.passthrough && Frec.validity != eRequestValidity::rv_unknown &&
        Frec.validity != eRequestValidity::rv_valid) {
        return false;
    }
    if (size == 0) {
        return true;
    }
    freceived_total += static_cast<std::int64_t>(size);
    Frec.ingest_ts = THRTimeStamp::GetTimeStamp();
    append();
    if (Frec.passthrough) {
        return true;
    }
    if (Frec.in_content) {
        if (!Frec.all_received) {
            frame_content_locked();
        }
        return true;
    }
    return parse_header_block_locked() && Frec.validity == eRequestValidity::rv_valid;
}

void ThttpRequest_buffer::invalidate_locked() {
    Frec.validity = eRequestValidity::rv_invalid;
}

bool ThttpRequest_buffer::parse_header_block_locked() {
    for (;;) {
        // Empty lines before the first line of a message are ignored.
        std::size_t start = 0;
        while (start < fpdata.size() && (fpdata[start] == '\n' || fpdata.compare(start, 2, "\r\n") == 0)) {
            start += fpdata[start] == '\n' ? 1 : 2;
        }
        std::vector<std::string> lines;
        std::size_t position = start;
        bool complete = false;
        while (!complete) {
            const std::size_t end = fpdata.find('\n', position);
            const std::size_t line_end = end == std::string::npos ? fpdata.size() : end;
            std::string_view line(fpdata.data() + position, line_end - position);
            if (line.find('\0') != std::string_view::npos || line_end - start > max_header_block) {
                invalidate_locked();
                return false;
            }
            if (end == std::string::npos) {
                return false;
            }
            if (line.ends_with('\r')) {
                line.remove_suffix(1);
            }
            if (line.find('\r') != std::string_view::npos) {
                invalidate_locked();
                return false;
            }
            position = end + 1;
            complete = line.empty();
            if (complete) {
                break;
            }
            // A folded line joins its predecessor only now that the whole block is here.
            if (is_blank(line.front()) && lines.size() > 1) {
                lines.back().append(line);
            } else if (is_blank(line.front())) {
                if (side_ == Side::request) {
                    invalidate_locked();
                    return false;
                }
            } else {
                lines.emplace_back(line);
            }
        }
        if (lines.empty()) {
            return false;
        }
        fpdata.erase(0, position);
        const BlockResult result = process_header_block_locked(lines);
        if (result == BlockResult::invalid) {
            invalidate_locked();
            return false;
        }
        if (result == BlockResult::again) {
            continue;
        }
        Frec.in_content = true;
        Frec.headers_ts = THRTimeStamp::GetTimeStamp();
        frame_content_locked();
        return true;
    }
}

namespace {

/// The codings of a request body that a server can read one way only: known codings, with chunked once and last.
bool sound_request_codings(std::span<const std::string_view> codings) {
    static constexpr std::array<std::string_view, 6> known{"chunked", "gzip",     "x-gzip",
                                                           "deflate", "compress", "x-compress"};
    for (std::size_t index = 0; index < codings.size(); ++index) {
        const std::string_view name = trim(codings[index].substr(0, codings[index].find(';')));
        const bool chunked = equals_nocase(name, "chunked");
        if (chunked != (index + 1 == codings.size()) ||
            std::ranges::none_of(known, [&](std::string_view coding) { return equals_nocase(name, coding); })) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool ThttpRequest_buffer::frame_from_headers_locked(const THttpHeaders& headers, bool response) {
    std::optional<std::int64_t> length;
    bool has_length = false;
    std::vector<std::string_view> codings;
    for (const THttpHeader& header : headers) {
        if (equals_nocase(header.name, "Transfer-Encoding")) {
            for (const std::string_view coding : split(header.value, ",", EmptyPieces::drop)) {
                if (!trim(coding).empty()) {
                    codings.push_back(trim(coding));
                }
            }
            if (codings.empty()) {
                codings.push_back({});
            }
        } else if (equals_nocase(header.name, "Content-Length")) {
            const std::optional<std::int64_t> value = content_length_value(header.value);
            if (!value || (has_length && length != value)) {
                return false;
            }
            has_length = true;
            length = value;
        }
    }
    Frec.is_chunked = false;
    Frec.content_length_known = false;
    Frec.content_length_expected = 0;
    if (!codings.empty()) {
        if (!response && (has_length || !sound_request_codings(codings))) {
            return false;
        }
        if (equals_nocase(codings.back(), "chunked")) {
            Frec.is_chunked = true;
            Frec.te_state = eTransferEncoding_state::te_body_chunked;
        } else if (response) {
            // Read until the server closes the connection.
            Frec.te_state = eTransferEncoding_state::te_unknown;
        } else {
            return false;
        }
    } else if (has_length) {
        Frec.content_length_known = true;
        Frec.content_length_expected = *length;
        Frec.te_state = *length > 0 ? eTransferEncoding_state::te_body : eTransferEncoding_state::te_no_body;
    } else if (response) {
        Frec.te_state = eTransferEncoding_state::te_unknown;
    } else {
        Frec.content_length_known = true;
        Frec.te_state = eTransferEncoding_state::te_no_body;
    }
    return true;
}

ThttpRequest_buffer::BlockResult ThttpRequest_buffer::process_header_block_locked(std::span<const std::string> lines) {
    Thttp_request& request = Frec.request;
    request.line = lines.front();
    bool parsed = request.parse_request(lines.front());
    if (!parsed && request.method == "CT") {
        // Some clients lose the first five letters of a CONNECT line.
        const bool ssl = Frec.request.ssl;
        request = {};
        request.ssl = ssl;
        parsed = request.parse_request("CONNE" + lines.front());
    }
    if (!parsed) {
        return BlockResult::invalid;
    }
    Frec.validity = request.known_method() ? eRequestValidity::rv_valid : eRequestValidity::rv_unsupported;
    const bool connect = equals_nocase(request.method, "CONNECT");
    if (connect) {
        Frec.have_connect = true;
    } else if ((Frec.have_connect || request.ssl) && request.host.empty()) {
        request.host = Frec.connect.host;
        request.port = Frec.connect.port;
        request.hostport = Frec.connect.hostport;
        request.scheme = Frec.connect.scheme;
    }
    // A CONNECT target is a host and a port: user information in it could make a check of the host read another
    // host than the one connected to, and so could a percent-encoded "@", which no host name holds either.
    if (connect && request.url.find_first_of("@%") != std::string::npos) {
        return BlockResult::invalid;
    }
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0 || is_blank(line[colon - 1])) {
            return BlockResult::invalid;
        }
        add_header_line(request.headers, line);
    }
    // Framing that two readers may take two ways (RFC 9112 3.2 and 6.1): a second Host, and a transfer coding on a
    // message of HTTP/1.0, which knows none.
    const auto count = [&](std::string_view name) {
        return std::ranges::count_if(request.headers,
                                     [&](const THttpHeader& header) { return equals_nocase(header.name, name); });
    };
    if (count("Host") > 1 || (request.version != ehttp_version::HTTPVERS_1_1 && count("Transfer-Encoding") > 0)) {
        return BlockResult::invalid;
    }
    if (!frame_from_headers_locked(request.headers, false)) {
        return BlockResult::invalid;
    }
    if (connect) {
        Frec.te_state = eTransferEncoding_state::te_no_body;
    }
    fexpects_continue = header_has_value(request.headers, "Expect", "100-continue", true);
    return BlockResult::done;
}

void ThttpRequest_buffer::frame_content_locked() {
    if (Frec.all_received || Frec.te_state == eTransferEncoding_state::te_no_body) {
        Frec.all_received = true;
        return;
    }
    if (Frec.te_state == eTransferEncoding_state::te_unknown || fframing_error) {
        return;
    }
    if (Frec.chunks.empty()) {
        TchunkEntry& entry = Frec.chunks.emplace_back();
        entry.raw_data = Frec.te_state == eTransferEncoding_state::te_body;
        entry.size_valid = Frec.content_length_known;
        entry.size = Frec.content_length_expected;
    }
    if (Frec.te_state == eTransferEncoding_state::te_body) {
        frame_raw_locked();
    } else {
        frame_chunked_locked();
    }
}

void ThttpRequest_buffer::frame_raw_locked() {
    TchunkEntry& entry = Frec.chunks.back();
    const std::int64_t wanted = entry.size - entry.recv;
    const auto count = static_cast<std::size_t>(std::min<std::int64_t>(wanted, std::ssize(fpdata)));
    store_locked(entry, std::string_view(fpdata).substr(0, count));
    if (fout.empty() && count == fpdata.size()) {
        fout.swap(fpdata);  // all of it goes out: handed over, not copied
        fpdata.clear();
    } else {
        fout.append(fpdata, 0, count);
        fpdata.erase(0, count);
    }
    entry.state = entry.recv >= entry.size ? echunk_state::cs_complete : echunk_state::cs_need_moar_data;
    Frec.all_received = entry.state == echunk_state::cs_complete;
}

void ThttpRequest_buffer::chunk_error_locked(bool bad_size) {
    fframing_error = true;
    TchunkEntry& entry = Frec.chunks.back();
    entry.state = echunk_state::cs_size_fmt_error;
    if (bad_size) {
        entry.size = -1;
        entry.size_valid = false;
    }
}

void ThttpRequest_buffer::frame_chunked_locked() {
    std::size_t position = 0;
    const std::string_view pending(fpdata);
    while (position < pending.size() && !fframing_error && fchunk_phase != ChunkPhase::done) {
        TchunkEntry* entry = &Frec.chunks.back();
        if (fchunk_phase == ChunkPhase::size_line || fchunk_phase == ChunkPhase::trailers) {
            std::string_view line;
            if (!extract_line(pending, position, line)) {
                const std::size_t rest = pending.size() - position;
                if (rest > max_chunk_line || pending.find('\0', position) != std::string_view::npos ||
                    (fchunk_phase == ChunkPhase::trailers && ftrailer_bytes + rest > max_chunk_trailers)) {
                    chunk_error_locked(fchunk_phase == ChunkPhase::size_line);
                }
                break;
            }
            if (line.size() > max_chunk_line) {
                chunk_error_locked(fchunk_phase == ChunkPhase::size_line);
                break;
            }
            if (fchunk_phase == ChunkPhase::trailers) {
                // Trailer fields are read and dropped.
                ftrailer_bytes += line.size() + 2;
                if (ftrailer_bytes > max_chunk_trailers) {
                    chunk_error_locked(false);
                } else if (line.empty()) {
                    fout.append("0\r\n\r\n");
                    entry->trail_recv = true;
                    entry->state = echunk_state::cs_complete;
                    fchunk_phase = ChunkPhase::done;
                    Frec.all_received = true;
                }
                continue;
            }
            const std::optional<std::int64_t> size = parse_chunk_size(line);
            if (!size) {
                chunk_error_locked(true);
                break;
            }
            if (entry->state != echunk_state::cs_empty && Frec.chunks.size() < max_chunk_entries) {
                TchunkEntry next;
                next.prepare(*entry);
                entry = &Frec.chunks.emplace_back(std::move(next));
            }
            if (entry->state == echunk_state::cs_empty) {
                entry->size = *size;
            } else {
                entry->size += *size;  // the entry list is full: later chunks join the last entry
            }
            entry->size_valid = true;
            entry->state = echunk_state::cs_need_moar_data;
            fchunk_left = *size;
            if (*size > 0) {
                fout.append(int_to_hex_ansi(static_cast<std::uint64_t>(*size))).append("\r\n");
                fchunk_phase = ChunkPhase::data;
            } else {
                entry->state = echunk_state::cs_all_data_received;
                fchunk_phase = ChunkPhase::trailers;
            }
        } else if (fchunk_phase == ChunkPhase::data) {
            const auto count = static_cast<std::size_t>(
                std::min<std::int64_t>(fchunk_left, static_cast<std::int64_t>(pending.size() - position)));
            store_locked(*entry, pending.substr(position, count));
            fout.append(pending.substr(position, count));
            position += count;
            fchunk_left -= static_cast<std::int64_t>(count);
            if (fchunk_left == 0) {
                entry->state = echunk_state::cs_all_data_received;
                fchunk_phase = ChunkPhase::data_end;
            }
        } else {
            if (pending[position] == '\n') {
                position += 1;
            } else if (pending.size() - position < 2) {
                break;
            } else if (pending.compare(position, 2, "\r\n") == 0) {
                position += 2;
            } else {
                chunk_error_locked(false);
                break;
            }
            fout.append("\r\n");
            entry->trail_recv = true;
            entry->state = echunk_state::cs_complete;
            fchunk_phase = ChunkPhase::size_line;
        }
    }
    fpdata.erase(0, position);
}

std::string ThttpRequest_buffer::build_request_data(const Thttp_request& request) {
    // The fragment belongs to the browser; a request line never carries it.
    Thttp_request line = request;
    line.path = line.path.substr(0, line.path.find('#'));
    std::string text = line.build_request(false, false);
    // The origin hears the authority that the proxy connects to: an absolute-form target overrides whatever Host
    // the browser sent, and a request without Host gets one.
    const bool absolute_form = !request.url.empty() && request.url.front() != '/' && request.url != "*";
    const std::string authority = request.hostport_mandatory();
    if (!find_header(request.headers, "Host") && !request.host.empty()) {
        text.append("Host: ").append(authority).append("\r\n");
    }
    // What `Connection` names is for this hop alone; the framing of the body and Host are never dropped that way, so
    // that a browser can't make the origin read the body differently from the proxy.
    std::vector<std::string> listed = connection_listed_headers(request.headers);
    std::erase_if(listed, [](const std::string& name) {
        return equals_nocase(name, "Content-Length") || equals_nocase(name, "Transfer-Encoding") ||
               equals_nocase(name, "Host");
    });
    bool host_written = false;
    append_headers(text, request.headers, false, [&](const THttpHeader& header, std::string& value) {
        const auto named = [&](std::string_view name) { return equals_nocase(header.name, name); };
        if (named("Host")) {
            if (host_written) {
                return false;
            }
            host_written = true;
            if (absolute_form) {
                value = authority;
            }
            return true;
        }
        if (std::any_of(dropped_request_headers.begin(), dropped_request_headers.end(), named)) {
            // Only "100-continue" is answered here; other expectations go on to the server.
            return equals_nocase(header.name, "Expect") && !equals_nocase(trim(header.value), "100-continue");
        }
        if (std::any_of(websocket_fetch_headers.begin(), websocket_fetch_headers.end(), named) &&
            equals_nocase(trim(header.value), "websocket")) {
            return false;
        }
        if (std::any_of(listed.begin(), listed.end(), named)) {
            return false;
        }
        if (named("Connection")) {
            // Only what the proxy itself honours on its server connection stays.
            std::vector<std::string> parts;
            for (const std::string_view piece : split(header.value, ",")) {
                const std::string_view part = trim(piece);
                if (equals_nocase(part, "close") || equals_nocase(part, "keep-alive")) {
                    parts.emplace_back(part);
                }
            }
            value = join(parts, ", ");
            return !value.empty();
        }
        // The body goes on in the coding it came in, so Transfer-Encoding stays; the other hop headers go.
        return named("Transfer-Encoding") || !is_hop_by_hop_header(header.name);
    });
    return text + "\r\n";
}

std::string ThttpRequest_buffer::header_block_locked() {
    return build_request_data(Frec.request);
}

bool ThttpRequest_buffer::broadcast_data(std::string& data, bool stop_on_content) {
    const WriteLock lock(Fmrew);
    data.clear();
    if (Frec.passthrough) {
        data.swap(fpdata);
        return !data.empty();
    }
    data.swap(finterim);
    if (!Frec.in_content || Frec.validity != eRequestValidity::rv_valid) {
        return !data.empty();
    }
    switch (Frec.broadcast_state) {
        case ebroadcast_state::bs_finished:
            return !data.empty();
        case ebroadcast_state::bs_content:
            if (data.empty()) {
                data = build_content_locked();  // the body's bytes move instead of being copied behind nothing
            } else {
                data += build_content_locked();
            }
            return !data.empty();
        case ebroadcast_state::bs_header:
            break;
    }
    data += header_block_locked();
    const bool bodiless = Frec.te_state == eTransferEncoding_state::te_no_body ||
                          (Frec.te_state == eTransferEncoding_state::te_body && Frec.content_length_known &&
                           Frec.content_length_expected == 0);
    Frec.broadcast_state = bodiless ? ebroadcast_state::bs_finished : ebroadcast_state::bs_content;
    if (!bodiless && !stop_on_content) {
        data += build_content_locked();
    }
    return true;
}

std::string ThttpRequest_buffer::build_content_locked() {
    std::string data;
    if (Frec.te_state == eTransferEncoding_state::te_unknown) {
        data.swap(fpdata);
        return data;
    }
    if (Frec.broadcast_state == ebroadcast_state::bs_finished) {
        return data;
    }
    data.swap(fout);
    for (; fsent_cursor < Frec.chunks.size(); ++fsent_cursor) {
        TchunkEntry& entry = Frec.chunks[fsent_cursor];
        entry.sent = entry.recv;
        entry.size_bcasted = entry.size_bcasted || entry.state != echunk_state::cs_empty;
        if (entry.state != echunk_state::cs_complete) {
            break;
        }
        entry.broadcasted = true;
    }
    if (Frec.all_received) {
        Frec.broadcast_state = ebroadcast_state::bs_finished;
        Frec.te_state = eTransferEncoding_state::te_body_finished;
    }
    return data;
}

void ThttpRequest_buffer::enter_passthrough() {
    const WriteLock lock(Fmrew);
    fpdata.clear();
    fout.clear();
    Frec.passthrough = true;
    Frec.chunks.assign(1, TchunkEntry{});
    Frec.chunks.front().raw_data = true;
    Frec.in_content = true;
    Frec.te_state = eTransferEncoding_state::te_body;
    Frec.is_chunked = false;
    Frec.content_length_known = false;
    Frec.content_length_expected = 0;
    Frec.all_received = false;
    Frec.broadcast_state = ebroadcast_state::bs_content;
}

bool ThttpRequest_buffer::prepare_ssl(std::string* tunnel_bytes) {
    const WriteLock lock(Fmrew);
    if (!Frec.have_connect || !Frec.in_content) {
        return false;
    }
    if (tunnel_bytes != nullptr) {
        tunnel_bytes->swap(fpdata);
    }
    if (Frec.request.scheme.empty()) {
        Frec.request.scheme = "https";
    }
    const Thttp_request connect = std::move(Frec.request);
    const std::int64_t index = Frec.index;
    clear_locked();
    Frec.index = index;
    Frec.connect = connect;
    // The inner address comes from the CONNECT target only, never from a header the client chose.
    Frec.request.ssl = true;
    Frec.request.port = connect.port;
    Frec.request.host = connect.host;
    Frec.request.hostport = connect.hostport;
    Frec.request.scheme = connect.scheme;
    return true;
}

bool ThttpRequest_buffer::take_pipelined_data(std::string& data, bool clear) {
    const WriteLock lock(Fmrew);
    const bool complete = Frec.broadcast_state == ebroadcast_state::bs_finished ||
                          (Frec.in_content && Frec.all_received && Frec.validity == eRequestValidity::rv_valid);
    if (!complete || fpdata.empty()) {
        return false;
    }
    data = fpdata;
    if (clear) {
        fpdata.clear();
    }
    return true;
}

void ThttpRequest_buffer::set_expected_content_length(std::uint64_t size) {
    const WriteLock lock(Fmrew);
    Frec.content_length_expected = static_cast<std::int64_t>(std::min<std::uint64_t>(size, INT64_MAX));
    Frec.content_length_known = true;
    Frec.te_state = size > 0 ? eTransferEncoding_state::te_body : eTransferEncoding_state::te_body_finished;
    Frec.is_chunked = false;
}

void ThttpRequest_buffer::set_storage_limit(std::int64_t limit) {
    const WriteLock lock(Fmrew);
    fstorage_limit = std::max<std::int64_t>(limit, fstored);
}

Trequest_buffer_record ThttpRequest_buffer::record() const {
    const ReadLock lock(Fmrew);
    return Frec;
}

#define ZORV_BUFFER_GETTER(type, name, expression) \
    type ThttpRequest_buffer::name() const {       \
        const ReadLock lock(Fmrew);                \
        return expression;                         \
    }

ZORV_BUFFER_GETTER(Thttp_request, request, Frec.request)
ZORV_BUFFER_GETTER(Thttp_request, connect_request, Frec.connect)
ZORV_BUFFER_GETTER(THttpHeaders, headers, Frec.request.headers)
ZORV_BUFFER_GETTER(eRequestValidity, validity, Frec.validity)
ZORV_BUFFER_GETTER(eTransferEncoding_state, transfer_encoding_state, Frec.te_state)
ZORV_BUFFER_GETTER(ebroadcast_state, broadcast_state, Frec.broadcast_state)
ZORV_BUFFER_GETTER(std::uint32_t, index, static_cast<std::uint32_t>(Frec.index))
ZORV_BUFFER_GETTER(bool, in_content, Frec.in_content)
ZORV_BUFFER_GETTER(bool, all_received, Frec.all_received)
ZORV_BUFFER_GETTER(bool, all_broadcasted, Frec.broadcast_state == ebroadcast_state::bs_finished)
ZORV_BUFFER_GETTER(bool, need_ssl, Frec.have_connect)
ZORV_BUFFER_GETTER(bool, is_chunked, Frec.is_chunked)
ZORV_BUFFER_GETTER(bool, is_empty, fpdata.empty())
ZORV_BUFFER_GETTER(bool, passthrough, Frec.passthrough)
ZORV_BUFFER_GETTER(bool, pipelined_data_waiting,
                   Frec.broadcast_state == ebroadcast_state::bs_finished && !fpdata.empty())
ZORV_BUFFER_GETTER(bool, framing_error, fframing_error)
ZORV_BUFFER_GETTER(bool, expects_continue, fexpects_continue)
ZORV_BUFFER_GETTER(bool, content_length_known, Frec.content_length_known)
ZORV_BUFFER_GETTER(std::int64_t, content_length_expected, Frec.content_length_expected)
ZORV_BUFFER_GETTER(std::int64_t, content_length_received,
                   Frec.chunks.empty() ? 0 : Frec.chunks.back().offset + Frec.chunks.back().recv)
ZORV_BUFFER_GETTER(std::int64_t, storage_limit, fstorage_limit)
ZORV_BUFFER_GETTER(std::int64_t, received_total, freceived_total)
ZORV_BUFFER_GETTER(std::int64_t, creation_ts, Frec.request.timestamp)
ZORV_BUFFER_GETTER(std::int64_t, headers_ts, Frec.headers_ts)
ZORV_BUFFER_GETTER(std::int64_t, ingest_ts, Frec.ingest_ts)
ZORV_BUFFER_GETTER(ehttp_version, http_version, Frec.request.version)
ZORV_BUFFER_GETTER(std::string, request_line, Frec.request.line)
ZORV_BUFFER_GETTER(std::string, cgi_message, Fcgi_message)
ZORV_BUFFER_GETTER(std::string, host_ip, fhost_ip)

#undef ZORV_BUFFER_GETTER

std::uint64_t ThttpRequest_buffer::stored_size() const {
    const ReadLock lock(Fmrew);
    std::uint64_t size = fpdata.size();
    for (const TchunkEntry& entry : Frec.chunks) {
        size += entry.data.size();
    }
    return size;
}

void ThttpRequest_buffer::cgi_message(std::string message) {
    const WriteLock lock(Fmrew);
    Fcgi_message = std::move(message);
}

void ThttpRequest_buffer::host_ip(std::string address) {
    const WriteLock lock(Fmrew);
    fhost_ip = std::move(address);
}

void ThttpRequest_buffer::get_buffered_size(std::int64_t& ingested, std::int64_t& broadcasted) const {
    const ReadLock lock(Fmrew);
    ingested = 0;
    broadcasted = 0;
    if (Frec.passthrough) {
        return;
    }
    for (const TchunkEntry& entry : Frec.chunks) {
        if (entry.size == 0) {
            continue;
        }
        if (entry.broadcasted) {
            broadcasted = std::max(broadcasted, entry.offset + entry.size);
        }
        if (entry.recv > 0) {
            ingested = std::max(ingested, entry.offset + entry.recv);
        }
    }
}

std::string ThttpRequest_buffer::bcast_log() const {
    std::int64_t ingested = 0;
    std::int64_t broadcasted = 0;
    get_buffered_size(ingested, broadcasted);
    const ReadLock lock(Fmrew);
    const std::string length = Frec.content_length_known ? std::to_string(Frec.content_length_expected)
                               : Frec.is_chunked         ? std::string("chunked")
                                                         : std::string("unknown");
    const auto state = [](bool complete) { return complete ? "complete" : "incomplete"; };
    return "content length (" + length + "), ingested " + std::to_string(ingested) + " (" + state(Frec.all_received) +
           "), broadcasted " + std::to_string(broadcasted) + " (" +
           state(Frec.broadcast_state == ebroadcast_state::bs_finished) + ")";
}

iresponse_buffer ThttpResponse_buffer::create_response(const ThttpResponse_buffer* predecessor) {
    iresponse_buffer buffer(new ThttpResponse_buffer());
    if (predecessor != nullptr) {
        const std::uint32_t index = predecessor->index();
        const WriteLock lock(buffer->Fmrew);
        buffer->Frec.index = static_cast<std::int64_t>(index) + 1;
    }
    return buffer;
}

void ThttpResponse_buffer::request_preset(irequest_buffer request_buffer) {
    const Trequest_buffer_record source = request_buffer ? request_buffer->record() : Trequest_buffer_record();
    const WriteLock lock(Fmrew);
    fclient_side = std::move(request_buffer);
    if (!fclient_side) {
        return;
    }
    Frec.connect = source.connect;
    Frec.request = source.request;
    Frec.validity = source.validity;
    Frec.index = source.index;
    Frec.passthrough = source.passthrough;
    adopt_locked(source);
    Frec.index = source.index;
}

ThttpRequest_buffer::BlockResult ThttpResponse_buffer::process_header_block_locked(std::span<const std::string> lines) {
    fresponse = {};
    fresponse.timestamp = THRTimeStamp::GetTimeStamp();
    fresponse.line = lines.front();
    if (!fresponse.parse_status_line()) {
        return BlockResult::invalid;
    }
    for (std::size_t i = 1; i < lines.size(); ++i) {
        add_header_line(fresponse.headers, lines[i]);
    }
    const std::int32_t code = fresponse.code;
    if (code >= 100 && code < 200 && code != 101) {
        // An interim answer goes on to the browser at once; the final one follows in the same buffer.
        if (++finterim_heads <= max_interim_heads) {
            finterim += header_block_locked();
        }
        return BlockResult::again;
    }
    if (!frame_from_headers_locked(fresponse.headers, true)) {
        return BlockResult::invalid;
    }
    Frec.validity = eRequestValidity::rv_valid;
    if (Frec.request.method == "HEAD" || code == 101 || code == 204 || code == 304) {
        Frec.te_state = eTransferEncoding_state::te_no_body;
        Frec.content_length_known = true;
        Frec.content_length_expected = 0;
        Frec.is_chunked = false;
    }
    return BlockResult::done;
}

std::string ThttpResponse_buffer::header_block_locked() {
    std::string text = fresponse.line + "\r\n";
    const bool chunked = find_header(fresponse.headers, "Transfer-Encoding").has_value();
    append_headers(text, fresponse.headers, chunked, [](const THttpHeader& header, std::string& value) {
        if (equals_nocase(header.name, "Alt-Svc")) {
            value = "clear";
        }
        return true;
    });
    return text + "\r\n";
}

irequest_buffer ThttpResponse_buffer::request_buffer() const {
    const ReadLock lock(Fmrew);
    return fclient_side;
}

thttp_response ThttpResponse_buffer::response() const {
    const ReadLock lock(Fmrew);
    return fresponse;
}

std::int32_t ThttpResponse_buffer::http_status_code() const {
    const ReadLock lock(Fmrew);
    return fresponse.code;
}

std::string ThttpResponse_buffer::http_status_text() const {
    const ReadLock lock(Fmrew);
    return fresponse.text;
}

bool ThttpResponse_buffer::surplus_data() const {
    const ReadLock lock(Fmrew);
    return Frec.in_content && Frec.all_received && !fpdata.empty();
}

std::size_t ThttpResponse_buffer::interim_heads() const {
    const ReadLock lock(Fmrew);
    return finterim_heads;
}

}  // namespace zorv
