#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <fstream>
#include <thread>

#include "core/base/guid.hpp"
#include "core/base/unicode.hpp"
#include "core/crypto/cipher.credential_key.hpp"
#include "core/crypto/cipher.hpp"
#include "core/text/strings.encoding.base64.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view prefix = default_cipher_prefix;
constexpr std::string_view key_one = "{00000000-0000-0000-0000-000000000001}";

TBytes counting(std::size_t count, std::uint8_t first) {
    TBytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<std::byte>(first + i);
    }
    return bytes;
}

std::shared_ptr<ISimpleCipherEngine> engine_for(std::string_view key = key_one, TBytes salt = counting(16, 0),
                                                TBytes ivector = counting(8, 1)) {
    auto engine = create_cipher_engine(salt);
    EXPECT_TRUE(engine->init(key, ivector));
    return engine;
}

TEST(Cipher, KnownCipherTexts) {
    const auto engine = engine_for();
    EXPECT_EQ(engine->prefix(), "[cipher=🐟🐟]");
    EXPECT_EQ(engine->prefix().size(), 17U);
    EXPECT_EQ(engine->encrypt(""), std::string(prefix) + "oJURDAvxUU0PxOZzqu7pHw==");
    EXPECT_EQ(engine->encrypt("correct horse battery staple, twice"),
              std::string(prefix) + "DTDqBjCuNYbSpvYvmNeumuRP8rUQaFd4PtordTNzJAbSWsyO5v697mVWLBHHo/1D");
    EXPECT_EQ(engine->decrypt(std::string(prefix) + "oJURDAvxUU0PxOZzqu7pHw=="), "");
    EXPECT_EQ(engine->decrypt(std::string(prefix) + "DTDqBjCuNYbSpvYvmNeumuRP8rUQaFd4PtordTNzJAbSWsyO5v697mVWLBHHo/1D"),
              "correct horse battery staple, twice");
}

TEST(Cipher, PaddingAlwaysAddsABlockAndLinesBreakAfter76) {
    const auto engine = engine_for();
    struct Case {
        std::size_t bytes;
        std::size_t base64_characters;
    };
    for (const Case c : {Case{0, 24}, {15, 24}, {16, 44}, {31, 44}, {48, 88}, {200, 280}}) {
        const std::string text(c.bytes, 'x');
        const std::string cipher = engine->encrypt(text);
        ASSERT_TRUE(cipher.starts_with(prefix));
        std::string body = cipher.substr(prefix.size());
        for (std::size_t at = 76; at < body.size(); at += 78) {
            EXPECT_EQ(body.substr(at, 2), "\r\n") << c.bytes;
            body.erase(at, 2);
            at -= 2;
        }
        EXPECT_EQ(body.find_first_of("\r\n"), std::string::npos) << c.bytes;
        EXPECT_EQ(body.size(), c.base64_characters) << c.bytes;
        EXPECT_FALSE(cipher.ends_with("\n"));
        EXPECT_EQ(engine->decrypt(cipher), text);
    }
}

TEST(Cipher, RoundTripsEveryKindOfText) {
    const auto engine = engine_for();
    for (std::string_view text : {"p"sv, "Grüße, Đorđe"sv, "пароль"sv, "密码🐟 and 𝄞"sv, "\t\r\n"sv, "a\0b"sv}) {
        EXPECT_EQ(engine->decrypt(engine->encrypt(text)), text);
    }
    const std::string long_text(5000, 'z');
    EXPECT_EQ(engine->decrypt(engine->encrypt(long_text)), long_text);
}

TEST(Cipher, ChainingFeedsEveryCipherBlockForward) {
    // Equal plain blocks give different cipher blocks, and a change in the first block reaches the last one.
    const auto engine = engine_for();
    const auto blocks_of = [&](const std::string& text) {
        return base64_decode(engine->encrypt(text).substr(prefix.size())).value;
    };
    const TBytes same = blocks_of(std::string(48, 'a'));
    ASSERT_EQ(same.size(), 64U);
    EXPECT_NE(TBytes(same.begin(), same.begin() + 16), TBytes(same.begin() + 16, same.begin() + 32));
    const TBytes changed = blocks_of("b" + std::string(47, 'a'));
    EXPECT_NE(TBytes(same.begin() + 48, same.end()), TBytes(changed.begin() + 48, changed.end()));
}

