#pragma once

// One HTTP message of one exchange on a browser connection. A buffer is fed socket bytes (`ingest_data`), parses the
// header block once it is complete, frames the body by RFC 9112 section 6, keeps the first `storage_limit` body bytes
// as the stored copy of the traffic, and hands out the bytes to forward (`broadcast_data`): a rebuilt header block
// and the body, re-framed. Every member is safe to call from any thread; readers never see a half-updated record.
//
// Requests that could be read two ways are refused (`rv_invalid`): both Content-Length and Transfer-Encoding,
// differing lengths, a length that is not plain decimal, a last coding other than chunked, a blank before a colon, a
// line without a colon, a NUL or bare CR, or a header block over `max_header_block` bytes. A response with such a
// fault is `rv_invalid` too, except that Transfer-Encoding wins over Content-Length and a last coding other than
// chunked is read until the connection closes.

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "core/base/json.hpp"
#include "downloader/engine/lumoproxy/http/proxy.chunk_store.hpp"
#include "downloader/engine/lumoproxy/http/proxy.peek_footer.hpp"

namespace zorv {

inline constexpr std::size_t max_header_block = 256 * 1024;
inline constexpr std::size_t max_chunk_line = 8 * 1024;
inline constexpr std::size_t max_chunk_trailers = 256 * 1024;
inline constexpr std::int64_t default_storage_limit = 8 * 1024 * 1024;

/// What all message buffers of the process store together stays within `bytes` (below 0, the value at start: no
/// bound); a buffer stores no more once the total has reached it, and what a cleared or destroyed buffer stored
/// counts no longer.
void set_stored_traffic_limit(std::int64_t bytes) noexcept;
/// The bytes all message buffers of the process store now.
[[nodiscard]] std::int64_t stored_traffic_total() noexcept;

class ThttpRequest_buffer;
class ThttpResponse_buffer;
using irequest_buffer = std::shared_ptr<ThttpRequest_buffer>;
using iresponse_buffer = std::shared_ptr<ThttpResponse_buffer>;

class ThttpRequest_buffer {
public:
    /// Takes the index and tunnel context of `predecessor`, the previous request of the same connection, and the
    /// pipelined bytes that it read past its own end.
    [[nodiscard]] static irequest_buffer create(ThttpRequest_buffer* predecessor = nullptr);
    virtual ~ThttpRequest_buffer();
    ThttpRequest_buffer(const ThttpRequest_buffer&) = delete;
    ThttpRequest_buffer& operator=(const ThttpRequest_buffer&) = delete;

    /// True once the header block is complete and valid; false while it is not, and for bytes that arrive after the
    /// message was found invalid or unsupported (they are dropped).
    bool ingest_data(std::string_view data);
    /// As `ingest_data`; the bytes are taken over rather than copied when nothing else is pending.
    bool ingest_owned(std::string&& data);
    /// The next bytes to forward; false when there are none. With `stop_on_content` the header block comes alone.
    bool broadcast_data(std::string& data, bool stop_on_content = false);
    /// Raw relaying from now on: every ingested byte is handed out by the next broadcast, nothing is stored.
    void enter_passthrough();
    /// After a complete CONNECT request: makes the buffer read the first request inside the tunnel. The bytes that
    /// followed the CONNECT header (the start of the handshake) move to `tunnel_bytes`.
    bool prepare_ssl(std::string* tunnel_bytes = nullptr);
    /// The bytes read past the end of a complete message; with `clear` they leave the buffer.
    bool take_pipelined_data(std::string& data, bool clear);
    void clear();
    void set_expected_content_length(std::uint64_t size);
    /// Lowers or raises how many body bytes are kept from now on; 0 keeps no further body byte.
    void set_storage_limit(std::int64_t limit);

