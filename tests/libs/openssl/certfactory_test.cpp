#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <thread>

#include "core/crypto/hash.files.hpp"
#include "core/platform/whole_file.hpp"
#include "libs/openssl/openssl_lib.hpp"
#include "libs/openssl/ssl_openssl_certfactory.hpp"
#include "tests/libs/openssl/store_fixture.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using test::output_of;
using test::Sandbox;

mode_t mode_of(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

std::string public_key_of(const std::string& key, const std::string& password) {
    return output_of({"openssl", "pkey", "-in", key, "-passin", "pass:" + password, "-pubout"});
}

std::string pem_of_der(const std::string& der) {
    const X509Ptr x509 = certificate_from_bytes(der);
    return x509_to_pem(x509.get());
}

// A factory with its own authority in the sandbox, trusted through the sandbox's bundle when `trusted`.
struct Proxy {
    std::string ca_folder;
    std::string cache_folder;
    std::string password;
    TCertificateFactory factory;

    Proxy(const Sandbox& home, const ssl::store::TStoreEnvironment& stores, bool trusted = true)
        : ca_folder(home.path("proxy/ca")), cache_folder(home.path("proxy/cache")) {
        EXPECT_TRUE(ensure_certificate_authority(ca_folder));
        password = read_certificate_authority_password(ca_folder).value_or("");
        if (trusted) {
            std::ofstream(stores.system_bundle, std::ios::app) << *read_file(certificate());
        }
    }
    [[nodiscard]] std::string certificate() const { return ca_folder + "/Zorv_Downloader_Proxy.crt"; }
    [[nodiscard]] std::string key() const { return ca_folder + "/Zorv_Downloader_Proxy.key"; }
    ehttps_support_state start() { return factory.init(ca_folder, cache_folder, password); }
};

TEST(CertificateAuthority, MadeOnceForEachFolderAndKeptPrivate) {
    const Sandbox home;
    const std::string folder = home.path("data/zorv/ca");
    std::vector<std::jthread> racers;
    std::array<bool, 2> made{};
    racers.reserve(made.size());
    for (bool& result : made) {
        racers.emplace_back([&] { result = ensure_certificate_authority(folder); });
    }
    racers.clear();
    EXPECT_TRUE(made[0] && made[1]);
    const std::string certificate = folder + "/Zorv_Downloader_Proxy.crt";
    const std::string key = folder + "/Zorv_Downloader_Proxy.key";
    const std::string first = *read_file(certificate);
    const std::string password_file = *read_file(key + ".password");
    ASSERT_TRUE(password_file.starts_with("\xEF\xBB\xBF"));
    const std::string password = *read_certificate_authority_password(folder);
    EXPECT_EQ(password.size(), 38U);
    EXPECT_EQ(password.front(), '{');
    EXPECT_EQ(mode_of(folder), 0700U);
    EXPECT_EQ(mode_of(key), 0600U);
    EXPECT_EQ(mode_of(key + ".password"), 0600U);
    EXPECT_EQ(output_of({"ls", "-A", folder}),
              "Zorv_Downloader_Proxy.crt\nZorv_Downloader_Proxy.key\nZorv_Downloader_Proxy.key.password\n"
              "Zorv_Downloader_Proxy.lock\n");

    const std::string text = output_of({"openssl", "x509", "-in", certificate, "-noout", "-text"});
    EXPECT_NE(text.find("X509v3 Basic Constraints: critical\n                CA:TRUE, pathlen:0"), std::string::npos)
        << text;
    EXPECT_NE(text.find("X509v3 Key Usage: critical\n                Certificate Sign, CRL Sign"), std::string::npos);
    EXPECT_NE(text.find("X509v3 Subject Key Identifier"), std::string::npos);
    EXPECT_EQ(text.find("Subject Alternative Name"), std::string::npos);
    EXPECT_NE(text.find("Public-Key: (3072 bit)"), std::string::npos);
    EXPECT_NE(text.find("Subject: CN = Zorv Downloader Proxy, O = Zorv, OU = "), std::string::npos);
    const std::string serial = output_of({"openssl", "x509", "-in", certificate, "-noout", "-serial"});
    ASSERT_EQ(serial.size(), std::string("serial=\n").size() + 36) << serial;
    EXPECT_LE(std::stoi(serial.substr(7, 2), nullptr, 16), 0x7F);
    EXPECT_GE(std::stoi(serial.substr(7, 2), nullptr, 16), 0x01);

    EXPECT_FALSE(public_key_of(key, password).empty());
    EXPECT_ANY_THROW(public_key_of(key, "{wrong}"));

    // Never overwritten; another folder has another key.
    EXPECT_TRUE(ensure_certificate_authority(folder));
    EXPECT_EQ(*read_file(certificate), first);
    const std::string other = home.path("other");
    ASSERT_TRUE(ensure_certificate_authority(other));
    EXPECT_NE(public_key_of(other + "/Zorv_Downloader_Proxy.key", *read_certificate_authority_password(other)),
              public_key_of(key, password));
}

TEST(CertificateAuthority, ACreationLeftHalfDoneIsMadeAgain) {
    const Sandbox home;
    const std::string folder = home.path("ca");
    ASSERT_TRUE(ensure_certificate_authority(folder));
    const std::string certificate = folder + "/Zorv_Downloader_Proxy.crt";
    const std::string key = folder + "/Zorv_Downloader_Proxy.key";
    // A run that ended after the key's rename and before the certificate's, and the temporary file it left.
    ASSERT_EQ(std::rename(certificate.c_str(), (certificate + ".tmp4242").c_str()), 0);
    EXPECT_TRUE(ensure_certificate_authority(folder));
    const std::string password = *read_certificate_authority_password(folder);
    EXPECT_EQ(output_of({"openssl", "x509", "-in", certificate, "-noout", "-pubkey"}), public_key_of(key, password))
        << "the certificate and the key belong together";
    EXPECT_EQ(output_of({"ls", "-A", folder}),
              "Zorv_Downloader_Proxy.crt\nZorv_Downloader_Proxy.key\nZorv_Downloader_Proxy.key.password\n"
              "Zorv_Downloader_Proxy.lock\n");
}

TEST(CertificateAuthority, AnAuthorityThatCantBeWrittenSaysWhyAndLeavesNoPieceOfItself) {
    const Sandbox home;
    const std::string folder = home.path("ca");
    // The key and its certificate are some kilobytes each: a limit of one kilobyte stops the first write.
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &original), 0);
    rlimit small = original;
    small.rlim_cur = 1024;
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool made = ensure_certificate_authority(folder);
    const OsError error = last_os_error();
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &original), 0);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(made);
    EXPECT_EQ(error, os_error::file_too_large);
    EXPECT_EQ(output_of({"ls", "-A", folder}), "Zorv_Downloader_Proxy.lock\n");
    // With room again the whole authority is made.
    ASSERT_TRUE(ensure_certificate_authority(folder));
    const std::string password = *read_certificate_authority_password(folder);
    EXPECT_EQ(output_of({"openssl", "x509", "-in", folder + "/Zorv_Downloader_Proxy.crt", "-noout", "-pubkey"}),
              public_key_of(folder + "/Zorv_Downloader_Proxy.key", password));
}

