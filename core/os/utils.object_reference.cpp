#include "core/os/utils.object_reference.hpp"

#include <algorithm>

namespace zorv {

namespace {

void erase_one(std::vector<TComponent*>& list, TComponent* item) {
    const auto found = std::find(list.begin(), list.end(), item);
    if (found != list.end()) {
        list.erase(found);
    }
}

}  // namespace

TComponent::~TComponent() {
    std::vector<TComponent*> listeners;
    std::vector<TComponent*> watched;
    {
        const std::lock_guard guard(Flinks_lock);
        listeners.swap(Flisteners);
        watched.swap(Fwatched);
    }
    for (TComponent* other : watched) {
        other->unlink(this);
    }
    for (TComponent* listener : listeners) {
        listener->unlink(this);
        listener->Notification(this, TOperation::opRemove);
    }
}

void TComponent::FreeNotification(TComponent* listener) {
    if (listener == nullptr || listener == this) {
        return;
    }
    {
        const std::lock_guard guard(Flinks_lock);
        if (std::find(Flisteners.begin(), Flisteners.end(), listener) != Flisteners.end()) {
            return;
        }
        Flisteners.push_back(listener);
    }
    const std::lock_guard guard(listener->Flinks_lock);
    listener->Fwatched.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* listener) {
    if (listener == nullptr) {
        return;
    }
    {
        const std::lock_guard guard(Flinks_lock);
        erase_one(Flisteners, listener);
    }
    const std::lock_guard guard(listener->Flinks_lock);
    erase_one(listener->Fwatched, this);
}

void TComponent::unlink(TComponent* other) {
    const std::lock_guard guard(Flinks_lock);
    erase_one(Flisteners, other);
    erase_one(Fwatched, other);
}

void TComponent::Notification(TComponent* /*component*/, TOperation /*operation*/) {}

TComponentFreeNotifier::TComponentFreeNotifier(TComponent* client) : Fclient(client) {
    if (client != nullptr) {
        client->FreeNotification(this);
    }
}

TComponentFreeNotifier::~TComponentFreeNotifier() {
    if (Fclient != nullptr) {
        Fclient->RemoveFreeNotification(this);
    }
}

std::unique_ptr<TComponentFreeNotifier> TComponentFreeNotifier::CreateFromComponent(TComponent* src,
                                                                                    TFreeEvent free_event) {
    if (src == nullptr) {
        return nullptr;
    }
    auto notifier = std::make_unique<TComponentFreeNotifier>(src);
    notifier->register_notification(std::move(free_event));
    return notifier;
}

void TComponentFreeNotifier::Notification(TComponent* component, TOperation operation) {
    TComponent::Notification(component, operation);
    if (operation != TOperation::opRemove || component != Fclient) {
        return;
    }
    Fclient = nullptr;
    // Taken out first: the event may free this notifier.
    const TFreeEvent event = FNotify;
    if (event) {
        event(component);
    }
}

}  // namespace zorv
