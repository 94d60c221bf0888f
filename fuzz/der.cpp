// DER values and PEM texts: keys, certificates and signatures from outside.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/crypto/asn1.hpp"
#include "core/crypto/rsa.hpp"

namespace {

void walk(const zorv::TASN1Sequence& sequence, int depth) {
    for (std::size_t at = 0; at < sequence.Count(); ++at) {
        const zorv::TASN1BaseValue& value = sequence.GetValues(at);
        (void)value.AsInteger();
        if (value.Tag() == 0x06) {
            (void)value.AsOID();
        }
        if (const auto* inner = dynamic_cast<const zorv::TASN1Sequence*>(&value); inner != nullptr && depth < 64) {
            walk(*inner, depth + 1);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorv;
    const ByteView bytes(reinterpret_cast<const std::byte*>(data), size);
    try {
        TASN1Sequence sequence;
        if (sequence.Parse(bytes)) {
            walk(sequence, 0);
        }
    } catch (const Exception&) {
    }
    try {
        std::string header;
        TASN1Sequence sequence;
        if (pem_decode(std::string_view(reinterpret_cast<const char*>(data), size), header, sequence)) {
            walk(sequence, 0);
        }
    } catch (const Exception&) {
    }
    try {
        (void)new_rsa_key()->Load(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const Exception&) {
    }
    return 0;
}
