#include "core/crypto/bigint.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <mutex>
#include <thread>
#include <vector>

#include "core/crypto/random.hpp"
#include "core/text/strings.encoding.base64.hpp"

namespace zorv {

using Limbs = BigInt::Limbs;
using u128 = unsigned __int128;
using Span = std::span<const std::uint64_t>;

namespace {

std::string error_text(std::int32_t code) {
    switch (code) {
        case 0:
            return "SUCCESS";
        case -2:
            return "An error occurred while reading from or writing to a file or stream.";
        case -4:
            return "Bad input parameters.";
        case -6:
            return "There is an invalid character in the digit string.";
        case -8:
            return "The buffer is too small to write to.";
        case -10:
            return "The input arguments are negative or result in illegal output.";
        case -12:
            return "The input argument for division is zero, which is not allowed.";
        case -14:
            return "The input arguments are not acceptable.";
        case -16:
            return "Memory allocation failed, out of memory or limit reached.";
        case -32766:
            return "Feature is not yet implemented.";
        default:
            return "Unknown error.";
    }
}

// ----- Magnitudes: limbs least significant first, possibly with zero limbs on top.

std::size_t significant(Span a) noexcept {
    std::size_t n = a.size();
    while (n > 0 && a[n - 1] == 0) {
        --n;
    }
    return n;
}

Span trimmed(Span a) noexcept {
    return a.first(significant(a));
}

int compare(Span a, Span b) noexcept {
    a = trimmed(a);
    b = trimmed(b);
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    for (std::size_t i = a.size(); i-- > 0;) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    return 0;
}

// d[0..n) += s[0..n) * b, the carry running on through d; the caller leaves room for it.
void multiply_accumulate(std::uint64_t* d, const std::uint64_t* s, std::size_t n, std::uint64_t b) noexcept {
    std::uint64_t carry = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        for (std::size_t k = 0; k < 8; ++k) {
            const u128 t = static_cast<u128>(s[i + k]) * b + d[i + k] + carry;
            d[i + k] = static_cast<std::uint64_t>(t);
            carry = static_cast<std::uint64_t>(t >> 64);
        }
    }
    for (; i < n; ++i) {
        const u128 t = static_cast<u128>(s[i]) * b + d[i] + carry;
        d[i] = static_cast<std::uint64_t>(t);
        carry = static_cast<std::uint64_t>(t >> 64);
    }
    for (; carry != 0; ++i) {
        d[i] += carry;
        carry = d[i] < carry ? 1 : 0;
    }
}

// d[0..n) = a + b over n limbs; the carry out.
std::uint64_t add_limbs(std::uint64_t* d, const std::uint64_t* a, const std::uint64_t* b, std::size_t n) noexcept {
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const u128 t = static_cast<u128>(a[i]) + b[i] + carry;
        d[i] = static_cast<std::uint64_t>(t);
        carry = static_cast<std::uint64_t>(t >> 64);
    }
    return carry;
}

// d[0..n) = a - b over n limbs; the borrow out.
std::uint64_t sub_limbs(std::uint64_t* d, const std::uint64_t* a, const std::uint64_t* b, std::size_t n) noexcept {
    std::uint64_t borrow = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t ai = a[i];
        const std::uint64_t t = ai - b[i] - borrow;
        borrow = (ai < b[i] || (ai == b[i] && borrow != 0)) ? 1 : 0;
        d[i] = t;
    }
    return borrow;
}

Limbs magnitude_add(Span a, Span b) {
    a = trimmed(a);
    b = trimmed(b);
    if (a.size() < b.size()) {
        std::swap(a, b);
    }
    Limbs sum(a.size() + 1, 0);
    std::copy(b.begin(), b.end(), sum.begin());
    std::uint64_t carry = add_limbs(sum.data(), a.data(), sum.data(), b.size());
    for (std::size_t i = b.size(); i < a.size(); ++i) {
        sum[i] = a[i] + carry;
        carry = sum[i] < carry ? 1 : 0;
    }
    sum[a.size()] = carry;
    return sum;
}

// |a| >= |b|.
Limbs magnitude_sub(Span a, Span b) {
    a = trimmed(a);
    b = trimmed(b);
    Limbs difference(a.begin(), a.end());
    Limbs padded(a.size(), 0);
    std::copy(b.begin(), b.end(), padded.begin());
    (void)sub_limbs(difference.data(), difference.data(), padded.data(), a.size());
    return difference;
}

Limbs magnitude_mul(Span a, Span b) {
    a = trimmed(a);
    b = trimmed(b);
    Limbs product(a.size() + b.size() + 1, 0);
    for (std::size_t j = b.size(); j-- > 0;) {
        multiply_accumulate(product.data() + j, a.data(), a.size(), b[j]);
    }
    return product;
}

