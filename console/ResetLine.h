// The modem line a board's reset is wired to, pulsed low to reset it.
#pragma once

namespace console {

enum class ResetLine { None, Dtr, Rts };

}  // namespace console
