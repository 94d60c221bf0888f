#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <tomcrypt.h>
#include <unistd.h>
#include <zlib.h>

#include <vector>

#include "core/crypto/bigint.hpp"
#include "core/crypto/hash.files.hpp"
#include "core/crypto/hash.md_family.hpp"
#include "core/crypto/rsa.hpp"
#include "core/platform/descriptor.hpp"
#include "core/text/strings.hash.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv {
namespace {

constexpr std::size_t file_size = 64 << 20;
constexpr std::size_t chunk = 65536;

// One file in the page cache for all file cases, so that they measure hashing, not the disk.
const std::string& sample_file() {
    static const test::Sandbox home("bench");
    static const std::string path = [] {
        std::string content(file_size, '\0');
        for (std::size_t i = 0; i < content.size(); ++i) {
            content[i] = static_cast<char>((i * 2654435761U) >> 24);
        }
        return home.write("sample.bin", content);
    }();
    return path;
}

// The peers read the file as `sha1_file` does: one reused 64 KiB buffer.
template <typename Add>
void read_file_in_chunks(const std::string& path, const Add& add) {
    const Descriptor file = Descriptor::open(path, O_RDONLY);
    std::vector<unsigned char> buffer(chunk);
    for (ssize_t got; (got = ::read(file.get(), buffer.data(), buffer.size())) > 0;) {
        add(buffer.data(), static_cast<std::size_t>(got));
    }
}

void sha1_file_ours(benchmark::State& state) {
    const std::string& path = sample_file();
    for ([[maybe_unused]] auto _ : state) {
        benchmark::DoNotOptimize(sha1_file(path));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size));
    state.SetLabel("1.0");
}
BENCHMARK(sha1_file_ours)->Name("SHA-1 of a 64 MiB file/zorv")->Unit(benchmark::kMillisecond);

void sha1_file_libtomcrypt(benchmark::State& state) {
    const std::string& path = sample_file();
    for ([[maybe_unused]] auto _ : state) {
        hash_state sha1;
        sha1_init(&sha1);
        read_file_in_chunks(path, [&](const unsigned char* data, std::size_t size) {
            sha1_process(&sha1, data, static_cast<unsigned long>(size));
        });
        std::array<unsigned char, 20> digest;
        sha1_done(&sha1, digest.data());
        benchmark::DoNotOptimize(digest);
    }
}
BENCHMARK(sha1_file_libtomcrypt)->Name("SHA-1 of a 64 MiB file/libtomcrypt")->Unit(benchmark::kMillisecond);

void sha1_file_openssl(benchmark::State& state) {
    const std::string& path = sample_file();
    for ([[maybe_unused]] auto _ : state) {
        EVP_MD_CTX* sha1 = EVP_MD_CTX_new();
        EVP_DigestInit_ex(sha1, EVP_sha1(), nullptr);
        read_file_in_chunks(path,
                            [&](const unsigned char* data, std::size_t size) { EVP_DigestUpdate(sha1, data, size); });
        std::array<unsigned char, 20> digest;
        EVP_DigestFinal_ex(sha1, digest.data(), nullptr);
        EVP_MD_CTX_free(sha1);
        benchmark::DoNotOptimize(digest);
    }
}
BENCHMARK(sha1_file_openssl)->Name("SHA-1 of a 64 MiB file/openssl")->Unit(benchmark::kMillisecond);

std::vector<unsigned char> block_of_bytes() {
    std::vector<unsigned char> bytes(chunk);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<unsigned char>(i * 7);
    }
    return bytes;
}