// Long division (Knuth's algorithm D, HAC 14.20) of magnitudes; b is not zero.
void magnitude_divide(Span a, Span b, Limbs* quotient, Limbs* remainder) {
    a = trimmed(a);
    b = trimmed(b);
    if (compare(a, b) < 0) {
        if (quotient != nullptr) {
            quotient->assign(1, 0);
        }
        if (remainder != nullptr) {
            remainder->assign(a.begin(), a.end());
        }
        return;
    }
    const std::size_t nb = b.size();
    const std::size_t na = a.size();
    Limbs q(na - nb + 1, 0);
    if (nb == 1) {
        u128 r = 0;
        for (std::size_t i = na; i-- > 0;) {
            r = (r << 64) | a[i];
            q[i] = static_cast<std::uint64_t>(r / b[0]);
            r %= b[0];
        }
        if (quotient != nullptr) {
            *quotient = std::move(q);
        }
        if (remainder != nullptr) {
            remainder->assign(1, static_cast<std::uint64_t>(r));
        }
        return;
    }
    // Normalise so that the divisor's top limb has its top bit set.
    const int shift = std::countl_zero(b[nb - 1]);
    Limbs v(nb, 0);
    Limbs u(na + 1, 0);
    for (std::size_t i = nb; i-- > 0;) {
        v[i] = (b[i] << shift) | (shift != 0 && i > 0 ? b[i - 1] >> (64 - shift) : 0);
    }
    u[na] = shift != 0 ? a[na - 1] >> (64 - shift) : 0;
    for (std::size_t i = na; i-- > 0;) {
        u[i] = (a[i] << shift) | (shift != 0 && i > 0 ? a[i - 1] >> (64 - shift) : 0);
    }
    const u128 base = static_cast<u128>(1) << 64;
    for (std::size_t j = na - nb + 1; j-- > 0;) {
        const u128 numerator = (static_cast<u128>(u[j + nb]) << 64) | u[j + nb - 1];
        u128 qhat = numerator / v[nb - 1];
        u128 rhat = numerator % v[nb - 1];
        while (qhat >= base || qhat * v[nb - 2] > ((rhat << 64) | u[j + nb - 2])) {
            --qhat;
            rhat += v[nb - 1];
            if (rhat >= base) {
                break;
            }
        }
        // u[j .. j + nb] -= qhat * v
        std::uint64_t carry = 0;
        std::uint64_t borrow = 0;
        for (std::size_t i = 0; i < nb; ++i) {
            const u128 p = qhat * v[i] + carry;
            carry = static_cast<std::uint64_t>(p >> 64);
            const auto low = static_cast<std::uint64_t>(p);
            const std::uint64_t t = u[i + j];
            u[i + j] = t - low - borrow;
            borrow = (t < low || (t == low && borrow != 0)) ? 1 : 0;
        }
        const std::uint64_t top = u[j + nb];
        u[j + nb] = top - carry - borrow;
        const bool negative = top < carry || (top == carry && borrow != 0);
        if (negative) {
            --qhat;
            const std::uint64_t back = add_limbs(u.data() + j, u.data() + j, v.data(), nb);
            u[j + nb] += back;
        }
        q[j] = static_cast<std::uint64_t>(qhat);
    }
    if (remainder != nullptr) {
        Limbs r(nb, 0);
        for (std::size_t i = 0; i < nb; ++i) {
            r[i] = (u[i] >> shift) | (shift != 0 ? u[i + 1] << (64 - shift) : 0);
        }
        *remainder = std::move(r);
    }
    if (quotient != nullptr) {
        *quotient = std::move(q);
    }
}

BigInt one_limb(std::int64_t value) {
    return BigInt(value);
}

BigInt unsigned_limb(std::uint64_t value) {
    BigInt x;
    x.lset(value);
    return x;
}

// ----- Montgomery arithmetic over n limbs.

struct Montgomery {
    Span n;            // the modulus, n.size() limbs
    std::uint64_t mm;  // -N^-1 mod 2^64
    Limbs scratch;     // n + 2 limbs

    // r = a * b * R^-1 mod N; a, b < N, all n limbs. `r` may be `a` or `b`.
    void multiply(std::uint64_t* r, const std::uint64_t* a, const std::uint64_t* b) {
        const std::size_t size = n.size();
        std::uint64_t* t = scratch.data();
        std::fill(t, t + size + 2, 0);
        for (std::size_t i = 0; i < size; ++i) {
            std::uint64_t carry = 0;
            const std::uint64_t bi = b[i];
            for (std::size_t j = 0; j < size; ++j) {
                const u128 p = static_cast<u128>(a[j]) * bi + t[j] + carry;
                t[j] = static_cast<std::uint64_t>(p);
                carry = static_cast<std::uint64_t>(p >> 64);
            }
            u128 s = static_cast<u128>(t[size]) + carry;
            t[size] = static_cast<std::uint64_t>(s);
            t[size + 1] = static_cast<std::uint64_t>(s >> 64);
            const std::uint64_t m = t[0] * mm;
            u128 p = static_cast<u128>(m) * n[0] + t[0];
            carry = static_cast<std::uint64_t>(p >> 64);
            for (std::size_t j = 1; j < size; ++j) {
                p = static_cast<u128>(m) * n[j] + t[j] + carry;
                t[j - 1] = static_cast<std::uint64_t>(p);
                carry = static_cast<std::uint64_t>(p >> 64);
            }
            s = static_cast<u128>(t[size]) + carry;
            t[size - 1] = static_cast<std::uint64_t>(s);
            t[size] = t[size + 1] + static_cast<std::uint64_t>(s >> 64);
        }
        // Both ways do a subtraction of the same length, so the time does not tell which was kept.
        std::uint64_t* difference = t + size + 2;
        const std::uint64_t borrow = sub_limbs(difference, t, n.data(), size);
        const bool keep_t = t[size] == 0 && borrow != 0;
        std::copy_n(keep_t ? t : difference, size, r);
    }
};