TEST(CertificateFactory, LeavesPassStrictVerifiers) {
    const Sandbox home;
    const auto stores = test::sandbox_stores(home);
    Proxy proxy(home, stores);
    ASSERT_EQ(proxy.start(), ehttps_support_state::https_support_enabled);
    const std::string nssdb = home.make_folder("nss");
    output_of({"certutil", "-N", "--empty-password", "-d", "sql:" + nssdb});
    output_of({"certutil", "-A", "-d", "sql:" + nssdb, "-n", "ca", "-t", "C,,", "-i", proxy.certificate()});

    const std::string long_host =
        std::string(40, 'a') + "." + std::string(30, 'b') + ".c.d." + std::string(19, 'e') + ".test";
    ASSERT_EQ(long_host.size(), 100U);
    for (const std::string& host : {std::string("shop.example.org"), long_host}) {
        std::string cert;
        std::string pk;
        ASSERT_TRUE(proxy.factory.find_host_certificate(host, cert, pk, true)) << proxy.factory.error_text();
        const std::string leaf = home.write("leaf.pem", pem_of_der(cert));
        EXPECT_EQ(output_of({"openssl", "verify", "-x509_strict", "-purpose", "sslserver", "-verify_hostname", host,
                             "-CAfile", proxy.certificate(), leaf}),
                  leaf + ": OK\n");
        const std::string text = output_of({"openssl", "x509", "-in", leaf, "-noout", "-text"});
        EXPECT_NE(text.find("X509v3 Authority Key Identifier"), std::string::npos);
        EXPECT_NE(text.find("Public-Key: (2048 bit)"), std::string::npos);
        output_of({"certutil", "-A", "-d", "sql:" + nssdb, "-n", host.substr(0, 8), "-t", ",,", "-i", leaf});
        EXPECT_NE(output_of({"certutil", "-V", "-u", "V", "-e", "-d", "sql:" + nssdb, "-n", host.substr(0, 8)})
                      .find("certificate is valid"),
                  std::string::npos);
    }

    std::string cert;
    std::string pk;
    EXPECT_FALSE(proxy.factory.find_host_certificate("a.test,DNS:bank.test", cert, pk, true));
    TCertificateTemplate template_;
    template_.init("a.test,DNS:bank.test");
    SSL_CTX* context = nullptr;
    EXPECT_FALSE(proxy.factory.get_SSL_server_context(context, template_));
}

