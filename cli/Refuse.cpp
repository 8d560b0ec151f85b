/*
 * Formats a refusal as two lines and hands the caller's status back unchanged.
 */
#include "cli/Refuse.h"

namespace cli {

int Refuse(std::string_view program, std::string_view problem, int status, std::ostream& err) {
    err << program << ": " << problem << "\nTry '" << program << " --help' for more information.\n";
    return status;
}

}  // namespace cli