    [[nodiscard]] Trequest_buffer_record record() const;
    [[nodiscard]] Thttp_request request() const;
    [[nodiscard]] Thttp_request connect_request() const;
    [[nodiscard]] THttpHeaders headers() const;
    [[nodiscard]] eRequestValidity validity() const;
    [[nodiscard]] eTransferEncoding_state transfer_encoding_state() const;
    [[nodiscard]] ebroadcast_state broadcast_state() const;
    [[nodiscard]] std::uint32_t index() const;
    [[nodiscard]] bool in_content() const;
    [[nodiscard]] bool in_header() const { return !in_content(); }
    [[nodiscard]] bool all_received() const;
    [[nodiscard]] bool all_broadcasted() const;
    [[nodiscard]] bool need_ssl() const;
    [[nodiscard]] bool is_chunked() const;
    [[nodiscard]] bool is_empty() const;
    [[nodiscard]] bool passthrough() const;
    [[nodiscard]] bool pipelined_data_waiting() const;
    /// The body framing or a chunk line was broken: both sides close at once.
    [[nodiscard]] bool framing_error() const;
    /// The request asked for "100-continue"; the header is not forwarded.
    [[nodiscard]] bool expects_continue() const;
    [[nodiscard]] bool content_length_known() const;
    [[nodiscard]] std::int64_t content_length_expected() const;
    /// Body bytes that arrived, stored or not.
    [[nodiscard]] std::int64_t content_length_received() const;
    /// Pending bytes plus stored body bytes.
    [[nodiscard]] std::uint64_t stored_size() const;
    [[nodiscard]] std::int64_t storage_limit() const;
    [[nodiscard]] std::int64_t received_total() const;
    [[nodiscard]] std::int64_t creation_ts() const;
    [[nodiscard]] std::int64_t headers_ts() const;
    [[nodiscard]] std::int64_t ingest_ts() const;
    [[nodiscard]] ehttp_version http_version() const;
    [[nodiscard]] std::string request_line() const;
    [[nodiscard]] std::string cgi_message() const;
    void cgi_message(std::string message);
    [[nodiscard]] std::string host_ip() const;
    void host_ip(std::string address);
    /// Body bytes framed so far and body bytes handed out.
    void get_buffered_size(std::int64_t& ingested, std::int64_t& broadcasted) const;
    /// "content length (...), ingested N (complete|incomplete), broadcasted N (complete|incomplete)"
    [[nodiscard]] std::string bcast_log() const;
    /// The request's header block as it is forwarded.
    [[nodiscard]] static std::string build_request_data(const Thttp_request& request);

    /// The dump of the buffer as a JSON object; headers and base64 body data only when asked for.
    virtual void save_so(JsonObject& object, bool with_headers, bool with_data) const;
    /// Loads a dump; false, loading nothing, for the dump of another kind of buffer.
    virtual bool load_so(const JsonObject& object);
    [[nodiscard]] std::string save_json() const;
    bool load_json(std::string_view text);
    /// The stored body, or its decoded form with `footer.decompress`, in the window of `footer.data_offset` and
    /// `footer.data_size`; fills the footer (`data_size` becomes the count of bytes returned) and gives the count
    /// of stored bytes from the offset on, which may exceed the window; for a gzip, deflate or br body, which is
    /// decoded only as far as the window, the count returned. A body cut by the storage limit is `partial`.
    std::int64_t peek_data(Tpeek_data_chunk_footer& footer, std::string& data) const;
    /// Every stored body byte; decoded unless `raw` for gzip, deflate, br and compress.
    bool read_snap_data(std::string& data, bool raw) const;
    /// The reverse of a raw snapshot, optionally followed by a footer; true when the bytes fill the entries exactly.
    bool assign_snap_data(std::string_view data);

protected:
    ThttpRequest_buffer() = default;
    enum class Side { request, response };
    explicit ThttpRequest_buffer(Side side) : side_(side) {}

