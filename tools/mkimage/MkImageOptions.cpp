/*
 * Maps the command line onto MkImageOptions through CLI11. Declare binds each option to a field,
 * and both the parser and the help text go through it, so they cannot drift apart. Parsing first
 * converts single values, then checks what depends on several of them: the output file and the
 * recipe as a whole.
 */
#include "tools/mkimage/MkImageOptions.h"

#include <CLI/CLI.hpp>
#include <cstdint>

#include "cli/CommandLine.h"
#include "tools/common/NumberOption.h"

namespace tools {
namespace {

const char* const kDescription = "Writes a sample S-record image of pseudo-random data for the flash download.";

// The app keeps references into options, so options must outlive every use of app. A field whose
// option is not given keeps its default from the struct.
void Declare(CLI::App& app, MkImageOptions& options) {
    ImageRecipe& recipe = options.recipe;
    cli::HouseStyle(app, {"--out FILE [OPTION]..."});
    app.add_option("--out", options.out, "the S-record file to write")->option_text("FILE");
    // The 64-bit 1 keeps the bound at 4294967296; in 32 bits the sum would wrap to 0. The tighter
    // limit of 256 MiB comes from CheckRecipe.
    app.add_option("--size", recipe.size, "data bytes (decimal, 0x hex, K or M suffix; default 1024)")
        ->option_text("BYTES")
        ->transform(NumberValue("--size", 0, UINT32_MAX + std::uint64_t{1}, true));
    // How many bytes fit depends on --type, which may follow on the command line, so the exact
    // range is left to CheckRecipe.
    app.add_option("--record-bytes", recipe.recordBytes, "data bytes per record (default 32)")
        ->option_text("N")
        ->transform(NumberValue("--record-bytes", 0, 255));
    app.add_option("--type", recipe.type, "S1, S2 or S3 records, closed by S9, S8 or S7 (default 1)")
        ->option_text("1|2|3")
        ->transform(NumberValue("--type", 1, 3));
    app.add_option("--base", recipe.base, "address of the first byte (default 0)")
        ->option_text("ADDR")
        ->transform(NumberValue("--base", 0, UINT32_MAX));
    app.add_option("--seed", recipe.seed, "seed of the pseudo-random data (default 1)")
        ->option_text("S")
        ->transform(NumberValue("--seed", 0, UINT32_MAX));
    app.add_option("--header", recipe.header, "start with an S0 record holding TEXT")->option_text("TEXT");
    app.add_flag_callback("--lf", [&recipe] { recipe.crlf = false; }, "LF line ends instead of CR LF");
    app.add_option("--data-out", options.dataOut, "also write the raw data bytes")->option_text("FILE");
    cli::AddHelpAndVersion(app, options.help, options.version, true);
}

}  // namespace

std::variant<MkImageOptions, std::string> ParseMkImageOptions(const std::vector<std::string>& args) {
    MkImageOptions options;
    CLI::App app(kDescription, "orba-mkimage");
    Declare(app, options);
    if (auto problem = cli::Parse(app, args)) return *problem;
    // Comes before the checks below, so --help or --version works without --out.
    if (options.help || options.version) return options;
    if (options.out.empty()) return std::string("--out FILE is required");
    if (auto problem = CheckRecipe(options.recipe)) return *problem;
    return options;
}

std::string MkImageUsage() {
    // Only gives Declare something to bind to; nothing is parsed into it.
    MkImageOptions options;
    CLI::App app(kDescription, "orba-mkimage");
    Declare(app, options);
    return app.help();
}

}  // namespace tools
