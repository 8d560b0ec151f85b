// The console's rule of which bytes a typed key sends, as both windows
// report keys to it; the keys a keyboard types are in ConsoleKeys.h and
// typed into each window by its own test. Here: the reports a keyboard
// gives less often.
#include <gtest/gtest.h>

#include "console/TypedKey.h"

namespace {

using console::KeyBytes;
using console::NamedKey;
using console::TypedKey;

TEST(TypedKeyTest, EachReportSendsItsBytes) {
    struct Row {
        const char* what;
        TypedKey key;
        std::string sent;
    };
    const Row rows[] = {
        {"Ctrl-Tab", {NamedKey::Tab, 0, true, U"\t"}, ""},
        {"Ctrl-I types a tab but is its letter", {NamedKey::None, 'I', true, U"\t"}, "\t"},
        {"Ctrl-M is its letter, not Return", {NamedKey::None, 'M', true, U"\r"}, "\r"},
        {"a letter without Ctrl is its text", {NamedKey::None, 'Q', false, U"q"}, "q"},
        {"AltGr's text (Ctrl not for itself)", {NamedKey::None, 'Q', false, U"@"}, "@"},
        {"Ctrl with a key that is not a letter", {NamedKey::None, 0, true, U"\x1c"}, ""},
        {"Ctrl-Escape", {NamedKey::Escape, 0, true, U"\x1b"}, "\x1b"},
        {"Return, whatever it typed", {NamedKey::Return, 0, false, U"\n"}, "\r"},
        {"Escape reported without its text", {NamedKey::Escape, 0, false, U""}, "\x1b"},
        {"a lone DEL", {NamedKey::None, 0, false, U"\x7f"}, ""},
        {"a lone control character", {NamedKey::None, 0, false, U"\x01"}, ""},
        {"an input method's text of several characters", {NamedKey::None, 0, false, U"a\x01\U0001F600"},
         "a\x01\xf0\x9f\x98\x80"},
    };
    for (const Row& row : rows) EXPECT_EQ(KeyBytes(row.key), row.sent) << row.what;
}

}  // namespace
