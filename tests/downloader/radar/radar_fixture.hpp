#pragma once

// Stored exchanges as the proxy dumps them, made by the proxy's own message buffers from raw HTTP text.

#include <memory>
#include <string>
#include <vector>

#include "core/base/json.hpp"
#include "downloader/engine/lumoproxy/http/proxy.buffers.hpp"
#include "downloader/radar/radar.interfaces.records.hpp"
#include "downloader/radar/radar.traffic.hpp"
#include "downloader/settings/appsettings.store.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv::test {

/// The browser side of one exchange; `connect` ("host:443") makes it a request inside an intercepted tunnel.
inline irequest_buffer browser_request(const std::string& request, const std::string& connect = {}) {
    irequest_buffer buffer = create_request_buffer();
    if (!connect.empty()) {
        buffer->ingest_data("CONNECT " + connect + " HTTP/1.1\r\nHost: " + connect + "\r\n\r\n");
        buffer->prepare_ssl();
    }
    buffer->ingest_data(request);
    return buffer;
}

/// One entry of a client's "streams"; an empty `response` leaves the server side waiting for its headers.
inline JsonObject stream_dump(std::uint32_t id, const std::string& request, const std::string& response,
                              const std::string& connect = {}) {
    JsonObject client;
    browser_request(request, connect)->save_so(client, true, false);
    JsonObject server;
    iresponse_buffer answer = create_response_buffer();
    answer->ingest_data(response);
    answer->save_so(server, true, false);
    return JsonObject{{"id", id}, {"client", std::move(client)}, {"server", std::move(server)}};
}

/// A client-list reply; `state` 8 is a finished connection.
inline std::string clients_reply(const std::vector<std::pair<std::uint32_t, std::vector<JsonObject>>>& clients,
                                 int state = 8) {
    JsonArray list;
    for (const auto& [uid, streams] : clients) {
        JsonArray entries;
        for (const JsonObject& stream : streams) {
            entries.push_back(stream);
        }
        list.push_back(JsonObject{{"uid", uid}, {"state", state}, {"streams", std::move(entries)}});
    }
    return write_json(JsonObject{{"clients", std::move(list)}});
}

/// The program's settings, with their declared defaults, in the sandbox's home.
IAppSettingsRef downloader_settings(const Sandbox& home);

/// Collects the digs that the site rules queue.
class TDigCollector final : public IUrlDigger {
public:
    [[nodiscard]] std::shared_ptr<ILogGroup> lognode() const override { return nullptr; }
    void add_dig_request(const TDigURLData& dig) override { digs.push_back(dig); }
    std::vector<TDigURLData> digs;
};

/// Keeps the re-requests that the radar would send, so that a test can look at them.
class TRecordedRequests final : public IRadarRequester {
public:
    void send(HttpRequest request) override { sent.push_back(std::move(request)); }
    std::vector<HttpRequest> sent;
};

}  // namespace zorv::test
