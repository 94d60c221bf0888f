#include "libs/openssl/ssl_openssl_keystock.hpp"

#include <openssl/err.h>
#include <openssl/rsa.h>
#include <pthread.h>
#include <sched.h>

namespace zorv {

namespace {

// OpenSSL asks now and then during its search for primes: a false answer ends the search.
int key_progress(EVP_PKEY_CTX* context) {
    const auto* wanted = static_cast<const std::function<bool()>*>(EVP_PKEY_CTX_get_app_data(context));
    return (*wanted)() ? 1 : 0;
}

}  // namespace

PKeyPtr new_rsa_key(unsigned bits, const std::function<bool()>& wanted) {
    const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr), &EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), static_cast<int>(bits)) != 1) {
        ERR_clear_error();
        return PKeyPtr();
    }
    if (wanted) {
        EVP_PKEY_CTX_set_app_data(context.get(), const_cast<std::function<bool()>*>(&wanted));
        EVP_PKEY_CTX_set_cb(context.get(), key_progress);
    }
    if (EVP_PKEY_keygen(context.get(), &key) != 1) {
        ERR_clear_error();
        return PKeyPtr();
    }
    return PKeyPtr(key);
}

TKeyStock::TKeyStock(std::size_t size, unsigned bits, std::chrono::milliseconds calm, EPriority priority)
    : Fsize(size), Fbits(bits), Fcalm(calm), Fpriority(priority) {}

TKeyStock::~TKeyStock() {
    // The stop wakes the maker, and ends the key it is making.
    Fmaker = {};
}

void TKeyStock::fill() {
    const std::scoped_lock lock(Fsync);
    if (!Fmaker.joinable() && Fsize > 0) {
        Fmaker = std::jthread([this](const std::stop_token& stop) { make_keys(stop); });
    }
}

PKeyPtr TKeyStock::take(unsigned bits) {
    PKeyPtr key;
    {
        const std::scoped_lock lock(Fsync);
        if (bits != Fbits || Fkeys.empty()) {
            return key;
        }
        key = std::move(Fkeys.front());
        Fkeys.pop_front();
        ++Ftaken;
        Flast_take = std::chrono::steady_clock::now();
    }
    Fchanged.notify_all();
    return key;
}

std::size_t TKeyStock::count() const {
    const std::scoped_lock lock(Fsync);
    return Fkeys.size();
}

std::size_t TKeyStock::taken() const {
    const std::scoped_lock lock(Fsync);
    return Ftaken;
}

bool TKeyStock::wait_full(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(Fsync);
    return Fchanged.wait_for(lock, timeout, [&] { return Fkeys.size() >= Fsize; });
}

void TKeyStock::make_keys(const std::stop_token& stop) {
    ::pthread_setname_np(::pthread_self(), "Key stock");
    if (Fpriority == EPriority::idle) {
        // The lowest class there is: the thread gets the processor only when no other thread of the system wants it.
        const sched_param idle{};
        (void)::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &idle);
    }
    for (;;) {
        {
            std::unique_lock lock(Fsync);
            if (!Fchanged.wait(lock, stop, [&] { return Fkeys.size() < Fsize; })) {
                return;
            }
            // Each take puts the end of the calm further off. Before the first take there is no calm to wait for,
            // however recently the machine started.
            while (Flast_take && std::chrono::steady_clock::now() < *Flast_take + Fcalm) {
                const auto calm_from = *Flast_take + Fcalm;
                (void)Fchanged.wait_until(lock, stop, calm_from, [] { return false; });
                if (stop.stop_requested()) {
                    return;
                }
            }
        }
        PKeyPtr key = new_rsa_key(Fbits, [&stop] { return !stop.stop_requested(); });
        if (!key) {
            // Stopped, or whatever failed would fail again at once: the hosts make their own keys.
            return;
        }
        {
            const std::scoped_lock lock(Fsync);
            Fkeys.push_back(std::move(key));
        }
        Fchanged.notify_all();
    }
}

namespace {

std::mutex& stock_lock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<TKeyStock>& installed_stock() {
    static std::shared_ptr<TKeyStock> stock;
    return stock;
}

}  // namespace

void set_key_stock(std::shared_ptr<TKeyStock> stock) {
    const std::scoped_lock lock(stock_lock());
    installed_stock() = std::move(stock);
}

std::shared_ptr<TKeyStock> key_stock() {
    const std::scoped_lock lock(stock_lock());
    return installed_stock();
}

}  // namespace zorv