void hash64_ours(benchmark::State& state) {
    const auto bytes = block_of_bytes();
    for ([[maybe_unused]] auto _ : state) {
        benchmark::DoNotOptimize(hash64_update(bytes.data(), bytes.size(), hash64_default_seed()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.SetLabel("1.0");
}
BENCHMARK(hash64_ours)->Name("hash64_update of 64 KiB/zorv");

void hash64_zlib_crc32(benchmark::State& state) {
    const auto bytes = block_of_bytes();
    for ([[maybe_unused]] auto _ : state) {
        benchmark::DoNotOptimize(::crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
    }
}
BENCHMARK(hash64_zlib_crc32)->Name("hash64_update of 64 KiB/zlib crc32");

// A 2048-bit modulus, base and exponent, as a private-key operation has them.
struct ModExpOperands {
    BigInt a, e, n;
    ModExpOperands() {
        a.random(2040, 1, 0, false);
        e.random(2048, 1, 1, false);
        n.random(2048, 1, 1, false);
    }
};

const ModExpOperands& operands_2048() {
    static const ModExpOperands operands;
    return operands;
}

BIGNUM* bn_of(const BigInt& x) {
    BIGNUM* bn = nullptr;
    BN_hex2bn(&bn, x.write_string(16).c_str());
    return bn;
}

void exp_mod_by_openssl(benchmark::State& state, const BigInt& exponent) {
    const ModExpOperands& o = operands_2048();
    BIGNUM *a = bn_of(o.a), *e = bn_of(exponent), *n = bn_of(o.n), *r = BN_new();
    BN_CTX* context = BN_CTX_new();
    BN_MONT_CTX* mont = BN_MONT_CTX_new();
    BN_MONT_CTX_set(mont, n, context);
    for ([[maybe_unused]] auto _ : state) {
        BN_mod_exp_mont(r, a, e, n, context, mont);
        benchmark::DoNotOptimize(r);
    }
    BN_MONT_CTX_free(mont);
    BN_CTX_free(context);
    for (BIGNUM* bn : {a, e, n, r}) {
        BN_free(bn);
    }
}

void exp_mod_by_ours(benchmark::State& state, const BigInt& exponent) {
    const ModExpOperands& o = operands_2048();
    BigInt x;
    BigInt cache;
    for ([[maybe_unused]] auto _ : state) {
        x.exp_mod(o.a, exponent, o.n, &cache);
        benchmark::DoNotOptimize(x);
    }
}

void exp_mod_ours(benchmark::State& state) {
    exp_mod_by_ours(state, operands_2048().e);
    state.SetLabel("5.0");
}
BENCHMARK(exp_mod_ours)->Name("2048-bit exp_mod/zorv")->Unit(benchmark::kMillisecond);

void exp_mod_openssl(benchmark::State& state) {
    exp_mod_by_openssl(state, operands_2048().e);
}
BENCHMARK(exp_mod_openssl)->Name("2048-bit exp_mod/openssl")->Unit(benchmark::kMillisecond);

// A signature check: the public exponent 65537.
void verify_ours(benchmark::State& state) {
    exp_mod_by_ours(state, BigInt(65537));
}
BENCHMARK(verify_ours)->Name("2048-bit exp_mod by 65537/zorv")->Unit(benchmark::kMicrosecond);

void verify_openssl(benchmark::State& state) {
    exp_mod_by_openssl(state, BigInt(65537));
}
BENCHMARK(verify_openssl)->Name("2048-bit exp_mod by 65537/openssl")->Unit(benchmark::kMicrosecond);

// A whole signature check of a short signed answer under a 2048-bit key with e = 65537.
struct SignedAnswer {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    std::string text = "status=ok&version=6.0.1&size=48213&sha1=5b3f0c8a9d1e2f4a6b7c8d9e0f1a2b3c4d5e6f70";
    TBytes signature;
    TRSAKey ours;

    SignedAnswer() {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        std::size_t size = 0;
        EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key);
        EVP_DigestSign(context, nullptr, &size, reinterpret_cast<const unsigned char*>(text.data()), text.size());
        signature.resize(size);
        EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(text.data()), text.size());
        EVP_MD_CTX_free(context);
        ours.LoadPublicKey(BigEndianBytes{number(OSSL_PKEY_PARAM_RSA_N)},
                           BigEndianBytes{number(OSSL_PKEY_PARAM_RSA_E)});
    }

    TBytes number(const char* name) const {
        BIGNUM* bn = nullptr;
        EVP_PKEY_get_bn_param(key, name, &bn);
        TBytes bytes(static_cast<std::size_t>(BN_num_bytes(bn)));
        BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data()));
        BN_free(bn);
        return bytes;
    }
};

SignedAnswer& signed_answer() {
    static SignedAnswer answer;
    return answer;
}

void check_sign_ours(benchmark::State& state) {
    SignedAnswer& answer = signed_answer();
    for ([[maybe_unused]] auto _ : state) {
        if (!answer.ours.check_sign(answer.text, answer.signature)) {
            state.SkipWithError("the signature was refused");
            break;
        }
    }
    state.SetLabel("5.0");
}
BENCHMARK(check_sign_ours)->Name("2048-bit signature check/zorv")->Unit(benchmark::kMicrosecond);

void check_sign_openssl(benchmark::State& state) {
    SignedAnswer& answer = signed_answer();
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    for ([[maybe_unused]] auto _ : state) {
        EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, answer.key);
        const int verdict = EVP_DigestVerify(
            context, reinterpret_cast<const unsigned char*>(answer.signature.data()), answer.signature.size(),
            reinterpret_cast<const unsigned char*>(answer.text.data()), answer.text.size());
        benchmark::DoNotOptimize(verdict);
    }
    EVP_MD_CTX_free(context);
}
BENCHMARK(check_sign_openssl)->Name("2048-bit signature check/openssl")->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zorv
