#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <memory>
#include <random>

#include "core/crypto/bigint.hpp"
#include "core/text/strings.encoding.hex.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

// OpenSSL's BIGNUM is the peer.
struct BnDeleter {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

std::string hex_of(const BigInt& x) {
    const std::string text = x.write_string(16);
    return text.empty() ? "0" : text;
}

std::string hex_of(const BIGNUM* bn) {
    char* text = BN_bn2hex(bn);
    std::string result = text;
    OPENSSL_free(text);
    return result;
}

Bn bn_of(const BigInt& x) {
    BIGNUM* bn = nullptr;
    BN_hex2bn(&bn, hex_of(x).c_str());
    return Bn(bn);
}

BigInt big(std::int64_t value) {
    return BigInt(value);
}

// Random operands: any length up to `max_bits`, runs of all-ones limbs, zeros, small values and both signs.
class Operands {
public:
    explicit Operands(std::uint32_t seed) : random_(seed) {}

    BigInt next(std::size_t max_bits, bool allow_negative = true) {
        BigInt x;
        const std::size_t kind = random_() % 8;
        const std::size_t limbs = 1 + random_() % ((max_bits + 63) / 64);
        std::string hex;
        for (std::size_t i = 0; i < limbs; ++i) {
            const std::uint64_t limb =
                kind == 0 ? ~std::uint64_t{0}
                          : (kind == 1 && i % 2 == 0 ? 0 : (std::uint64_t{random_()} << 32) | random_());
            char text[17];
            std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(limb));
            hex += text;
        }
        if (kind == 2) {
            hex = std::to_string(random_() % 5);
        }
        x.read_string(hex, 16);
        if (allow_negative && random_() % 2 == 0) {
            x.set_sign(-1);
        }
        return x;
    }

    std::mt19937& engine() { return random_; }

private:
    std::mt19937 random_;
};

TEST(BigInt, ArithmeticEqualsOpenSsl) {
    Operands operands(20261228);
    BN_CTX* context = BN_CTX_new();
    Bn r(BN_new()), q(BN_new());
    for (int round = 0; round < 3000; ++round) {
        const BigInt a = operands.next(4096);
        const BigInt b = operands.next(round % 2 == 0 ? 4096 : 300);
        const Bn pa = bn_of(a), pb = bn_of(b);
        const std::string context_text = hex_of(a) + " " + hex_of(b);

        BigInt x;
        x.add_bn(a, b);
        BN_add(r.get(), pa.get(), pb.get());
        ASSERT_EQ(hex_of(x), hex_of(r.get())) << "add " << context_text;
        x.sub_bn(a, b);
        BN_sub(r.get(), pa.get(), pb.get());
        ASSERT_EQ(hex_of(x), hex_of(r.get())) << "sub " << context_text;
        x.mul_bn(a, b);
        BN_mul(r.get(), pa.get(), pb.get(), context);
        ASSERT_EQ(hex_of(x), hex_of(r.get())) << "mul " << context_text;
        if (!b.is_zero()) {
            BigInt remainder;
            x.div_bn(a, b, &remainder);
            BN_div(q.get(), r.get(), pa.get(), pb.get(), context);
            ASSERT_EQ(hex_of(x), hex_of(q.get())) << "div " << context_text;
            ASSERT_EQ(hex_of(remainder), hex_of(r.get())) << "rem " << context_text;
            BigInt positive = b;
            positive.set_sign(1);
            x.mod_bn(a, positive);
            const Bn pp = bn_of(positive);
            BN_nnmod(r.get(), pa.get(), pp.get(), context);
            ASSERT_EQ(hex_of(x), hex_of(r.get())) << "mod " << context_text;
        }
        const int shift = static_cast<int>(operands.engine()() % 200);
        x.shift_l(a, static_cast<std::size_t>(shift));
        BN_lshift(r.get(), pa.get(), shift);
        ASSERT_EQ(hex_of(x), hex_of(r.get())) << "shl " << context_text;
        x.shift_r(a, static_cast<std::size_t>(shift));
        BN_rshift(r.get(), pa.get(), shift);
        ASSERT_EQ(hex_of(x), hex_of(r.get())) << "shr " << context_text;
        x.gcd(a, b);
        BN_gcd(r.get(), pa.get(), pb.get(), context);
        ASSERT_EQ(hex_of(x), hex_of(r.get())) << "gcd " << context_text;
        ASSERT_EQ(a.cmp_bn(b), BN_cmp(pa.get(), pb.get())) << "cmp " << context_text;
    }
    BN_CTX_free(context);
}