std::size_t window_size(std::size_t exponent_bits) {
    if (exponent_bits > 671) {
        return 6;
    }
    if (exponent_bits > 239) {
        return 5;
    }
    if (exponent_bits > 79) {
        return 4;
    }
    return exponent_bits > 23 ? 3 : 1;
}

std::uint64_t montgomery_inverse(std::uint64_t n0) {
    std::uint64_t x = n0 + (((n0 + 2) & 4) << 1);
    for (int i = 0; i < 4; ++i) {
        x *= 2 - n0 * x;
    }
    return ~x + 1;
}

const std::vector<std::uint16_t>& divisor_table() {
    static const std::vector<std::uint16_t> table = [] {
        std::vector<std::uint16_t> divisors;
        auto is_small_prime = [](unsigned value) {
            for (unsigned d = 2; d * d <= value; ++d) {
                if (value % d == 0) {
                    return false;
                }
            }
            return true;
        };
        for (unsigned value = 3; value < 1000; value += 2) {
            if (is_small_prime(value)) {
                divisors.push_back(static_cast<std::uint16_t>(value));
            }
        }
        for (unsigned value = 1003; value <= 2311; value += 2) {
            if (value % 3 != 0 && value % 5 != 0 && value % 7 != 0 && value % 11 != 0) {
                divisors.push_back(static_cast<std::uint16_t>(value));
            }
        }
        return divisors;
    }();
    return table;
}

std::size_t miller_rabin_rounds(std::size_t bits) {
    if (bits >= 1300) {
        return 2;
    }
    if (bits >= 850) {
        return 3;
    }
    if (bits >= 650) {
        return 4;
    }
    if (bits >= 350) {
        return 8;
    }
    if (bits >= 250) {
        return 12;
    }
    return bits >= 150 ? 18 : 27;
}

int digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'Z') {
        return c - 'A' + 10;
    }
    return 99;
}

}  // namespace

EBnError::EBnError(std::int32_t code)
    : Exception(code == 0 ? "huge integer math: SUCCESS" : "huge integer math error: " + error_text(code)),
      Ferr_code(code) {}

std::span<const std::uint16_t> small_prime_divisors() {
    return divisor_table();
}

// ----- Life cycle

void BigInt::free(bool zeroize) noexcept {
    if (zeroize && !limbs_.empty()) {
        explicit_bzero(limbs_.data(), limbs_.size() * sizeof(std::uint64_t));
    }
    Limbs().swap(limbs_);
    sign_ = 1;
}

std::uint64_t* BigInt::grow(std::size_t new_size) {
    if (new_size > max_limbs) {
        throw EBnError(bn_error::alloc_failed);
    }
    if (new_size > limbs_.size()) {
        try {
            limbs_.resize(new_size, 0);
        } catch (const std::bad_alloc&) {
            throw EBnError(bn_error::alloc_failed);
        }
    }
    return limbs_.data();
}

std::uint64_t* BigInt::truncate(std::size_t nb_bits) {
    grow((nb_bits + 63) / 64);
    for (std::size_t i = nb_bits / 64; i < limbs_.size(); ++i) {
        const std::size_t low = i == nb_bits / 64 ? nb_bits % 64 : 0;
        limbs_[i] &= low == 0 ? 0 : (~std::uint64_t{0} >> (64 - low));
    }
    return limbs_.data();
}

void BigInt::assign(const BigInt& y) {
    if (this == &y) {
        return;
    }
    const std::size_t count = y.limb_count();
    grow(std::max<std::size_t>(count, 1));
    std::copy_n(y.limbs_.begin(), count, limbs_.begin());
    std::fill(limbs_.begin() + static_cast<std::ptrdiff_t>(count), limbs_.end(), 0);
    sign_ = y.sign_;
}

void BigInt::swap(BigInt& y) noexcept {
    std::swap(sign_, y.sign_);
    limbs_.swap(y.limbs_);
}

void BigInt::store(Limbs&& magnitude, std::int32_t sign) {
    const std::size_t count = significant(magnitude);
    if (count > max_limbs) {
        throw EBnError(bn_error::alloc_failed);
    }
    if (magnitude.size() >= limbs_.size()) {
        limbs_.swap(magnitude);
        if (limbs_.empty()) {
            limbs_.assign(1, 0);
        }
    } else {
        std::copy(magnitude.begin(), magnitude.end(), limbs_.begin());
        std::fill(limbs_.begin() + static_cast<std::ptrdiff_t>(magnitude.size()), limbs_.end(), 0);
    }
    sign_ = sign < 0 ? -1 : 1;
}

// ----- Small values

