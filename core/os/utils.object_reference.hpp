#pragma once

// References to objects that their owner ends, such as windows: such an object derives from `TComponent`, and others
// ask it to tell them when it is destroyed. Services that keep a client of this kind forget it in time; threads that
// read the reference get it as a `shared_ptr` that keeps it alive for the call.

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace zorv {

enum class TOperation : std::uint8_t { opInsert, opRemove };

/// The destruction callbacks of an object. Destroying it tells every listener (with `opRemove`) and withdraws its own
/// requests. Notifications arrive on the thread that destroys the object.
class TComponent {
public:
    TComponent() = default;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;
    virtual ~TComponent();

    /// `listener` is told when this object is destroyed.
    void FreeNotification(TComponent* listener);
    void RemoveFreeNotification(TComponent* listener);

protected:
    virtual void Notification(TComponent* component, TOperation operation);

private:
    void unlink(TComponent* other);

    std::recursive_mutex Flinks_lock;
    std::vector<TComponent*> Flisteners;  ///< told of this object's end
    std::vector<TComponent*> Fwatched;    ///< whose end this object waits for
};

/// Watches one component and calls an event when it is destroyed. It has no lock of its own: its users guard it.
class TComponentFreeNotifier : public TComponent {
public:
    using TFreeEvent = std::function<void(TComponent* sender)>;

    explicit TComponentFreeNotifier(TComponent* client);
    ~TComponentFreeNotifier() override;

    /// Nothing for no source.
    [[nodiscard]] static std::unique_ptr<TComponentFreeNotifier> CreateFromComponent(TComponent* src,
                                                                                     TFreeEvent free_event);
    /// Nothing when the object behind `src` is no component.
    template <class Interface>
    [[nodiscard]] static std::unique_ptr<TComponentFreeNotifier> CreateFromInterface(Interface* src,
                                                                                     TFreeEvent free_event) {
        return CreateFromComponent(dynamic_cast<TComponent*>(src), std::move(free_event));
    }

    /// Replaces the event.
    void register_notification(TFreeEvent free_event) { FNotify = std::move(free_event); }
    [[nodiscard]] TComponent* client() const noexcept { return Fclient; }
    [[nodiscard]] bool live() const noexcept { return Fclient != nullptr; }
    /// True when the client is a `Class`, or derives from it.
    template <class Class>
    [[nodiscard]] bool have_client(Class*& value) const {
        auto* typed = dynamic_cast<Class*>(Fclient);
        if (typed == nullptr) {
            return false;
        }
        value = typed;
        return true;
    }

protected:
    /// The event may free this notifier: nothing of it is touched after the event returns.
    void Notification(TComponent* component, TOperation operation) override;

private:
    TComponent* Fclient = nullptr;
    TFreeEvent FNotify;
};

/// Holds at most one reference of type T, which it drops when the component behind it is destroyed. Any thread may
/// read it.
template <class T>
class TInterfacedComponent : public TComponent {
public:
    ~TInterfacedComponent() override { clear(); }

    /// False for no reference or the one already held.
    bool register_interface(const std::shared_ptr<T>& intf) {
        if (!intf) {
            return false;
        }
        std::shared_ptr<T> old;
        {
            const std::unique_lock guard(FMrew);
            if (FItem.lock() == intf) {
                return false;
            }
            old = FItem.lock();
            FItem = intf;
            Fcomponent = dynamic_cast<TComponent*>(intf.get());
        }
        if (auto* component = dynamic_cast<TComponent*>(old.get())) {
            component->RemoveFreeNotification(this);
        }
        if (auto* component = dynamic_cast<TComponent*>(intf.get())) {
            component->FreeNotification(this);
        }
        return true;
    }

    void clear() {
        std::shared_ptr<T> old;
        {
            const std::unique_lock guard(FMrew);
            old = FItem.lock();
            FItem.reset();
            Fcomponent = nullptr;
        }
        if (auto* component = dynamic_cast<TComponent*>(old.get())) {
            component->RemoveFreeNotification(this);
        }
    }

    bool live_interface(std::shared_ptr<T>& item) const {
        item = this->item();
        return static_cast<bool>(item);
    }

    [[nodiscard]] std::shared_ptr<T> item() const {
        const std::shared_lock guard(FMrew);
        return FItem.lock();
    }

protected:
    void Notification(TComponent* component, TOperation operation) override {
        TComponent::Notification(component, operation);
        if (operation == TOperation::opRemove) {
            const std::unique_lock guard(FMrew);
            if (component == Fcomponent) {
                FItem.reset();
                Fcomponent = nullptr;
            }
        }
    }

private:
    mutable std::shared_mutex FMrew;
    std::weak_ptr<T> FItem;
    TComponent* Fcomponent = nullptr;
};

}  // namespace zorv
