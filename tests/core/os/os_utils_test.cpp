#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstdint>

#include "core/os/os.utils.console.hpp"
#include "core/os/utils.object_reference.hpp"
#include "core/platform/descriptor.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv {
namespace {

using enum EconsoleColor;

TEST(ConsoleColours, MarksCutTheTextIntoPieces) {
    struct Case {
        std::string_view text;
        bool valid;
        std::vector<TColoredConsoleText> pieces;
    };
    const std::vector<Case> cases = {
        {"${RED}a", true, {{console_color_red, console_color_default, "a"}, {}}},
        {"${yellow_bg}x", true, {{console_color_default, console_color_yellow, "x"}, {}}},
        {"${ Red }b", true, {{console_color_red, console_color_default, "b"}, {}}},
        {"a${GREEN}",
         true,
         {{console_color_default, console_color_default, "a"}, {console_color_green, console_color_default, ""}, {}}},
        {"${RED}${BLUE_BG}c", true, {{console_color_red, console_color_blue, "c"}, {}}},
        {"x${NOPE}y",
         false,
         {{console_color_default, console_color_default, "x"},
          {console_color_default, console_color_default, "${NOPE}y"}}},
        {"${RED}open ${",
         false,
         {{console_color_red, console_color_default, "open "}, {console_color_red, console_color_default, "${"}, {}}},
        {"plain", true, {{console_color_default, console_color_default, "plain"}}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.text);
        std::vector<TColoredConsoleText> pieces;
        EXPECT_EQ(parse_colored_text(each.text, pieces), each.valid);
        EXPECT_EQ(pieces, each.pieces);
    }
    EconsoleColor color = console_color_black;
    EXPECT_FALSE(color_from_name("red", color));
    EXPECT_EQ(color, console_color_default);
}

TEST(ConsoleColours, OnlyATerminalGetsTheSequences) {
    EXPECT_EQ(ansi_colors(console_color_dark_blue, console_color_default), "\x1b[0;34m");
    EXPECT_EQ(ansi_colors(console_color_red, console_color_yellow), "\x1b[0;91;103m");
    EXPECT_EQ(ansi_colors(console_color_default, console_color_default), "\x1b[0m");

    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const Descriptor master_end(master);
    const Descriptor slave_end(slave);
    write_colored_piece(slave, {console_color_red, console_color_default, "a"});
    std::string seen(64, '\0');
    seen.resize(static_cast<std::size_t>(::read(master, seen.data(), seen.size())));
    EXPECT_EQ(seen, "\x1b[0;91ma");

    const std::optional<Pipe> pipe = make_pipe();
    ASSERT_TRUE(pipe);
    write_colored_piece(pipe->write_end.get(), {console_color_red, console_color_default, "a"});
    std::string plain(8, '\0');
    plain.resize(static_cast<std::size_t>(::read(pipe->read_end.get(), plain.data(), plain.size())));
    EXPECT_EQ(plain, "a");
}

class Window : public TComponent {};
class Dialog : public Window {};
class Service {
public:
    virtual ~Service() = default;
};
class ServiceWindow : public Window, public Service {};

TEST(ObjectReference, ANotifierHearsOfTheEndOnceAndMayEndItself) {
    auto window = std::make_unique<Dialog>();
    int calls = 0;
    TComponent* sender = nullptr;
    auto notifier = TComponentFreeNotifier::CreateFromComponent(window.get(), [&](TComponent* gone) {
        ++calls;
        sender = gone;
    });
    Window* as_window = nullptr;
    EXPECT_TRUE(notifier->have_client(as_window));
    // The window's address as a number: after its end the pointers are only compared, never followed.
    const auto address = reinterpret_cast<std::uintptr_t>(static_cast<TComponent*>(window.get()));
    window.reset();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(sender), address);
    EXPECT_FALSE(notifier->live());
    EXPECT_FALSE(notifier->have_client(as_window));

    Service plain;
    EXPECT_EQ(TComponentFreeNotifier::CreateFromInterface(&plain, {}), nullptr);

    // The event frees the notifier.
    auto other = std::make_unique<Window>();
    auto* self_ending = TComponentFreeNotifier::CreateFromComponent(other.get(), {}).release();
    self_ending->register_notification([&](TComponent*) { delete self_ending; });
    other.reset();
}

TEST(ObjectReference, AHeldInterfaceGoesWithItsComponent) {
    TInterfacedComponent<Service> holder;
    auto service = std::make_shared<ServiceWindow>();
    EXPECT_TRUE(holder.register_interface(service));
    EXPECT_FALSE(holder.register_interface(service));
    std::shared_ptr<Service> item;
    EXPECT_TRUE(holder.live_interface(item));
    item.reset();
    // Its owner ends it; a reader on another thread would have kept it alive for its call.
    service.reset();
    EXPECT_FALSE(holder.live_interface(item));
    EXPECT_EQ(holder.item(), nullptr);
}

}  // namespace
}  // namespace zorv