TEST(BigInt, DestinationMayBeAnOperand) {
    Operands operands(77);
    BN_CTX* context = BN_CTX_new();
    Bn r(BN_new());
    for (int round = 0; round < 500; ++round) {
        const BigInt a = operands.next(2048);
        const BigInt b = operands.next(2048);
        const Bn pa = bn_of(a), pb = bn_of(b);
        BigInt x = a;
        x.add_bn(x, x);
        BN_add(r.get(), pa.get(), pa.get());
        ASSERT_EQ(hex_of(x), hex_of(r.get()));
        x = a;
        x.mul_bn(x, x);
        BN_sqr(r.get(), pa.get(), context);
        ASSERT_EQ(hex_of(x), hex_of(r.get()));
        x = b;
        x.sub_bn(a, x);
        BN_sub(r.get(), pa.get(), pb.get());
        ASSERT_EQ(hex_of(x), hex_of(r.get()));
        if (!b.is_zero()) {
            x = a;
            BigInt y = b;
            x.div_bn(x, y, &y);
            BIGNUM* quotient = BN_new();
            BN_div(quotient, r.get(), pa.get(), pb.get(), context);
            ASSERT_EQ(hex_of(x), hex_of(quotient));
            ASSERT_EQ(hex_of(y), hex_of(r.get()));
            BN_free(quotient);
        }
    }
    BN_CTX_free(context);
}

TEST(BigInt, ModularOperationsEqualOpenSsl) {
    Operands operands(5);
    BN_CTX* context = BN_CTX_new();
    Bn r(BN_new());
    BigInt cache;
    BigInt cached_modulus;
    for (int round = 0; round < 300; ++round) {
        BigInt n = operands.next(round % 10 == 0 ? 4096 : 1024, false);
        n.set_bit(0, 1);
        const BigInt a = operands.next(1100);
        const BigInt e = operands.next(round % 10 == 0 ? 200 : 1024, false);
        const Bn pn = bn_of(n), pa = bn_of(a), pe = bn_of(e);
        BigInt x;
        x.exp_mod(a, e, n);
        Bn residue(BN_new());
        BN_nnmod(residue.get(), pa.get(), pn.get(), context);
        BN_mod_exp(r.get(), residue.get(), pe.get(), pn.get(), context);
        ASSERT_EQ(hex_of(x), hex_of(r.get())) << "exp_mod " << hex_of(a) << " " << hex_of(e) << " " << hex_of(n);
        // The same with the cached 2^(128 n) mod N, twice over.
        if (cached_modulus.cmp_bn(n) != 0) {
            cache = BigInt();
            cached_modulus = n;
        }
        for (int twice = 0; twice < 2; ++twice) {
            BigInt y;
            y.exp_mod(a, e, n, &cache);
            ASSERT_EQ(hex_of(y), hex_of(x));
        }
        x.mul_mod(a, e, n);
        BN_mod_mul(r.get(), pa.get(), pe.get(), pn.get(), context);
        ASSERT_EQ(hex_of(x), hex_of(r.get()));
        if (n.cmp_int(1) == 0) {
            x.inv_mod(a, n);  // where OpenSSL refuses, everything is congruent to 0
            ASSERT_EQ(x.get_int(), 0);
        } else if (BN_mod_inverse(r.get(), pa.get(), pn.get(), context) != nullptr) {
            x.inv_mod(a, n);
            ASSERT_EQ(hex_of(x), hex_of(r.get()));
        } else {
            EXPECT_THROW(x.inv_mod(a, n), EBnError) << hex_of(a) << " " << hex_of(n);
        }
    }
    BN_CTX_free(context);
}

