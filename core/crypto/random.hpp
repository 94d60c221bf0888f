#pragma once

// Random numbers. The WELL generators (WELL512a, WELL19937a and WELL44497a of Panneton, L'Ecuyer and Matsumoto, the
// latter two with optional tempering) are fast and reproducible from a given state, but never secret: for keys,
// salts and anything an attacker must not guess use `TSecure_Rng`, which draws every output from the kernel and
// raises when it can't. A generator belongs to one thread at a time.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorv {

enum class ZeroBytes : std::uint8_t { allowed, refused };

class TRng {
public:
    TRng() = default;
    TRng(const TRng&) = delete;
    TRng& operator=(const TRng&) = delete;
    virtual ~TRng() = default;

    /// Mixes fresh time-stamp readings into the state.
    virtual void init() = 0;
    /// Combines the bytes into the state by XOR; an empty buffer changes nothing.
    virtual void seed(const void* data, std::int32_t size) = 0;
    /// Zeroes the state; a burned WELL generator answers 0 from then on.
    virtual void burn() = 0;
    /// Discards `count` outputs.
    virtual void eat(std::int32_t count) = 0;
    virtual std::uint8_t get_byte() = 0;
    virtual std::uint16_t get_word() = 0;
    virtual std::uint32_t get_cardinal() = 0;
    /// The first 32-bit output is the low half.
    virtual std::uint64_t get_uint64() = 0;
    /// From 0 up to but excluding 1, with 32 random bits.
    virtual double get_double() = 0;
    virtual void get_buffer(void* data, std::int32_t size, ZeroBytes zeros) = 0;
    virtual void xor_buffer(void* data, std::int32_t size) = 0;

    void seed(std::string_view bytes) { seed(bytes.data(), static_cast<std::int32_t>(bytes.size())); }
    /// Seeds with the text in code page 1252, as stored seeds were made.
    void seed_text(std::string_view utf8);

    /// Bit 7 of a byte.
    [[nodiscard]] bool get_bool() { return (get_byte() & 0x80) != 0; }
    /// An output of the same width modulo `maxval`, without rejection (so small values come slightly more often);
    /// 0 for 0 without consuming an output.
    [[nodiscard]] std::uint64_t get_range(std::uint64_t maxval) { return maxval == 0 ? 0 : get_uint64() % maxval; }
    [[nodiscard]] std::uint32_t get_range(std::uint32_t maxval) { return maxval == 0 ? 0 : get_cardinal() % maxval; }
    [[nodiscard]] std::uint16_t get_range(std::uint16_t maxval) {
        return maxval == 0 ? 0 : static_cast<std::uint16_t>(get_word() % maxval);
    }
    [[nodiscard]] std::uint8_t get_range(std::uint8_t maxval) {
        return maxval == 0 ? 0 : static_cast<std::uint8_t>(get_byte() % maxval);
    }
    /// A character from 1 to 127.
    [[nodiscard]] char get_ansichar();
    /// A non-zero code unit below 256 or of an assigned code point; surrogates and private use are accepted.
    [[nodiscard]] char16_t get_widechar();
    /// A non-zero value below 256 or an assigned code point up to U+10FFFF.
    [[nodiscard]] char32_t get_ucs4char();
};

/// The WELL generators' shared state and outputs. `set_state` installs published vectors.
class TWELL_Rng : public TRng {
public:
    ~TWELL_Rng() override;

    void init() override;
    /// Runs over max(size, state words) positions, XORing data byte i mod size into state word i mod words; an
    /// empty buffer changes nothing.
    void seed(const void* data, std::int32_t size) override;
    using TRng::seed;
    void burn() override;
    void eat(std::int32_t count) override;
    std::uint8_t get_byte() override { return static_cast<std::uint8_t>(step()); }
    std::uint16_t get_word() override { return static_cast<std::uint16_t>(step()); }
    std::uint32_t get_cardinal() override { return step(); }
    std::uint64_t get_uint64() override;
    double get_double() override;
    void get_buffer(void* data, std::int32_t size, ZeroBytes zeros) override;
    void xor_buffer(void* data, std::int32_t size) override;

    /// Replaces the state words (as many as the generator has) and the index.
    void set_state(std::span<const std::uint32_t> words, std::uint32_t index);
    [[nodiscard]] std::span<const std::uint32_t> state() const noexcept { return STATE; }

protected:
    explicit TWELL_Rng(std::size_t words);
    /// The next output; advances the state.
    virtual std::uint32_t step() = 0;

    std::vector<std::uint32_t> STATE;
    std::uint32_t state_i = 0;
};

class TWELL512_Rng : public TWELL_Rng {
public:
    TWELL512_Rng();

protected:
    explicit TWELL512_Rng(std::size_t words) : TWELL_Rng(words) {}
    std::uint32_t step() override;

    std::uint32_t z0 = 0, z1 = 0, z2 = 0;
};

/// WELL19937a; with `Tempering`, WELL19937c. The class keeps the name it has always had.
class TWELL19337_Rng : public TWELL512_Rng {
public:
    TWELL19337_Rng();

    [[nodiscard]] bool Tempering() const noexcept { return FTempering; }
    /// Affects only later outputs.
    void set_Tempering(bool tempering) noexcept { FTempering = tempering; }

protected:
    explicit TWELL19337_Rng(std::size_t words) : TWELL512_Rng(words) {}
    std::uint32_t step() override;

    bool FTempering = false;
};

/// WELL44497a; with `Tempering`, WELL44497b.
class TWELL44497_Rng : public TWELL19337_Rng {
public:
    TWELL44497_Rng();

protected:
    std::uint32_t step() override;
};

/// Every output comes straight from the kernel's generator (`getrandom`); a failure of the source raises and
/// nothing falls back to a guessable generator. `init`, `seed` and `burn` act on an unused WELL state.
class TSecure_Rng : public TWELL44497_Rng {
public:
    TSecure_Rng() = default;

    void eat(std::int32_t count) override;
    std::uint8_t get_byte() override;
    std::uint16_t get_word() override;
    std::uint32_t get_cardinal() override;
    std::uint64_t get_uint64() override;
    double get_double() override;
    void get_buffer(void* data, std::int32_t size, ZeroBytes zeros) override;
    void xor_buffer(void* data, std::int32_t size) override;
};

/// `length` UTF-16 code units from a clock-seeded WELL512a: whole 16-bit outputs for the range U+0000 to U+FFFF,
/// else `first` + a byte modulo the range, so a range wider than 256 yields only its first 256 characters. The
/// result may hold lone surrogates. `first` <= `last`.
[[nodiscard]] std::u16string random_string(std::int32_t length, char16_t first, char16_t last);

}  // namespace zorv
