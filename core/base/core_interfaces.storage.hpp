#pragma once

// Attaches one object per class to a host object. The storage never owns or frees what it holds.

#include <functional>
#include <memory>
#include <mutex>
#include <typeindex>

namespace zorv {

enum class EStorageOperation : std::uint8_t { op_add, op_replace, op_remove };

/// Told of a change; it runs with the storage unlocked, so it may call the storage again.
using TInstanceStorageEvent = std::function<void(EStorageOperation op, void* old_value, void* new_value)>;

class IInstanceStorage {
public:
    virtual ~IInstanceStorage() = default;
    /// Stores `instance` for `key` and `notif` as the key's own event (empty clears it). Storing what is stored
    /// already tells nothing; an event that raises leaves the previous instance stored.
    virtual void add_instance(std::type_index key, void* instance, TInstanceStorageEvent notif) = 0;
    /// The stored instance, which may be null, when the key has one.
    [[nodiscard]] virtual bool find_instance(std::type_index key, void*& instance) const = 0;
    /// Forgets the key without telling anyone.
    virtual bool remove_instance(std::type_index key) = 0;

    template <class T>
    void add_instance(T* instance, TInstanceStorageEvent notif = {}) {
        add_instance(typeid(T), instance, std::move(notif));
    }
    template <class T>
    [[nodiscard]] T* find_instance() const {
        void* instance = nullptr;
        return find_instance(typeid(T), instance) ? static_cast<T*>(instance) : nullptr;
    }
    template <class T>
    bool remove_instance() {
        return remove_instance(typeid(T));
    }
};

/// A thread-safe instance storage. `clear` and the destructor tell `op_remove` for every key still held.
class TGPStorage final : public IInstanceStorage {
public:
    TGPStorage() = default;
    TGPStorage(const TGPStorage&) = delete;
    TGPStorage& operator=(const TGPStorage&) = delete;
    ~TGPStorage() override;

    using IInstanceStorage::add_instance;
    using IInstanceStorage::find_instance;
    using IInstanceStorage::remove_instance;
    void add_instance(std::type_index key, void* instance, TInstanceStorageEvent notif) override;
    [[nodiscard]] bool find_instance(std::type_index key, void*& instance) const override;
    bool remove_instance(std::type_index key) override;
    void clear();

    /// Told of changes to keys without an event of their own.
    void set_OnStorageEvent(TInstanceStorageEvent event);
    [[nodiscard]] TInstanceStorageEvent OnStorageEvent() const;

private:
    struct TStorageRec {
        std::type_index aClass;
        void* aObject = nullptr;
        TInstanceStorageEvent aEvent;
        std::unique_ptr<TStorageRec> next;
    };

    TStorageRec* find_node(std::type_index key) const;
    [[nodiscard]] TInstanceStorageEvent event_for(const TStorageRec& node) const;

    mutable std::mutex Fsync;
    std::unique_ptr<TStorageRec> head_;  ///< newest first
    TInstanceStorageEvent on_storage_event_;
};

}  // namespace zorv