TEST(BigInt, EdgesOfSignsAndDivision) {
    EXPECT_EQ(big(0).cmp_bn([] {
        BigInt zero(0);
        zero.set_sign(-1);
        return zero;
    }()),
              0);
    BigInt x;
    x.add_bn(big(-3), big(-4));
    EXPECT_EQ(x.get_int(), -7);
    x.sub_bn(big(-3), big(-4));
    EXPECT_EQ(x.get_int(), 1);
    x.mod_bn(big(-7), big(3));
    EXPECT_EQ(x.get_int(), 2);
    EXPECT_EQ(big(-7).mod_int(3), 2U);
    BigInt remainder;
    x.div_bn(big(7), big(-2), &remainder);
    EXPECT_EQ(x.get_int(), -3);
    EXPECT_EQ(remainder.get_int(), 1);
    EXPECT_THROW(x.div_bn(big(1), big(0)), EBnError);
    EXPECT_THROW((void)big(1).mod_int(0), EBnError);
    EXPECT_THROW((void)big(1).mod_int(-3), EBnError);
    EXPECT_THROW(x.mod_bn(big(1), big(-3)), EBnError);
    EXPECT_THROW(x.sub_abs(big(1), big(2)), EBnError);
    x.pow(big(0), 0);
    EXPECT_EQ(x.get_int(), 0);
    x.pow(big(3), 0);
    EXPECT_EQ(x.get_int(), 1);
    x.pow(big(-3), 3);
    EXPECT_EQ(x.get_int(), -27);
    try {
        x.grow(10001);
        ADD_FAILURE() << "no exception";
    } catch (const EBnError& error) {
        EXPECT_EQ(error.err_code(), -16);
        EXPECT_STREQ(error.what(),
                     "huge integer math error: Memory allocation failed, out of memory or limit reached.");
    }
}

TEST(BigInt, ModularEdges) {
    BigInt x;
    x.exp_mod(big(5), big(0), big(7));
    EXPECT_EQ(x.get_int(), 1);
    x.exp_mod(big(-2), big(3), big(7));  // the true residue of -8
    EXPECT_EQ(x.get_int(), 6);
    EXPECT_THROW(x.exp_mod(big(2), big(3), big(8)), EBnError);
    EXPECT_THROW(x.exp_mod(big(2), big(-3), big(7)), EBnError);
    x.inv_mod(big(3), big(7));
    EXPECT_EQ(x.get_int(), 5);
    try {
        x.inv_mod(big(2), big(4));
        ADD_FAILURE() << "no exception";
    } catch (const EBnError& error) {
        EXPECT_EQ(error.err_code(), -14);
    }
    x.inv_mod(big(12345), big(1));
    EXPECT_EQ(x.get_int(), 0);
    EXPECT_THROW(x.inv_mod(big(3), big(0)), EBnError);
    x.gcd(big(-12), big(0));
    EXPECT_EQ(x.get_int(), 12);
    x.gcd(big(0), big(0));
    EXPECT_EQ(x.get_int(), 0);
}

