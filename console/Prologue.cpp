/*
 * Requests that end a program early are settled in a fixed order: help, version, list, then the
 * port's name. The first that applies gives the answer, so help wins even beside a bad port name.
 */
#include "console/Prologue.h"

#include <charconv>
#include <vector>

#include "platform/PortList.h"
#include "platform/PortNames.h"

namespace console {

std::optional<std::chrono::seconds> ParseTimeoutSeconds(std::string_view text) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit, so "10s" leaves a rest and is
    // refused; a number too large for long long sets the error instead.
    if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > kMaxTimeoutSeconds)
        return std::nullopt;
    return std::chrono::seconds(value);
}

std::string TimeoutRange() { return "1 to " + std::to_string(kMaxTimeoutSeconds); }

std::optional<PrologueAnswer> AnswerPrologue(std::string_view program, std::string_view usage, const PrologueAsk& ask,
                                             int badArguments) {
    if (ask.help) return PrologueAnswer{0, std::string(usage), {}};
    if (ask.version) return PrologueAnswer{0, std::string(program) + " " ORBA_VERSION "\n", {}};
    if (ask.list) {
        const std::vector<platform::ListedPort> ports = platform::ListPorts();
        return PrologueAnswer{0, ask.json ? platform::PortListJson(ports) : platform::PortListText(ports), {}};
    }
    // The tests run left to right: a null pointer or an empty optional ends them before the name
    // is read.
    if (ask.port && *ask.port && !(ask.portAuto && **ask.port == "auto") && !platform::PortDevice(**ask.port))
        return PrologueAnswer{badArguments, {},
                              std::string(program) + ": " + platform::NamesNoPort(**ask.port) + "\nTry '" +
                                  std::string(program) + " --help' for more information.\n"};
    return std::nullopt;
}

}  // namespace console
