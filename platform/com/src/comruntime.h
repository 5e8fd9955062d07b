// Internals shared by the runtime's sources.
#pragma once
#include "objbase.h"

namespace plat::detail {
IGlobalInterfaceTable* TheGlobalInterfaceTable();
} // namespace plat::detail