TEST(BigInt, TextsAndBytes) {
    EXPECT_EQ(big(255).write_string(16), "FF");
    EXPECT_EQ(big(256).write_string(16), "0100");
    EXPECT_EQ(big(0).write_string(16), "");
    EXPECT_EQ(big(0).write_string(10), "0");
    EXPECT_EQ(big(-12).write_string(10), "-12");
    BigInt x;
    x.read_string("ff", 16);
    EXPECT_EQ(x.get_int(), 255);
    EXPECT_THROW(x.read_string("19", 8), EBnError);
    EXPECT_THROW(x.read_string("1", 36), EBnError);
    x.read_string("-123456789012345678901234567890", 10);
    EXPECT_EQ(x.write_string(10), "-123456789012345678901234567890");
    EXPECT_EQ(x.write_string(16), "-018EE90FF6C373E0EE4E3F0AD2");

    x.read(to_bytes(std::string("\x00\x01\x02", 3)), ByteOrder::big_endian);
    EXPECT_EQ(x.get_int(), 0x0102);
    EXPECT_EQ(x.read_binary(to_bytes(std::string("\x01\x02\x00\x00", 4)), ByteOrder::little_endian), -2);
    EXPECT_EQ(x.get_int(), 0x0201);
    EXPECT_EQ(bytes_to_hex(x.write(ByteOrder::big_endian)), "0201");
    std::array<std::byte, 4> buffer{};
    x.write_binary(buffer, ByteOrder::big_endian);
    EXPECT_EQ(bytes_to_hex(buffer), "00000201");
    x.write_binary(buffer, ByteOrder::little_endian);
    EXPECT_EQ(bytes_to_hex(buffer), "01020000");
    EXPECT_THROW(x.write_binary(std::span(buffer).first(1), ByteOrder::big_endian), EBnError);
    EXPECT_TRUE(x.read_b64("AQAB"));
    EXPECT_EQ(x.get_int(), 65537);
    EXPECT_FALSE(x.read_b64("A*AB"));
    EXPECT_EQ(x.get_int(), 65537);

    x.lset(std::int64_t{0});
    x.set_bit(200, 1);
    EXPECT_EQ(x.msb(), 201U);
    EXPECT_EQ(x.lsb(), 200U);
    x.set_bit(5000, 0);
    EXPECT_EQ(x.nb_limbs(), 4U);
    EXPECT_THROW(x.set_bit(1, 2), EBnError);
}

TEST(BigInt, PrimalityEqualsASieve) {
    constexpr int limit = 20000;
    std::vector<bool> composite(limit, false);
    for (int i = 2; i * i < limit; ++i) {
        for (int j = i * i; j < limit && !composite[static_cast<std::size_t>(i)]; j += i) {
            composite[static_cast<std::size_t>(j)] = true;
        }
    }
    for (int value = 0; value < limit; ++value) {
        ASSERT_EQ(big(value).is_prime(), value >= 2 && !composite[static_cast<std::size_t>(value)]) << value;
    }
    EXPECT_EQ(small_prime_divisors().size(), 441U);
    EXPECT_EQ(small_prime_divisors().back(), 2311);
    EXPECT_FALSE(big(2333LL * 2339).is_prime());  // no factor in the table
    BigInt mersenne;
    mersenne.lset(std::int64_t{1});
    mersenne.shift_l(127);
    mersenne.sub_int(mersenne, 1);
    EXPECT_TRUE(mersenne.is_prime());
    mersenne.set_sign(-1);
    EXPECT_TRUE(mersenne.is_prime());
    EXPECT_EQ(mersenne.sign(), -1);
}

TEST(BigInt, RandomValuesKeepTheirShape) {
    BigInt x;
    for (int round = 0; round < 200; ++round) {
        x.random(70, 2, 1, round % 2 == 0);
        ASSERT_EQ(x.msb(), 70U);
        ASSERT_EQ(x.get_bit(69), 1);
        ASSERT_EQ(x.get_bit(68), 1);
        ASSERT_EQ(x.get_bit(0), 1);
        const BigInt range = big(1000 + round);
        x.random_range(range, false);
        ASSERT_LT(x.cmp_bn(range), 0);
        ASSERT_GE(x.cmp_int(0), 0);
    }
}

TEST(BigInt, GeneratedPrimesConvinceOpenSsl) {
    for (const auto& [bits, safe, threads] : {std::tuple{256, false, false}, std::tuple{512, false, true},
                                              std::tuple{128, true, false}, std::tuple{160, true, true}}) {
        BigInt prime;
        prime.gen_prime(static_cast<std::size_t>(bits), safe, 2, threads);
        ASSERT_GE(prime.msb(), static_cast<std::size_t>(bits));
        const std::string decimal = prime.write_string(10);
        EXPECT_EQ(test::output_of({"openssl", "prime", decimal}),
                  prime.write_string(16) + " (" + decimal + ") is prime\n");
        if (safe) {
            BigInt half;
            half.shift_r(prime, 1);
            const std::string half_decimal = half.write_string(10);
            EXPECT_TRUE(test::output_of({"openssl", "prime", half_decimal}).ends_with("is prime\n"));
        }
    }
    BigInt x;
    EXPECT_THROW(x.gen_prime(2, false, 1, false), EBnError);
}

}  // namespace
}  // namespace zorv