void BigInt::lset(std::int64_t z) {
    lzero();
    limbs_[0] = z < 0 ? ~static_cast<std::uint64_t>(z) + 1 : static_cast<std::uint64_t>(z);
    sign_ = z < 0 ? -1 : 1;
}

void BigInt::lset(std::uint64_t z) {
    lzero();
    limbs_[0] = z;
    sign_ = 1;
}

void BigInt::lzero() {
    grow(1);
    std::fill(limbs_.begin(), limbs_.end(), 0);
}

std::int64_t BigInt::get_int() const noexcept {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(sign_) * get_abs());
}

// ----- Size and bits

std::size_t BigInt::limb_count() const noexcept {
    return significant(limbs_);
}

std::size_t BigInt::msb() const noexcept {
    const std::size_t count = limb_count();
    return count == 0 ? 0 : 64 * count - static_cast<std::size_t>(std::countl_zero(limbs_[count - 1]));
}

std::size_t BigInt::lsb() const noexcept {
    for (std::size_t i = 0; i < limbs_.size(); ++i) {
        if (limbs_[i] != 0) {
            return 64 * i + static_cast<std::size_t>(std::countr_zero(limbs_[i]));
        }
    }
    return 64 * limbs_.size();
}

int BigInt::get_bit(std::int64_t pos) const noexcept {
    if (pos < 0 || static_cast<std::uint64_t>(pos) >= 64 * limbs_.size()) {
        return 0;
    }
    return static_cast<int>((limbs_[static_cast<std::size_t>(pos) / 64] >> (pos % 64)) & 1);
}

void BigInt::set_bit(std::int64_t pos, int val) {
    if (val != 0 && val != 1) {
        throw EBnError(bn_error::bad_input);
    }
    if (pos < 0) {
        return;
    }
    const auto index = static_cast<std::size_t>(pos) / 64;
    if (index >= limbs_.size()) {
        if (val == 0) {
            return;
        }
        grow(index + 1);
    }
    const std::uint64_t bit = std::uint64_t{1} << (pos % 64);
    limbs_[index] = val != 0 ? limbs_[index] | bit : limbs_[index] & ~bit;
}

// ----- Text and bytes

void BigInt::read_string(std::string_view s, int radix) {
    if (radix < 2 || radix > 35) {
        throw EBnError(bn_error::bad_input);
    }
    const bool negative = !s.empty() && s.front() == '-';
    if (negative) {
        s.remove_prefix(1);
    }
    BigInt x;
    x.lset(std::int64_t{0});
    if (radix == 16) {
        x.grow((s.size() + 15) / 16);
        for (std::size_t k = 0; k < s.size(); ++k) {
            const int digit = digit_value(s[s.size() - 1 - k]);
            if (digit >= 16) {
                throw EBnError(bn_error::bad_input);
            }
            x.limbs_[k / 16] |= static_cast<std::uint64_t>(digit) << (4 * (k % 16));
        }
    } else {
        for (const char c : s) {
            const int digit = digit_value(c);
            if (digit >= radix) {
                throw EBnError(bn_error::bad_input);
            }
            x.mul_int(x, static_cast<std::uint64_t>(radix));
            x.add_int(x, digit);
        }
    }
    x.sign_ = negative ? -1 : 1;
    swap(x);
}

std::string BigInt::write_string(int radix) const {
    if (radix < 2 || radix > 35) {
        throw EBnError(bn_error::bad_input);
    }
    constexpr std::string_view digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string text;
    if (radix == 16) {
        const TBytes bytes = write(ByteOrder::big_endian);
        for (const std::byte b : bytes) {
            text += digits[std::to_integer<unsigned>(b) >> 4];
            text += digits[std::to_integer<unsigned>(b) & 15];
        }
    } else if (is_zero()) {
        text = "0";
    } else {
        BigInt rest = *this;
        rest.sign_ = 1;
        while (!rest.is_zero()) {
            text += digits[rest.mod_int(radix)];
            rest.div_int(rest, radix);
        }
        std::reverse(text.begin(), text.end());
    }
    return sign_ < 0 && !is_zero() ? "-" + text : text;
}

bool BigInt::read_b64(std::string_view s) {
    const DecodedBytes decoded = base64_decode(s);
    if (decoded.valid) {
        read(decoded.value, ByteOrder::big_endian);
    }
    return decoded.valid;
}

void BigInt::read(ByteView buf, ByteOrder order) {
    (void)read_binary(buf, order);
}