    void clear_locked();
    /// Frames what `append` adds to the pending bytes.
    template <typename Append>
    bool ingest_locked(std::size_t size, Append&& append);
    void adopt_locked(const Trequest_buffer_record& predecessor);
    /// Parses the header block once it is whole; false while it is not.
    bool parse_header_block_locked();
    enum class BlockResult { invalid, done, again };
    virtual BlockResult process_header_block_locked(std::span<const std::string> lines);
    void frame_content_locked();
    void frame_chunked_locked();
    void frame_raw_locked();
    /// What this buffer may still store: its own limit, and the process's.
    [[nodiscard]] std::int64_t storage_budget_locked() const;
    /// Keeps what the budget allows of `bytes` in `entry`, counted here and for the process.
    void store_locked(TchunkEntry& entry, std::string_view bytes);
    std::string build_content_locked();
    void chunk_error_locked(bool bad_size);
    virtual std::string header_block_locked();
    [[nodiscard]] virtual const THttpHeaders& message_headers_locked() const { return Frec.request.headers; }
    void save_common_locked(JsonObject& object) const;
    void load_common_locked(const JsonObject& object);
    [[nodiscard]] std::string stored_body_locked() const;
    void invalidate_locked();
    /// Sets the framing from the finished header list; false for a framing that could be read two ways.
    bool frame_from_headers_locked(const THttpHeaders& headers, bool response);

    mutable std::shared_mutex Fmrew;
    Trequest_buffer_record Frec;
    std::string fpdata;  ///< raw bytes not yet consumed
    std::string fout;    ///< re-framed body bytes not yet handed out
    std::int64_t freceived_total = 0;
    std::int64_t fstorage_limit = default_storage_limit;
    std::int64_t fstored = 0;  ///< body bytes kept so far
    std::string Fcgi_message;
    std::string fhost_ip;
    Side side_ = Side::request;
    bool fframing_error = false;
    bool fexpects_continue = false;
    std::string finterim;  ///< 1xx answers to forward before the final one

    // Chunked framing between calls: the bytes of the chunk still to come, whether its CR LF is due, and the
    // trailer section after the last chunk.
    enum class ChunkPhase { size_line, data, data_end, trailers, done };
    ChunkPhase fchunk_phase = ChunkPhase::size_line;
    std::int64_t fchunk_left = 0;
    std::size_t ftrailer_bytes = 0;
    std::size_t fsent_cursor = 0;  ///< the first chunk entry not yet handed out in full
};

class ThttpResponse_buffer final : public ThttpRequest_buffer {
public:
    /// Response buffers never adopt bytes from a predecessor: surplus bytes of one answer must never answer another
    /// request. `predecessor` gives the index only.
    [[nodiscard]] static iresponse_buffer create_response(const ThttpResponse_buffer* predecessor = nullptr);

    /// Copies what describes the request that this answers: request, tunnel, validity, index and passthrough.
    void request_preset(irequest_buffer request_buffer);
    [[nodiscard]] irequest_buffer request_buffer() const;
    [[nodiscard]] thttp_response response() const;
    [[nodiscard]] std::int32_t http_status_code() const;
    [[nodiscard]] std::string http_status_text() const;
    /// Bytes that came after the complete answer: the server connection must not be reused.
    [[nodiscard]] bool surplus_data() const;
    /// The interim (1xx) heads read so far. Past `max_interim_heads` the further ones are no longer kept for the
    /// browser: the exchange ends instead.
    [[nodiscard]] std::size_t interim_heads() const;
    static constexpr std::size_t max_interim_heads = 100;

private:
    ThttpResponse_buffer() : ThttpRequest_buffer(Side::response) {}
    BlockResult process_header_block_locked(std::span<const std::string> lines) override;
    std::string header_block_locked() override;
    [[nodiscard]] const THttpHeaders& message_headers_locked() const override { return fresponse.headers; }

public:
    void save_so(JsonObject& object, bool with_headers, bool with_data) const override;
    bool load_so(const JsonObject& object) override;

private:
    thttp_response fresponse;
    irequest_buffer fclient_side;
    std::size_t finterim_heads = 0;
};

/// One request and response exchange of a browser connection.
struct Tchat_stream {
    std::uint32_t id = 0;
    irequest_buffer client_iob;
    iresponse_buffer server_iob;
};

inline irequest_buffer create_request_buffer(ThttpRequest_buffer* predecessor = nullptr) {
    return ThttpRequest_buffer::create(predecessor);
}
inline iresponse_buffer create_response_buffer(const ThttpResponse_buffer* predecessor = nullptr) {
    return ThttpResponse_buffer::create_response(predecessor);
}

}  // namespace zorv