TEST(CertificateFactory, RecordsSurviveARestartAndGoWithTheirAuthority) {
    const Sandbox home;
    const auto stores = test::sandbox_stores(home);
    std::string first_cert;
    {
        Proxy proxy(home, stores);
        ASSERT_EQ(proxy.start(), ehttps_support_state::https_support_enabled);
        std::string pk;
        ASSERT_TRUE(proxy.factory.find_host_certificate("shop.example.org", first_cert, pk, true));
    }
    const std::string record = home.path("proxy/cache/") + output_of({"sh", "-c", "ls " + home.path("proxy/cache")});
    const std::string record_path = record.substr(0, record.size() - 1);
    EXPECT_EQ(mode_of(home.path("proxy/cache")), 0700U);
    EXPECT_EQ(mode_of(record_path), 0600U);
    EXPECT_NE(read_file(record_path)->find("\"target_host\":\"shop.example.org\""), std::string::npos);

    {
        Proxy proxy(home, stores);
        ASSERT_EQ(proxy.start(), ehttps_support_state::https_support_enabled);
        std::string cert;
        std::string pk;
        ASSERT_TRUE(proxy.factory.find_host_certificate("shop.example.org", cert, pk, false));
        EXPECT_EQ(cert, first_cert);
    }

    // A new authority purges the old one's records, and nothing that is no record.
    const std::string unrelated = home.write("proxy/cache/settings.json", "{}");
    for (const char* name : {"Zorv_Downloader_Proxy.crt", "Zorv_Downloader_Proxy.key"}) {
        ::unlink((home.path("proxy/ca/") + name).c_str());
    }
    Proxy renewed(home, stores);
    ASSERT_EQ(renewed.start(), ehttps_support_state::https_support_enabled);
    EXPECT_FALSE(read_file(record_path));
    EXPECT_TRUE(read_file(unrelated));
}

TEST(CertificateFactory, AuthorityFaultsGiveTheirStates) {
    const Sandbox home;
    const auto stores = test::sandbox_stores(home);
    const Proxy trusted(home, stores);
    const std::string untrusted_folder = home.path("untrusted");
    ASSERT_TRUE(ensure_certificate_authority(untrusted_folder));
    const std::string untrusted_password = *read_certificate_authority_password(untrusted_folder);
    const std::string garbage = home.write("garbage.pem", "not a certificate");
    const std::string missing = home.path("missing");
    const std::string other_key = untrusted_folder + "/Zorv_Downloader_Proxy.key";

    struct Case {
        std::string certificate;
        std::string key;
        std::string password;
        ehttps_support_state state;
    };
    using enum ehttps_support_state;
    const std::vector<Case> cases = {
        {trusted.certificate(), trusted.key(), trusted.password, https_support_enabled},
        {untrusted_folder + "/Zorv_Downloader_Proxy.crt", other_key, untrusted_password, https_support_ca_not_trusted},
        {missing, trusted.key(), trusted.password, https_support_ca_not_found},
        {trusted.certificate(), missing, trusted.password, https_support_privkey_not_found},
        {garbage, trusted.key(), trusted.password, https_support_damaged_data},
        {trusted.certificate(), other_key, untrusted_password, https_support_damaged_data},
        {trusted.certificate(), trusted.key(), "{wrong}", https_support_bad_password},
    };
    for (const Case& c : cases) {
        TCertificateFactory factory;
        EXPECT_EQ(factory.load_certificate_authority(c.certificate, c.key, c.password), c.state)
            << c.certificate << " " << c.key;
    }
}

TEST(CertificateFactory, AnUnreadableKeyIsAccessDenied) {
    const Sandbox home;
    const auto stores = test::sandbox_stores(home);
    const Proxy proxy(home, stores);
    ASSERT_EQ(::chmod(proxy.key().c_str(), 0), 0);
    home.run_unprivileged([&] {
        TCertificateFactory factory;
        EXPECT_EQ(factory.load_certificate_authority(proxy.certificate(), proxy.key(), proxy.password),
                  ehttps_support_state::https_support_access_denied);
    });
}

