#include "tests/support/tools.hpp"

#include <arpa/inet.h>
#include <fmt/core.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "core/base/exception.hpp"
#include "core/base/strings.hpp"

namespace zorv::test {

using namespace std::chrono_literals;

std::string output_of(std::vector<std::string> arguments, std::string_view input) {
    const std::string program = arguments.at(0);
    ProgramResult result = run_program({.arguments = std::move(arguments)}, input, 240s);
    if (!result.succeeded()) {
        throw Exception(fmt::format("{} failed (exit code {}, {}):\n{}", program, result.exit_code,
                                    os_error_message(result.error), result.error_output));
    }
    return std::move(result.output);
}

std::string python_output(std::string_view script, const std::vector<std::string>& arguments, std::string_view input) {
    std::vector<std::string> command = {python, "-B", "-X", "utf8", "-c", std::string(script)};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return output_of(std::move(command), input);
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random());
    }
    return bytes;
}

std::uint16_t free_port() {
    const Descriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const Descriptor client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{.sin_family = AF_INET, .sin_addr = {htonl(INADDR_LOOPBACK)}};
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    socklen_t size = sizeof address;
    const int on = 1;
    if (::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(listener.get(), generic, size) != 0 || ::listen(listener.get(), 1) != 0 ||
        ::getsockname(listener.get(), generic, &size) != 0 || ::connect(client.get(), generic, size) != 0) {
        throw Exception("No free port: " + os_error_message(os_error_from_errno()));
    }
    // Closing the accepted side first leaves the port in TIME_WAIT, which keeps tests that run alongside off it.
    Descriptor(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC)).reset();
    return ntohs(address.sin_port);
}

LocalServer::LocalServer(std::vector<std::string> arguments) {
    Pipe pipe = make_pipe().value();
    process_ = ChildProcess::spawn(
        {.arguments = std::move(arguments), .output = pipe.write_end.get(), .error = STDERR_FILENO});
    pipe.write_end.reset();
    output_ = std::move(pipe.read_end);

    std::string line;
    for (char c = 0; wait_readable(output_.get(), 60s) && ::read(output_.get(), &c, 1) == 1 && c != '\n';) {
        line += c;
    }
    port_ = parse_integer<std::uint16_t>(trim(line)).value_or(0);
    if (port_ == 0) {
        throw Exception("The server printed no port: \"" + line + "\"");
    }
}

std::string LocalServer::url(std::string_view path) const {
    return fmt::format("http://127.0.0.1:{}/{}", port_, path);
}

}  // namespace zorv::test
