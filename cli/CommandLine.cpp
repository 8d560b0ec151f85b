#include "cli/CommandLine.h"

#include <algorithm>
#include <memory>

#include "cli/HelpFormatter.h"
#include "cli/Refusal.h"

namespace cli {
namespace {

std::string NeedsAValue(const std::string& name) { return "option '" + name + "' needs a value"; }

// What CLI11 does not check, in the order the arguments come: a flag's
// "=VALUE" (CLI11 reads --hex=no as a no), an empty value (taken as
// given), an option given twice that may be given once, and anything
// after "--" in a program that takes no arguments (CLI11 lets an optional
// value's "--" pass and reads on). A typing error is likelier.
std::optional<std::string> CheckCuts(const CLI::App& app, const std::vector<std::string>& args) {
    const bool takesArguments =
        !app.get_options([](const CLI::Option* option) { return option->get_positional(); }).empty();
    std::vector<const CLI::Option*> seen;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            // What follows is an argument, whatever it looks like.
            if (!takesArguments && i + 1 < args.size()) return "unexpected argument '" + args[i + 1] + "'";
            break;
        }
        if (!arg.starts_with("--")) continue;
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const CLI::Option* option = app.get_option_no_throw(name);
        if (!option) return "unknown option '" + arg + "'";
        const bool takesValue = option->get_items_expected_max() > 0;
        if (equals != std::string::npos) {
            if (!takesValue) return "unknown option '" + arg + "'";
            if (equals + 1 == arg.size()) return NeedsAValue(name);
        } else if (takesValue) {
            const bool next = i + 1 < args.size();
            if (next && args[i + 1].empty()) return NeedsAValue(name);
            if (option->get_items_expected_min() > 0) {
                if (!next) return NeedsAValue(name);
                ++i;  // the value, whatever it looks like
            }
        }
        if (option->get_multi_option_policy() == CLI::MultiOptionPolicy::Throw &&
            std::find(seen.begin(), seen.end(), option) != seen.end())
            return "option '" + name + "' is given twice";
        seen.push_back(option);
    }
    return std::nullopt;
}

// The first argument no option took.
std::string Unexpected(const CLI::App& app) {
    const std::vector<std::string> left = app.remaining();
    if (left.empty()) return "unexpected argument";
    if (left.front().size() > 1 && left.front().starts_with('-')) return "unknown option '" + left.front() + "'";
    return "unexpected argument '" + left.front() + "'";
}

}  // namespace

void HouseStyle(CLI::App& app, std::vector<std::string> usage) {
    app.set_help_flag();
    app.formatter(std::make_shared<HelpFormatter>(std::move(usage)));
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

void AddHelpAndVersion(CLI::App& app, bool& help, bool& version, bool shortToo) {
    app.add_flag(shortToo ? "-h,--help" : "--help", help, "show this help and exit");
    app.add_flag("--version", version, "show the version and exit");
}

std::optional<std::string> Parse(CLI::App& app, const std::vector<std::string>& args) {
    if (auto problem = CheckCuts(app, args)) return problem;
    // CLI11 takes the arguments from the back.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const Refusal& refusal) {
        return refusal.what();
    } catch (const CLI::ExtrasError&) {
        return Unexpected(app);
    } catch (const CLI::ParseError& error) {
        return error.what();
    }
    return std::nullopt;
}

}  // namespace cli