TEST(Cipher, PrefixDecidesWhatDecrypts) {
    const auto engine = engine_for();
    EXPECT_EQ(engine->decrypt("abc"), "");
    EXPECT_FALSE(engine->can_decrypt("abc"));
    EXPECT_TRUE(engine->can_decrypt(""));
    EXPECT_TRUE(engine->can_decrypt(std::string(prefix) + "not even Base64"));
    EXPECT_EQ(engine->decrypt(std::string(prefix)), "");
    EXPECT_EQ(engine->decrypt(""), "");

    const std::string cipher = engine->encrypt("secret");
    engine->set_prefix("");
    EXPECT_TRUE(engine->can_decrypt("abc"));
    EXPECT_EQ(engine->encrypt("secret"), cipher.substr(prefix.size()));
    EXPECT_EQ(engine->decrypt(cipher.substr(prefix.size())), "secret");
    engine->set_prefix("ENC:");
    EXPECT_EQ(engine->decrypt("ENC:" + cipher.substr(prefix.size())), "secret");
}

TEST(Cipher, EqualSecretsGiveEqualTextsAndOthersDiffer) {
    const std::string cipher = engine_for()->encrypt("hunter2");
    EXPECT_EQ(engine_for()->encrypt("hunter2"), cipher);
    EXPECT_NE(engine_for(key_one, counting(16, 1))->encrypt("hunter2"), cipher);
    EXPECT_NE(engine_for(key_one, counting(16, 0), counting(8, 2))->encrypt("hunter2"), cipher);
    EXPECT_NE(engine_for("{00000000-0000-0000-0000-000000000002}")->encrypt("hunter2"), cipher);
}

TEST(Cipher, WrongSecretsAndDamageRaise) {
    const auto engine = engine_for();
    const std::string cipher = engine->encrypt("a password of some length");
    // Under the plain padding rule about one wrong key in 256 passes; these are fixed, so the test can't flicker.
    int refused = 0;
    for (int i = 2; i < 2002; ++i) {
        const std::string key = fmt::format("{{00000000-0000-0000-0000-{:012X}}}", i);
        try {
            (void)engine_for(key)->decrypt(cipher);
        } catch (const ECipherException&) {
            ++refused;
        }
    }
    EXPECT_EQ(refused, 2000);
    EXPECT_THROW((void)engine_for(key_one, counting(16, 9))->decrypt(cipher), ECipherException);

    std::string body = cipher.substr(prefix.size());
    for (const std::string& damaged :
         {body.substr(0, body.size() - 4), body.substr(0, body.size() - 24), "AAAA" + body, body + "AAAA",
          body.substr(0, 20) + "*" + body.substr(21), std::string("QUJD")}) {
        EXPECT_THROW((void)engine->decrypt(std::string(prefix) + damaged), ECipherException) << damaged;
    }
    // A line break may be dropped or doubled; it carries nothing.
    const std::string long_cipher = engine->encrypt(std::string(100, 'q'));
    std::string joined = long_cipher;
    joined.erase(joined.find("\r\n"), 2);
    EXPECT_EQ(engine->decrypt(joined), std::string(100, 'q'));
}

TEST(Cipher, StateAndSelfTest) {
    TTwoFishCryptoEngine engine(counting(16, 0));
    EXPECT_FALSE(engine.ready());
    EXPECT_TRUE(engine.test());
    const std::string keyless = engine.encrypt("x");
    EXPECT_EQ(engine.decrypt(keyless), "x");
    EXPECT_FALSE(engine.init("", counting(8, 1)));
    EXPECT_FALSE(engine.ready());
    EXPECT_TRUE(engine.init(key_one, counting(8, 1)));
    EXPECT_TRUE(engine.ready());
    EXPECT_TRUE(engine.test());
    EXPECT_NE(engine.encrypt("x"), keyless);
    EXPECT_EQ(engine.salt().size(), 16U);
    engine.done();
    EXPECT_FALSE(engine.ready());
    EXPECT_EQ(engine.encrypt("x"), keyless);

    // No vector starts from the encryption of a zero block; more than one block is refused.
    EXPECT_TRUE(engine.init(key_one, {}));
    EXPECT_EQ(engine.decrypt(engine.encrypt("x")), "x");
    EXPECT_TRUE(engine.init(key_one, counting(17, 0)));
    EXPECT_THROW((void)engine.encrypt("x"), ECipherException);
    EXPECT_FALSE(engine.test());
}

TEST(Cipher, ThreadsShareOneEngine) {
    const auto engine = engine_for();
    const std::string expected = engine->encrypt("shared");
    std::atomic<int> wrong{0};
    {
        std::vector<std::jthread> threads;
        threads.reserve(4);
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 200; ++i) {
                    if (engine->encrypt("shared") != expected || engine->decrypt(expected) != "shared") {
                        ++wrong;
                    }
                }
            });
        }
    }
    EXPECT_EQ(wrong, 0);
}

