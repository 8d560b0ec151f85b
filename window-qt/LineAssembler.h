// Moved to the download engine; kept so the includes of the window and its
// tests still find it.
#pragma once

#include "download/LineAssembler.h"
