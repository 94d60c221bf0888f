#pragma once

// Arbitrary-precision signed integers for RSA and DER: 64-bit limbs, least significant first, at most 10000 of them.
// X.op(A, B) sets X, the object it is called on; A and B may be X itself. The limb buffer only grows, and every
// buffer is wiped before it is released, so key material does not outlive its value. Failures raise `EBnError`.
// A value belongs to one thread at a time.

#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/exception.hpp"
#include "core/base/unicode.hpp"

namespace zorv {

/// An allocator that wipes what it releases, so that no key material stays behind in freed memory.
template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() noexcept = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>& /*unused*/) noexcept {}  // NOLINT(google-explicit-constructor)
    [[nodiscard]] T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        explicit_bzero(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    friend bool operator==(const WipingAllocator&, const WipingAllocator&) noexcept { return true; }
};

/// "huge integer math error: " and the text of the code.
class EBnError : public Exception {
public:
    explicit EBnError(std::int32_t code);
    [[nodiscard]] std::int32_t err_code() const noexcept { return Ferr_code; }

private:
    std::int32_t Ferr_code;
};

namespace bn_error {
inline constexpr std::int32_t bad_input = -4;
inline constexpr std::int32_t buffer_too_small = -8;
inline constexpr std::int32_t negative_value = -10;
inline constexpr std::int32_t division_by_zero = -12;
inline constexpr std::int32_t not_acceptable = -14;
inline constexpr std::int32_t alloc_failed = -16;
}  // namespace bn_error

class BigInt {
public:
    /// Fills `buffer` with random bytes.
    using Trng_function_ref = std::function<void(std::span<std::byte> buffer)>;
    using Trng_function = void (*)(void* opaque, void* buf, std::size_t buf_size);

    static constexpr std::size_t max_limbs = 10000;

    using Limbs = std::vector<std::uint64_t, WipingAllocator<std::uint64_t>>;

    BigInt() noexcept = default;
    BigInt(const BigInt& other) { assign(other); }
    BigInt(BigInt&& other) noexcept { swap(other); }
    BigInt& operator=(const BigInt& other) {
        assign(other);
        return *this;
    }
    BigInt& operator=(BigInt&& other) noexcept {
        free(true);
        swap(other);
        return *this;
    }
    /// The limbs are wiped as they are released.
    ~BigInt() = default;
    explicit BigInt(std::int64_t value) { lset(value); }

    [[nodiscard]] std::int32_t sign() const noexcept { return sign_; }
    void set_sign(std::int32_t sign) noexcept { sign_ = sign < 0 ? -1 : 1; }
    [[nodiscard]] std::size_t nb_limbs() const noexcept { return limbs_.size(); }
    [[nodiscard]] std::span<const std::uint64_t> limbs() const noexcept { return limbs_; }

    // Life cycle
    void init() noexcept { free(false); }
    /// Releases the limbs, wiping them first when `zeroize`.
    void free(bool zeroize) noexcept;
    /// At least `new_size` limbs, the new ones zero.
    std::uint64_t* grow(std::size_t new_size);
    std::uint64_t* grow_bytes(std::size_t nb_bytes) { return grow((nb_bytes + 7) / 8); }
    std::uint64_t* grow_bits(std::size_t nb_bits) { return grow((nb_bits + 63) / 64); }
    /// Grows to hold `nb_bits` bits and clears every bit from `nb_bits` on.
    std::uint64_t* truncate(std::size_t nb_bits);
    void assign(const BigInt& y);
    void swap(BigInt& y) noexcept;

    // Small values
    void lset(std::int64_t z);
    void lset(int z) { lset(static_cast<std::int64_t>(z)); }
    void lset(std::uint64_t z);
    /// Zero, keeping the sign.
    void lzero();
    /// The sign times the lowest limb.
    [[nodiscard]] std::int64_t get_int() const noexcept;
    [[nodiscard]] std::uint64_t get_abs() const noexcept { return limbs_.empty() ? 0 : limbs_[0]; }

    // Size and bits
    [[nodiscard]] std::size_t limb_count() const noexcept;
    /// The bit length, 0 for zero.
    [[nodiscard]] std::size_t msb() const noexcept;
    /// Trailing zero bits; for zero, the allocated bits.
    [[nodiscard]] std::size_t lsb() const noexcept;
    /// The byte length.
    [[nodiscard]] std::size_t size() const noexcept { return (msb() + 7) / 8; }
    [[nodiscard]] bool is_zero() const noexcept { return limb_count() == 0; }
    [[nodiscard]] int get_bit(std::int64_t pos) const noexcept;
    void set_bit(std::int64_t pos, int val);

    // Text: radix 2 to 35. Radix 16 writes whole bytes in upper case, zero as the empty text.
    void read_string(std::string_view s, int radix);
    [[nodiscard]] std::string write_string(int radix) const;
    /// Reads Base64 as a big-endian magnitude; false, and X unchanged, when it doesn't decode.
    [[nodiscard]] bool read_b64(std::string_view s);

