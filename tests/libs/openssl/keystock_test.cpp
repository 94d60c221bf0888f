#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <set>
#include <thread>

#include "core/base/scope_exit.hpp"
#include "libs/openssl/openssl_lib.hpp"
#include "libs/openssl/ssl_openssl_certfactory.hpp"
#include "libs/openssl/ssl_openssl_keystock.hpp"
#include "tests/libs/openssl/store_fixture.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;

// The program's stocks make their keys at the idle priority, which gets next to nothing while every processor is
// busy: the tests' stocks make theirs like any other thread, so that they fill beside a loaded machine.
constexpr auto normal = TKeyStock::EPriority::normal;

std::string public_der(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key, &der);
    std::string text(reinterpret_cast<const char*>(der), static_cast<std::size_t>(std::max(length, 0)));
    OPENSSL_free(der);
    return text;
}

TEST(KeyStock, FillsAheadHandsEachKeyOutOnceAndFillsAgain) {
    TKeyStock stock(3, 2048, 2s, normal);
    EXPECT_FALSE(stock.take(2048)) << "nothing is made before the stock is filled";
    stock.fill();
    ASSERT_TRUE(stock.wait_full(120s));
    EXPECT_FALSE(stock.take(3072)) << "a key of other bits is made by its host";
    std::set<std::string> keys;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 3; ++i) {
            const PKeyPtr key = stock.take(2048);
            ASSERT_TRUE(key);
            EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 2048);
            EXPECT_EQ(EVP_PKEY_get_base_id(key.get()), EVP_PKEY_RSA);
            keys.insert(public_der(key.get()));
        }
        EXPECT_EQ(stock.count(), 0U);
        // Taken keys are made again.
        ASSERT_TRUE(stock.wait_full(120s)) << round;
    }
    EXPECT_EQ(keys.size(), 6U);
}

// While a page's new hosts take their keys, none is made: the next waits until the takes have calmed down.
TEST(KeyStock, MakesNoKeyUntilTheTakesCalmDown) {
    TKeyStock stock(2, 2048, 1h, normal);
    stock.fill();
    ASSERT_TRUE(stock.wait_full(120s)) << "the first filling waits for no calm";
    ASSERT_TRUE(stock.take(2048));
    // A key takes a fraction of a second to make.
    EXPECT_FALSE(stock.wait_full(3s));
    EXPECT_EQ(stock.count(), 1U);

    TKeyStock calm(2, 2048, 200ms, normal);
    calm.fill();
    ASSERT_TRUE(calm.wait_full(120s));
    ASSERT_TRUE(calm.take(2048));
    ASSERT_TRUE(calm.take(2048));
    EXPECT_TRUE(calm.wait_full(120s)) << "once calm, the stock fills again";
}

TEST(KeyStock, ManyTakersNeverShareAKey) {
    TKeyStock stock(8, 2048, 2s, normal);
    stock.fill();
    ASSERT_TRUE(stock.wait_full(120s));
    std::mutex lock;
    std::vector<std::string> taken;
    std::vector<std::thread> takers;
    for (int i = 0; i < 8; ++i) {
        takers.emplace_back([&] {
            while (const PKeyPtr key = stock.take(2048)) {
                const std::scoped_lock guard(lock);
                taken.push_back(public_der(key.get()));
            }
        });
    }
    for (std::thread& taker : takers) {
        taker.join();
    }
    EXPECT_GE(taken.size(), 8U);
    EXPECT_EQ(std::set<std::string>(taken.begin(), taken.end()).size(), taken.size());
}

// The factory takes its keys from the program's stock: each host's certificate gets a key of its own, which matches
// it, and the stock starts filling once an authority is loaded.
TEST(KeyStock, EveryForgedHostGetsAKeyOfItsOwnFromTheStock) {
    const test::Sandbox home;
    const auto stores = test::sandbox_stores(home);
    const std::string ca_folder = home.path("proxy/ca");
    ASSERT_TRUE(ensure_certificate_authority(ca_folder));
    const auto stock = std::make_shared<TKeyStock>(4, 2048, 2s, normal);
    set_key_stock(stock);
    const ScopeExit no_stock([] { set_key_stock(nullptr); });
    TCertificateFactory factory;
    ASSERT_EQ(factory.init(ca_folder, home.path("proxy/cache"), read_certificate_authority_password(ca_folder).value()),
              ehttps_support_state::https_support_ca_not_trusted);
    ASSERT_TRUE(stock->wait_full(120s));
    std::set<std::string> keys;
    for (const std::string host : {"a.test", "b.test", "c.test"}) {
        std::string cert;
        std::string pk;
        ASSERT_TRUE(factory.find_host_certificate(host, cert, pk, true)) << factory.error_text();
        const X509Ptr x509 = certificate_from_bytes(cert);
        PKeyPtr key;
        ASSERT_TRUE(der_to_private_key(pk, key));
        EXPECT_EQ(X509_check_private_key(x509.get(), key.get()), 1) << host;
        keys.insert(public_der(key.get()));
    }
    EXPECT_EQ(keys.size(), 3U);
    EXPECT_EQ(stock->taken(), 3U);
}

}  // namespace
}  // namespace zorv
