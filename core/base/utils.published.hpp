#pragma once

// A value that one side replaces now and then and many threads read all the time: readers take no lock and touch no
// reference count. Every value stored stays alive, unchanged, until the holder goes, so a reader may keep using what
// it loaded while a newer value is stored. Meant for a handful of replacements in a program's life (the installed
// translator, a translation's text table), not for values that change often.

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace zorv {

template <class T>
class TPublished {
public:
    TPublished() = default;
    explicit TPublished(std::shared_ptr<T> value) { store(std::move(value)); }
    TPublished(const TPublished&) = delete;
    TPublished& operator=(const TPublished&) = delete;

    /// The value last stored, or null; valid as long as the holder.
    [[nodiscard]] T* get() const noexcept { return Fcurrent.load(std::memory_order_acquire); }

    /// The value last stored, shared without a count of its own: it lives as long as the holder.
    [[nodiscard]] std::shared_ptr<T> load() const noexcept { return std::shared_ptr<T>(std::shared_ptr<T>(), get()); }

    void store(std::shared_ptr<T> value) {
        const std::lock_guard guard(Fkeep_lock);
        T* raw = value.get();
        if (value) {
            Fkept.push_back(std::move(value));
        }
        Fcurrent.store(raw, std::memory_order_release);
    }

private:
    std::atomic<T*> Fcurrent{nullptr};
    std::mutex Fkeep_lock;
    std::vector<std::shared_ptr<T>> Fkept;
};

}  // namespace zorv