std::int64_t BigInt::read_binary(ByteView buf, ByteOrder order) {
    if (order == ByteOrder::big_endian) {
        while (!buf.empty() && buf.front() == std::byte{0}) {
            buf = buf.subspan(1);
        }
    }
    Limbs value((buf.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < buf.size(); ++i) {
        const std::size_t k = order == ByteOrder::big_endian ? buf.size() - 1 - i : i;
        value[k / 8] |= std::uint64_t{std::to_integer<std::uint8_t>(buf[i])} << (8 * (k % 8));
    }
    std::fill(limbs_.begin(), limbs_.end(), 0);
    store(std::move(value), 1);
    if (order == ByteOrder::big_endian) {
        return static_cast<std::int64_t>(buf.size());
    }
    return static_cast<std::int64_t>(size()) - static_cast<std::int64_t>(buf.size());
}

TBytes BigInt::write(ByteOrder order) const {
    TBytes bytes(size());
    write_binary(bytes, order);
    return bytes;
}

void BigInt::write_binary(std::span<std::byte> buf, ByteOrder order) const {
    const std::size_t count = size();
    if (buf.size() < count) {
        throw EBnError(bn_error::buffer_too_small);
    }
    std::fill(buf.begin(), buf.end(), std::byte{0});
    for (std::size_t k = 0; k < count; ++k) {
        const auto b = static_cast<std::byte>(limbs_[k / 8] >> (8 * (k % 8)));
        buf[order == ByteOrder::big_endian ? buf.size() - 1 - k : k] = b;
    }
}

// ----- Shifts

void BigInt::shift_l(std::size_t count) {
    const std::size_t bits = msb() + count;
    grow((bits + 63) / 64);
    const std::size_t whole = count / 64;
    const std::size_t part = count % 64;
    if (whole > 0) {
        for (std::size_t i = limbs_.size(); i-- > whole;) {
            limbs_[i] = limbs_[i - whole];
        }
        std::fill_n(limbs_.begin(), std::min(whole, limbs_.size()), 0);
    }
    if (part > 0) {
        std::uint64_t carry = 0;
        for (std::size_t i = whole; i < limbs_.size(); ++i) {
            const std::uint64_t next = limbs_[i] >> (64 - part);
            limbs_[i] = (limbs_[i] << part) | carry;
            carry = next;
        }
    }
}

void BigInt::shift_r(std::size_t count) {
    const std::size_t whole = count / 64;
    const std::size_t part = count % 64;
    if (whole > limbs_.size() || (whole == limbs_.size() && part > 0)) {
        lzero();
        sign_ = 1;
        return;
    }
    if (whole > 0) {
        for (std::size_t i = 0; i < limbs_.size(); ++i) {
            limbs_[i] = i + whole < limbs_.size() ? limbs_[i + whole] : 0;
        }
    }
    if (part > 0) {
        std::uint64_t carry = 0;
        for (std::size_t i = limbs_.size(); i-- > 0;) {
            const std::uint64_t next = limbs_[i] << (64 - part);
            limbs_[i] = (limbs_[i] >> part) | carry;
            carry = next;
        }
    }
}

void BigInt::shift_l(const BigInt& a, std::size_t count) {
    assign(a);
    shift_l(count);
}

void BigInt::shift_r(const BigInt& a, std::size_t count) {
    assign(a);
    shift_r(count);
}

// ----- Comparison

int BigInt::cmp_abs(const BigInt& y) const noexcept {
    return compare(limbs_, y.limbs_);
}

int BigInt::cmp_bn(const BigInt& y) const noexcept {
    const bool x_zero = is_zero();
    const bool y_zero = y.is_zero();
    if (x_zero && y_zero) {
        return 0;
    }
    const int x_sign = x_zero ? 0 : sign_;
    const int y_sign = y_zero ? 0 : y.sign_;
    if (x_sign != y_sign) {
        return x_sign < y_sign ? -1 : 1;
    }
    const int magnitude = cmp_abs(y);
    return x_sign > 0 ? magnitude : -magnitude;
}

int BigInt::cmp_int(std::int64_t z) const {
    return cmp_bn(one_limb(z));
}

// ----- Arithmetic

void BigInt::add_abs(const BigInt& a, const BigInt& b) {
    store(magnitude_add(a.limbs_, b.limbs_), 1);
}

void BigInt::sub_abs(const BigInt& a, const BigInt& b) {
    if (a.cmp_abs(b) < 0) {
        throw EBnError(bn_error::negative_value);
    }
    store(magnitude_sub(a.limbs_, b.limbs_), 1);
}

void BigInt::add_bn(const BigInt& a, const BigInt& b) {
    const std::int32_t a_sign = a.sign_;
    if (a.sign_ == b.sign_) {
        store(magnitude_add(a.limbs_, b.limbs_), a_sign);
    } else if (a.cmp_abs(b) >= 0) {
        store(magnitude_sub(a.limbs_, b.limbs_), a_sign);
    } else {
        const std::int32_t b_sign = b.sign_;
        store(magnitude_sub(b.limbs_, a.limbs_), b_sign);
    }
}

void BigInt::sub_bn(const BigInt& a, const BigInt& b) {
    const std::int32_t a_sign = a.sign_;
    if (a.sign_ * b.sign_ > 0) {
        if (a.cmp_abs(b) >= 0) {
            store(magnitude_sub(a.limbs_, b.limbs_), a_sign);
        } else {
            store(magnitude_sub(b.limbs_, a.limbs_), -a_sign);
        }
    } else {
        store(magnitude_add(a.limbs_, b.limbs_), a_sign);
    }
}

void BigInt::add_int(const BigInt& a, std::int64_t b) {
    add_bn(a, one_limb(b));
}

void BigInt::sub_int(const BigInt& a, std::int64_t b) {
    sub_bn(a, one_limb(b));
}

void BigInt::mul_bn(const BigInt& a, const BigInt& b) {
    const std::int32_t sign = a.is_zero() ? 1 : a.sign_ * b.sign_;
    store(magnitude_mul(a.limbs_, b.limbs_), sign);
}

void BigInt::mul_int(const BigInt& a, std::uint64_t b) {
    mul_bn(a, unsigned_limb(b));
}

void BigInt::div_bn(const BigInt& a, const BigInt& b, BigInt* r) {
    if (b.is_zero()) {
        throw EBnError(bn_error::division_by_zero);
    }
    Limbs quotient;
    Limbs remainder;
    magnitude_divide(a.limbs_, b.limbs_, &quotient, &remainder);
    const std::int32_t quotient_sign = a.sign_ * b.sign_;
    const std::int32_t remainder_sign = significant(remainder) == 0 ? 1 : a.sign_;
    if (r != nullptr && r != this) {
        r->store(std::move(remainder), remainder_sign);
        store(std::move(quotient), quotient_sign);
    } else if (r == this) {
        // Quotient and remainder into one record: the remainder wins, as it is written last.
        store(std::move(remainder), remainder_sign);
    } else {
        store(std::move(quotient), quotient_sign);
    }
}

void BigInt::div_int(const BigInt& a, std::int64_t b, BigInt* r) {
    div_bn(a, one_limb(b), r);
}

void BigInt::mod_bn(const BigInt& a, const BigInt& b) {
    if (b.sign_ < 0 && !b.is_zero()) {
        throw EBnError(bn_error::negative_value);
    }
    if (b.is_zero()) {
        throw EBnError(bn_error::division_by_zero);
    }
    const BigInt divisor = b;
    BigInt remainder;
    BigInt quotient;
    quotient.div_bn(a, divisor, &remainder);
    while (remainder.cmp_int(0) < 0) {
        remainder.add_bn(remainder, divisor);
    }
    while (remainder.cmp_bn(divisor) >= 0) {
        remainder.sub_bn(remainder, divisor);
    }
    assign(remainder);
    if (is_zero()) {
        sign_ = 1;
    }
}

std::uint64_t BigInt::mod_int(std::int64_t b) const {
    if (b == 0) {
        throw EBnError(bn_error::division_by_zero);
    }
    if (b < 0) {
        throw EBnError(bn_error::negative_value);
    }
    const auto divisor = static_cast<std::uint64_t>(b);
    if (divisor == 1) {
        return 0;
    }
    u128 r = 0;
    for (std::size_t i = limb_count(); i-- > 0;) {
        r = ((r << 64) | limbs_[i]) % divisor;
    }
    const auto remainder = static_cast<std::uint64_t>(r);
    return sign_ < 0 && remainder != 0 ? divisor - remainder : remainder;
}

void BigInt::pow(const BigInt& a, std::uint64_t exponent) {
    if (a.is_zero()) {
        lset(std::int64_t{0});
        return;
    }
    if (exponent == 0) {
        lset(std::int64_t{1});
        return;
    }
    const std::size_t count = a.limb_count();
    if (exponent > max_limbs / count + 1 || exponent * count > max_limbs) {
        throw EBnError(bn_error::alloc_failed);
    }
    BigInt base = a;
    BigInt result(1);
    result.grow(exponent * count);
    for (std::uint64_t e = exponent;;) {
        if ((e & 1) != 0) {
            result.mul_bn(result, base);
        }
        e >>= 1;
        if (e == 0) {
            break;
        }
        base.mul_bn(base, base);
    }
    swap(result);
}

void BigInt::sqr_bn(const BigInt& a) {
    mul_bn(a, a);
}

// ----- Modular

void BigInt::exp_mod(const BigInt& a, const BigInt& e, const BigInt& n, BigInt* rr) {
    if ((n.sign_ < 0 && !n.is_zero()) || (e.sign_ < 0 && !e.is_zero()) || (n.get_abs() & 1) == 0) {
        throw EBnError(bn_error::bad_input);
    }
    const std::size_t size = n.limb_count();
    const Limbs modulus(n.limbs_.begin(), n.limbs_.begin() + static_cast<std::ptrdiff_t>(size));
    Montgomery mont{modulus, montgomery_inverse(modulus[0]), Limbs(2 * size + 4, 0)};

    BigInt r_squared;
    if (rr != nullptr && rr->nb_limbs() > 0) {
        r_squared = *rr;
    } else {
        r_squared.lset(std::int64_t{1});
        r_squared.shift_l(128 * size);
        r_squared.mod_bn(r_squared, n);
        if (rr != nullptr) {
            *rr = r_squared;
        }
    }
    auto padded = [&](const BigInt& value) {
        Limbs limbs(size, 0);
        std::copy_n(value.limbs_.begin(), std::min(size, value.limb_count()), limbs.begin());
        return limbs;
    };
    BigInt base;
    base.mod_bn(a, n);  // also the true residue of a negative A
    const Limbs rr_limbs = padded(r_squared);
    const std::size_t exponent_bits = e.msb();
    const std::size_t w = window_size(exponent_bits);
    std::vector<Limbs> table(std::size_t{1} << w);
    table[1] = padded(base);
    mont.multiply(table[1].data(), table[1].data(), rr_limbs.data());
    Limbs x = rr_limbs;
    Limbs one(size, 0);
    one[0] = 1;
    mont.multiply(x.data(), x.data(), one.data());
    if (w > 1) {
        const std::size_t half = std::size_t{1} << (w - 1);
        table[half] = table[1];
        for (std::size_t i = 0; i < w - 1; ++i) {
            mont.multiply(table[half].data(), table[half].data(), table[half].data());
        }
        for (std::size_t i = half + 1; i < table.size(); ++i) {
            table[i] = Limbs(size, 0);
            mont.multiply(table[i].data(), table[i - 1].data(), table[1].data());
        }
    }
    // Left to right over the exponent with windows that start at a one bit.
    int state = 0;
    std::size_t collected = 0;
    std::size_t window = 0;
    for (std::size_t bit = exponent_bits; bit-- > 0;) {
        const int value = e.get_bit(static_cast<std::int64_t>(bit));
        if (value == 0 && state == 0) {
            continue;
        }
        if (value == 0 && state == 1) {
            mont.multiply(x.data(), x.data(), x.data());
            continue;
        }
        state = 2;
        ++collected;
        window |= static_cast<std::size_t>(value) << (w - collected);
        if (collected == w) {
            for (std::size_t i = 0; i < w; ++i) {
                mont.multiply(x.data(), x.data(), x.data());
            }
            mont.multiply(x.data(), x.data(), table[window].data());
            state = 1;
            collected = 0;
            window = 0;
        }
    }
    for (std::size_t i = 0; i < collected; ++i) {
        mont.multiply(x.data(), x.data(), x.data());
        window <<= 1;
        if ((window & (std::size_t{1} << w)) != 0) {
            mont.multiply(x.data(), x.data(), table[1].data());
        }
    }
    mont.multiply(x.data(), x.data(), one.data());
    std::fill(limbs_.begin(), limbs_.end(), 0);
    store(std::move(x), 1);
}

void BigInt::mul_mod(const BigInt& a, const BigInt& b, const BigInt& n) {
    BigInt product;
    if (&a == &b) {
        product.sqr_bn(a);
    } else {
        product.mul_bn(a, b);
    }
    mod_bn(product, n);
}

void BigInt::gcd(const BigInt& a, const BigInt& b) {
    BigInt x = a;
    BigInt y = b;
    x.sign_ = 1;
    y.sign_ = 1;
    if (x.is_zero() || y.is_zero()) {
        BigInt& other = x.is_zero() ? y : x;
        swap(other);
        if (nb_limbs() == 0) {
            lset(std::int64_t{0});
        }
        return;
    }
    const std::size_t common = std::min(x.lsb(), y.lsb());
    x.shift_r(x.lsb());
    for (;;) {
        y.shift_r(y.lsb());
        if (x.cmp_abs(y) > 0) {
            x.swap(y);
        }
        y.sub_abs(y, x);
        if (y.is_zero()) {
            break;
        }
    }
    x.shift_l(common);
    swap(x);
}

void BigInt::inv_mod(const BigInt& a, const BigInt& n) {
    if (n.cmp_int(0) <= 0) {
        throw EBnError(bn_error::bad_input);
    }
    if (n.cmp_int(1) == 0) {
        lset(std::int64_t{0});
        return;
    }
    BigInt r0 = n;
    BigInt r1;
    r1.mod_bn(a, n);
    BigInt t0(0);
    BigInt t1(1);
    BigInt q;
    BigInt next;
    while (!r1.is_zero()) {
        q.div_bn(r0, r1, &next);
        r0.swap(r1);
        r1.swap(next);
        next.mul_bn(q, t1);
        next.sub_bn(t0, next);
        t0.swap(t1);
        t1.swap(next);
    }
    if (r0.cmp_int(1) != 0) {
        throw EBnError(bn_error::not_acceptable);
    }
    mod_bn(t0, n);
}

// ----- Random values and primes

void BigInt::fill_random(std::size_t size, const Trng_function_ref& rng) {
    Limbs value((size + 7) / 8, 0);
    const std::span bytes(reinterpret_cast<std::byte*>(value.data()), size);
    if (rng) {
        rng(bytes);
    } else {
        TWELL44497_Rng().get_buffer(bytes.data(), static_cast<std::int32_t>(size), ZeroBytes::allowed);
    }
    std::fill(limbs_.begin(), limbs_.end(), 0);
    store(std::move(value), 1);
}

void BigInt::fill_random(std::size_t size, Trng_function rng, void* opaque) {
    if (rng != nullptr) {
        fill_random(size, [&](std::span<std::byte> buffer) { rng(opaque, buffer.data(), buffer.size()); });
    } else {
        fill_random(size, [](std::span<std::byte> buffer) {
            TSecure_Rng().get_buffer(buffer.data(), static_cast<std::int32_t>(buffer.size()), ZeroBytes::allowed);
        });
    }
}

void BigInt::random(std::size_t bit_size, std::size_t top_bits, std::size_t bottom_bits, bool secure) {
    if (secure) {
        fill_random((bit_size + 7) / 8, nullptr, nullptr);
    } else {
        fill_random((bit_size + 7) / 8, Trng_function_ref{});
    }
    truncate(bit_size);
    std::size_t set = 0;
    for (; set < top_bits && set < bit_size; ++set) {
        set_bit(static_cast<std::int64_t>(bit_size - 1 - set), 1);
    }
    const std::size_t low = bit_size == 0 ? 0 : std::min(bottom_bits, bit_size - 1 - std::min(set, bit_size - 1));
    for (std::size_t i = 0; i < low; ++i) {
        set_bit(static_cast<std::int64_t>(i), 1);
    }
    sign_ = 1;
}

void BigInt::random_range(const BigInt& range, bool secure) {
    const std::size_t bits = range.msb();
    if (bits <= 1) {
        lset(std::int64_t{0});
        return;
    }
    const BigInt& limit = range;
    if (limit.get_bit(static_cast<std::int64_t>(bits) - 2) != 0 ||
        limit.get_bit(static_cast<std::int64_t>(bits) - 3) != 0) {
        do {
            random(bits, 0, 0, secure);
        } while (cmp_bn(limit) >= 0);
        return;
    }
    do {
        random(bits + 1, 0, 0, secure);
        for (int i = 0; i < 2 && cmp_bn(limit) >= 0; ++i) {
            sub_bn(*this, limit);
        }
    } while (cmp_bn(limit) >= 0);
}

bool BigInt::is_prime() const {
    BigInt x = *this;
    x.sign_ = 1;
    if (x.cmp_int(2) < 0) {
        return false;
    }
    if (x.cmp_int(2) == 0) {
        return true;
    }
    if ((x.get_abs() & 1) == 0) {
        return false;
    }
    for (const std::uint16_t p : divisor_table()) {
        if (x.cmp_int(p) <= 0) {
            return true;
        }
        if (x.mod_int(p) == 0) {
            return false;
        }
    }
    BigInt w;
    w.sub_int(x, 1);
    const std::size_t s = w.lsb();
    BigInt r;
    r.shift_r(w, s);
    // Bases from 2 to X - 2: a base of 0 or 1 would prove nothing.
    BigInt span_of_bases;
    span_of_bases.sub_int(x, 3);
    BigInt cache;
    BigInt a;
    for (std::size_t round = miller_rabin_rounds(x.msb()); round > 0; --round) {
        a.random_range(span_of_bases, false);
        a.add_int(a, 2);
        a.exp_mod(a, r, x, &cache);
        if (a.cmp_bn(w) != 0 && a.cmp_int(1) != 0) {
            for (std::size_t j = 1; j < s && a.cmp_bn(w) != 0; ++j) {
                a.mul_mod(a, a, x);
                if (a.cmp_int(1) == 0) {
                    return false;
                }
            }
            if (a.cmp_bn(w) != 0) {
                return false;
            }
        }
    }
    return true;
}

namespace {

// Whether `c` is taken: a prime, or for a safe prime one whose (c - 1) / 2 is an odd prime too.
bool candidate_taken(const BigInt& c, bool safe) {
    if (!safe) {
        return c.is_prime();
    }
    BigInt half;
    half.shift_r(c, 1);
    return (half.get_abs() & 1) != 0 && half.is_prime() && c.is_prime();
}

}  // namespace

void BigInt::gen_prime(std::size_t nbits, bool dh_flag, std::size_t msb_set, bool multithreaded) {
    if (nbits < 3 || nbits > 16384) {
        throw EBnError(bn_error::bad_input);
    }
    const std::size_t top_bits = msb_set == 0 ? 1 : msb_set;
    for (;;) {
        BigInt start;
        start.random(nbits, top_bits, 1, true);
        if (!multithreaded) {
            const std::int64_t step = dh_flag ? 4 : 2;
            BigInt c = start;
            for (int tries = 0; tries < 200001; ++tries, c.add_int(c, step)) {
                if (candidate_taken(c, dh_flag)) {
                    swap(c);
                    return;
                }
            }
            continue;
        }
        const std::size_t workers = std::max(1U, std::thread::hardware_concurrency());
        const std::size_t stride = (dh_flag ? 100000 : 1000000) / workers;
        std::atomic<bool> found{false};
        std::mutex publish;
        BigInt prime;
        {
            std::vector<std::jthread> threads;
            for (std::size_t i = 0; i < workers; ++i) {
                threads.emplace_back([&, i] {
                    BigInt c;
                    c.mul_int(BigInt(4), i * stride);
                    c.add_bn(c, start);
                    for (std::size_t tries = 0; tries < stride && !found.load(); ++tries, c.add_int(c, 4)) {
                        if (candidate_taken(c, dh_flag)) {
                            const std::lock_guard guard(publish);
                            if (!found.exchange(true)) {
                                prime = c;
                            }
                            return;
                        }
                    }
                });
            }
        }
        if (found.load()) {
            swap(prime);
            return;
        }
    }
}

}  // namespace zorv