// The per-user key file.

TEST(CredentialKey, CreatedOnceWithPrivateModeAndKeptThereafter) {
    const test::Sandbox home;
    const std::string path = credential_key_path();
    EXPECT_EQ(path, home.path(".config/Zorv/Zorv Downloader/6/credential.key"));
    EXPECT_EQ(credential_key_path("/x/y/settings.json"), "/x/y/credential.key");

    std::string error;
    const auto first = load_or_create_credential_key(path, error);
    ASSERT_TRUE(first) << error;
    EXPECT_EQ(first->key_text.size(), 38U);
    EXPECT_TRUE(parse_guid(first->key_text));
    EXPECT_EQ(first->salt.size(), 16U);
    EXPECT_EQ(first->ivector.size(), 8U);

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);
    const std::string text = home.read(".config/Zorv/Zorv Downloader/6/credential.key");
    EXPECT_EQ(text, credential_key_text(*first));

    const auto second = load_or_create_credential_key(path, error);
    ASSERT_TRUE(second) << error;
    EXPECT_EQ(second->key_text, first->key_text);
    EXPECT_EQ(second->salt, first->salt);
    EXPECT_EQ(second->ivector, first->ivector);
    EXPECT_EQ(home.read(".config/Zorv/Zorv Downloader/6/credential.key"), text);

    // Another user's key is another key.
    const test::Sandbox other("other");
    const auto foreign = load_or_create_credential_key(credential_key_path(), error);
    ASSERT_TRUE(foreign) << error;
    EXPECT_NE(foreign->key_text, first->key_text);
    EXPECT_NE(foreign->salt, first->salt);
}

TEST(CredentialKey, ProcessesStartingTogetherShareOneKey) {
    const test::Sandbox home;
    const std::string path = home.path("settings/credential.key");
    std::vector<std::string> keys(8);
    {
        std::vector<std::jthread> threads;
        threads.reserve(keys.size());
        for (std::string& key : keys) {
            threads.emplace_back([&] {
                std::string error;
                const auto found = load_or_create_credential_key(path, error);
                key = found ? credential_key_text(*found) : error;
            });
        }
    }
    for (const std::string& key : keys) {
        EXPECT_EQ(key, home.read("settings/credential.key"));
    }
}

TEST(CredentialKey, EngineComesOnlyFromAGoodKey) {
    const test::Sandbox home;
    const std::string path = home.path("cfg/credential.key");
    std::vector<std::string> errors;
    const auto report = [&](std::string_view message) { errors.emplace_back(message); };

    const auto engine = open_credential_cipher(path, report);
    ASSERT_TRUE(engine);
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(engine->ready());
    const auto key = parse_credential_key(home.read("cfg/credential.key"));
    ASSERT_TRUE(key);
    auto same = create_cipher_engine(ByteView(key->salt));
    ASSERT_TRUE(same->init(key->key_text, ByteView(key->ivector)));
    EXPECT_EQ(engine->encrypt("site password"), same->encrypt("site password"));

    // A damaged key is reported and left alone: replacing it would lose every stored password.
    for (std::string_view damaged :
         {"", "key={00000000-0000-0000-0000-000000000001}\nsalt=00\nvector=0102030405060708\n",
          "key=nonsense\nsalt=000102030405060708090a0b0c0d0e0f\nvector=0102030405060708\n"}) {
        home.write("bad/credential.key", damaged);
        EXPECT_FALSE(open_credential_cipher(home.path("bad/credential.key"), report));
        ASSERT_FALSE(errors.empty());
        EXPECT_NE(errors.back().find("damaged"), std::string::npos) << errors.back();
        EXPECT_EQ(home.read("bad/credential.key"), damaged);
    }
}

TEST(CredentialKey, UnwritableFolderGivesNoEngine) {
    const test::Sandbox home;
    const std::string folder = home.make_folder("locked");
    home.run_unprivileged([&] {
        ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
        std::vector<std::string> errors;
        EXPECT_FALSE(open_credential_cipher(folder + "/6/credential.key",
                                            [&](std::string_view message) { errors.emplace_back(message); }));
        ASSERT_EQ(errors.size(), 1U);
        EXPECT_NE(errors[0].find("will not be saved"), std::string::npos) << errors[0];
    });
}

}  // namespace
}  // namespace zorv