TEST(CertificateFactory, ARecordServesOnlyItsOwnHost) {
    const Sandbox home;
    const auto stores = test::sandbox_stores(home);
    Proxy proxy(home, stores);
    ASSERT_EQ(proxy.start(), ehttps_support_state::https_support_enabled);
    std::string cert;
    std::string pk;
    ASSERT_TRUE(proxy.factory.find_host_certificate("a.example.org", cert, pk, true));
    const std::string folder = home.path("proxy/cache/");
    const std::string own = output_of({"ls", folder});
    // The record of a.example.org put where b.example.org's would lie.
    const std::string planted = folder + sha1_utf8_hex("TserverCertRecord.b.example.org") + ".json";
    ASSERT_EQ(replace_file(planted, bytes_of(*read_file(folder + own.substr(0, own.size() - 1))), 0600),
              os_error::success);
    TCertificateFactory restarted;
    ASSERT_EQ(restarted.load_certificate_authority(proxy.certificate(), proxy.key(), proxy.password),
              ehttps_support_state::https_support_enabled);
    restarted.set_cache_folder(folder);
    EXPECT_FALSE(restarted.find_host_certificate("b.example.org", cert, pk, false));
    EXPECT_FALSE(read_file(planted));
    EXPECT_TRUE(restarted.find_host_certificate("a.example.org", cert, pk, false));
}

TEST(CertificateFactory, ContextsAreSharedAndNeedAnAuthority) {
    const Sandbox home;
    const auto stores = test::sandbox_stores(home);
    Proxy proxy(home, stores);
    TCertificateTemplate template_;
    template_.init("shop.example.org");
    SSL_CTX* first = nullptr;
    EXPECT_FALSE(proxy.factory.get_SSL_server_context(first, template_));
    ASSERT_EQ(proxy.start(), ehttps_support_state::https_support_enabled);

    // Several connections at once to a new host: one key is made and everyone gets the same context.
    std::array<SSL_CTX*, 4> contexts{};
    {
        std::vector<std::jthread> connections;
        connections.reserve(contexts.size());
        for (SSL_CTX*& context : contexts) {
            connections.emplace_back([&] {
                TCertificateTemplate own;
                own.init("shop.example.org");
                EXPECT_TRUE(proxy.factory.get_SSL_server_context(context, own));
            });
        }
    }
    EXPECT_EQ(std::count(contexts.begin(), contexts.end(), contexts[0]), 4);
    EXPECT_EQ(proxy.factory.server_context_count(), 1U);
    for (SSL_CTX* context : contexts) {
        EXPECT_TRUE(proxy.factory.release_SSL_context(context, false));
    }
    ASSERT_TRUE(proxy.factory.get_SSL_server_context(first, template_));
    EXPECT_EQ(first, contexts[0]);
    EXPECT_TRUE(proxy.factory.release_SSL_context(first, true));
    EXPECT_EQ(proxy.factory.server_context_count(), 0U);
    EXPECT_FALSE(proxy.factory.release_SSL_context(first, false));

    proxy.factory.reset();
    EXPECT_FALSE(proxy.factory.initialised());
    EXPECT_EQ(proxy.factory.memory_record_count(), 0U);
    EXPECT_FALSE(proxy.factory.get_SSL_server_context(first, template_));
}

TEST(CertificateFactory, ReadsCertificatesIntoTemplates) {
    const Sandbox home;
    const auto stores = test::sandbox_stores(home);
    Proxy proxy(home, stores);
    ASSERT_EQ(proxy.start(), ehttps_support_state::https_support_enabled);
    const std::string key = home.path("comma.key");
    const std::string cert = home.path("comma.crt");
    output_of({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "10",
               "-subj", "/CN=shop.example.org/O=Shop\\, Inc./C=DE", "-addext",
               "subjectAltName=DNS:shop.example.org,DNS:www.shop.example.org"});
    TCertificateTemplate template_;
    ASSERT_TRUE(proxy.factory.load_certificate(cert, template_));
    EXPECT_EQ(template_.host_name, "shop.example.org");
    ASSERT_EQ(template_.subjects.size(), 3U);
    EXPECT_EQ(template_.subjects[1].n, "Shop, Inc.");
    EXPECT_EQ(alt_names_to_text(template_.alt_names), "DNS:shop.example.org,DNS:www.shop.example.org");
    EXPECT_EQ(template_.key_bits, 2048);
    EXPECT_NEAR(template_.not_after - now_local(), 10, 0.01);

    TServerCertRecord record;
    const X509Ptr model = load_certificate_file(cert);
    ASSERT_TRUE(proxy.factory.make_host_certificate_from_model("shop.example.org", model.get(), record));
    const std::string leaf = home.write("model-leaf.pem", pem_of_der(record.cert_blob));
    EXPECT_EQ(output_of({"openssl", "verify", "-purpose", "sslserver", "-verify_hostname", "www.shop.example.org",
                         "-CAfile", proxy.certificate(), leaf}),
              leaf + ": OK\n");
    EXPECT_EQ(TCertificateFactory::adjust_hostname("a.b.c.example.com"), "*.c.example.com");
    EXPECT_EQ(TCertificateFactory::adjust_hostname("c.example.com"), "c.example.com");
}

}  // namespace
}  // namespace zorv
