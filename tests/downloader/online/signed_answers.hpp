#pragma once

// Answers of the online service as the tests' own service signs them with openssl.

#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/text/strings.encoding.base64.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using test::output_of;

constexpr std::string_view begin_marker = "-----BEGIN ZRV RESPONSE-----";
constexpr std::string_view end_marker = "------END ZRV RESPONSE------";

/// Keys made by openssl: the service's pair and a stranger's.
struct Keys {
    explicit Keys(const test::Sandbox& home) {
        for (const std::string name : {"service", "stranger"}) {
            const std::string key = home.path(name + ".pem");
            output_of({"openssl", "genrsa", "-traditional", "-out", key, "2048"});
            output_of({"openssl", "rsa", "-in", key, "-pubout", "-out", home.path(name + ".pub")});
        }
    }
};

inline std::string signature_of(const test::Sandbox& home, std::string_view text, std::string_view key,
                                std::string_view hash = "sha1") {
    const std::string file = home.write("to-sign.txt", text);
    return base64_encode(bytes_of(
        output_of({"openssl", "dgst", "-" + std::string(hash), "-sign", home.path(std::string(key) + ".pem"), file})));
}

/// An answer whose lines before "signki" are signed.
inline std::string signed_answer(const test::Sandbox& home, const std::string& lines, std::string_view key = "service",
                                 std::string_view hash = "sha1", std::string_view key_index = "0") {
    const std::string stretch = "\n" + lines;
    return std::string(begin_marker) + stretch + "signki=" + std::string(key_index) +
           "\nsignd=" + signature_of(home, stretch, key, hash) + "\n" + std::string(end_marker) + "\n";
}

}  // namespace
}  // namespace zorv
