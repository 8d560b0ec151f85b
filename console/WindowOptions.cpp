/*
 * One pass over the arguments fills the options, stopping at the first error; the rule that ties
 * two options together waits until all are read. The result holds either the options or the
 * message.
 */
#include "console/WindowOptions.h"

namespace console {

std::variant<WindowOptions, std::string> ParseWindowOptions(const std::vector<std::string>& args,
                                                            OtherArguments others) {
    WindowOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--list") {
            options.list = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--port" || arg.starts_with("--port=")) {
            std::string value;
            if (arg == "--port") {
                if (i + 1 >= args.size()) return std::string("option '--port' needs a value");
                // The next argument is taken as it stands and skipped by the loop: "--port --list"
                // names a port "--list".
                value = args[++i];
            } else {
                value = arg.substr(7);
            }
            // Catches both "--port=" and an empty argument after "--port".
            if (value.empty()) return std::string("option '--port' needs a value");
            // A repeated --port replaces the earlier one.
            options.port = value;
        } else if (others == OtherArguments::Keep) {
            options.rest.push_back(arg);
        } else {
            return "unknown option '" + arg + "'";
        }
    }
    // Checked after the loop, so --json may come before --list.
    if (options.json && !options.list) return std::string("option '--json' goes with '--list'");
    return options;
}

}  // namespace console
