// The line a board's reset is wired to, where it is: pulsed low to reset it.
#pragma once

namespace console {

enum class ResetLine { None, Dtr, Rts };

}  // namespace console