    // Bytes: the magnitude; the sign is neither read nor written.
    void read(ByteView buf, ByteOrder order);
    /// Big-endian: the number of significant bytes stored; little-endian: the byte length minus `buf.size()`.
    std::int64_t read_binary(ByteView buf, ByteOrder order);
    [[nodiscard]] TBytes write(ByteOrder order) const;
    /// Fills the whole buffer, zero-padded (on the right for little-endian, on the left for big-endian).
    void write_binary(std::span<std::byte> buf, ByteOrder order) const;
    /// Kept for callers; they do nothing.
    void read_stream(ByteOrder /*order*/) noexcept {}
    void write_stream(ByteOrder /*order*/) const noexcept {}

    // Shifts of the magnitude
    void shift_l(std::size_t count);
    void shift_r(std::size_t count);
    void shift_l(const BigInt& a, std::size_t count);
    void shift_r(const BigInt& a, std::size_t count);

    // Comparison: -1, 0 or 1; every zero equals every other.
    [[nodiscard]] int cmp_abs(const BigInt& y) const noexcept;
    [[nodiscard]] int cmp_bn(const BigInt& y) const noexcept;
    [[nodiscard]] int cmp_int(std::int64_t z) const;

    // Arithmetic
    void add_abs(const BigInt& a, const BigInt& b);
    /// Raises -10 when |A| < |B|.
    void sub_abs(const BigInt& a, const BigInt& b);
    void add_bn(const BigInt& a, const BigInt& b);
    void sub_bn(const BigInt& a, const BigInt& b);
    void add_int(const BigInt& a, std::int64_t b);
    void sub_int(const BigInt& a, std::int64_t b);
    void mul_bn(const BigInt& a, const BigInt& b);
    void mul_int(const BigInt& a, std::uint64_t b);
    /// Truncating division: the quotient's sign is the product of the signs, the remainder has A's.
    void div_bn(const BigInt& a, const BigInt& b, BigInt* r);
    void div_bn(const BigInt& a, const BigInt& b) { div_bn(a, b, nullptr); }
    void div_int(const BigInt& a, std::int64_t b, BigInt* r);
    void div_int(const BigInt& a, std::int64_t b) { div_int(a, b, nullptr); }
    /// 0 <= X < B; raises -10 for a negative B.
    void mod_bn(const BigInt& a, const BigInt& b);
    /// X mod b in [0, b); raises -12 for 0 and -10 for a negative b.
    [[nodiscard]] std::uint64_t mod_int(std::int64_t b) const;
    /// pow(0, 0) is 0.
    void pow(const BigInt& a, std::uint64_t exponent);
    void sqr_bn(const BigInt& a);

    // Modular
    /// A^E mod N for an odd N > 0; raises -4 for a negative E or N and for an even N. A negative A counts as its
    /// residue. `rr`, when given, caches 2^(128 n) mod N between calls with the same N.
    void exp_mod(const BigInt& a, const BigInt& e, const BigInt& n, BigInt* rr = nullptr);
    void mul_mod(const BigInt& a, const BigInt& b, const BigInt& n);
    /// gcd(A, 0) = |A|.
    void gcd(const BigInt& a, const BigInt& b);
    /// The inverse in [0, N); raises -4 for N <= 0 and -14 when there is none. inv_mod(A, 1) is 0.
    void inv_mod(const BigInt& a, const BigInt& n);

    // Random values and primes
    /// `size` random bytes, little-endian; a fast generator when `rng` is empty.
    void fill_random(std::size_t size, const Trng_function_ref& rng);
    /// The same with a plain function; the system's secret source when `rng` is null.
    void fill_random(std::size_t size, Trng_function rng, void* opaque);
    /// `bit_size` random bits with the top `top_bits` and then up to `bottom_bits` low bits set.
    void random(std::size_t bit_size, std::size_t top_bits, std::size_t bottom_bits, bool secure);
    /// 0 <= X < range.
    void random_range(const BigInt& range, bool secure);
    /// Trial division, then Miller-Rabin with bases from 2 to |X| - 2.
    [[nodiscard]] bool is_prime() const;
    /// A prime (with `dh_flag` a safe prime) found upwards from a random `nbits`-bit odd number whose top
    /// `msb_set` bits are set; it may exceed `nbits` bits for very small sizes. Raises -4 outside 3 to 16384 bits.
    void gen_prime(std::size_t nbits, bool dh_flag, std::size_t msb_set, bool multithreaded);

private:
    /// Takes a computed magnitude; the allocation never shrinks.
    void store(Limbs&& magnitude, std::int32_t sign);
    [[nodiscard]] std::span<const std::uint64_t> magnitude() const noexcept { return {limbs_.data(), limb_count()}; }

    std::int32_t sign_ = 1;
    Limbs limbs_;
};

/// The odd numbers that `is_prime` tries as divisors first: the odd primes to 997, then 1003 to 2311 without a
/// prime factor up to 11.
[[nodiscard]] std::span<const std::uint16_t> small_prime_divisors();

}  // namespace zorv
