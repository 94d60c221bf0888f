#include "core/base/core_interfaces.storage.hpp"

namespace zorv {

TGPStorage::~TGPStorage() {
    try {
        clear();
    } catch (...) {
        // A host that goes away cannot be told of an event's failure.
    }
}

TGPStorage::TStorageRec* TGPStorage::find_node(std::type_index key) const {
    for (TStorageRec* node = head_.get(); node != nullptr; node = node->next.get()) {
        if (node->aClass == key) {
            return node;
        }
    }
    return nullptr;
}

TInstanceStorageEvent TGPStorage::event_for(const TStorageRec& node) const {
    return node.aEvent ? node.aEvent : on_storage_event_;
}

void TGPStorage::add_instance(std::type_index key, void* instance, TInstanceStorageEvent notif) {
    std::unique_lock lock(Fsync);
    TStorageRec* node = find_node(key);
    if (node == nullptr) {
        head_ = std::make_unique<TStorageRec>(TStorageRec{key, nullptr, {}, std::move(head_)});
        node = head_.get();
    }
    node->aEvent = std::move(notif);
    if (node->aObject == instance) {
        return;
    }
    const bool had_one = node->aObject != nullptr;
    void* const old_value = node->aObject;
    if (const TInstanceStorageEvent event = event_for(*node)) {
        lock.unlock();
        event(had_one ? EStorageOperation::op_replace : EStorageOperation::op_add, old_value, instance);
        lock.lock();
        // The event may have changed the storage meanwhile.
        node = find_node(key);
        if (node == nullptr) {
            head_ = std::make_unique<TStorageRec>(TStorageRec{key, nullptr, {}, std::move(head_)});
            node = head_.get();
        }
    }
    node->aObject = instance;
}

bool TGPStorage::find_instance(std::type_index key, void*& instance) const {
    const std::scoped_lock lock(Fsync);
    const TStorageRec* node = find_node(key);
    if (node == nullptr) {
        return false;
    }
    instance = node->aObject;
    return true;
}

bool TGPStorage::remove_instance(std::type_index key) {
    std::unique_ptr<TStorageRec> removed;
    const std::scoped_lock lock(Fsync);
    for (std::unique_ptr<TStorageRec>* link = &head_; *link != nullptr; link = &(*link)->next) {
        if ((*link)->aClass == key) {
            removed = std::move(*link);
            *link = std::move(removed->next);
            return true;
        }
    }
    return false;
}

void TGPStorage::clear() {
    std::unique_ptr<TStorageRec> list;
    TInstanceStorageEvent fallback;
    {
        const std::scoped_lock lock(Fsync);
        list = std::move(head_);
        fallback = on_storage_event_;
    }
    while (list != nullptr) {
        std::unique_ptr<TStorageRec> node = std::move(list);
        list = std::move(node->next);
        if (const TInstanceStorageEvent& event = node->aEvent ? node->aEvent : fallback) {
            event(EStorageOperation::op_remove, node->aObject, nullptr);
        }
    }
}

void TGPStorage::set_OnStorageEvent(TInstanceStorageEvent event) {
    const std::scoped_lock lock(Fsync);
    on_storage_event_ = std::move(event);
}

TInstanceStorageEvent TGPStorage::OnStorageEvent() const {
    const std::scoped_lock lock(Fsync);
    return on_storage_event_;
}

}  // namespace zorv
