// The table of API functions that libcorlith_ffi.so's bridge dispatches to, one function object per
// row of the call table. The library asks for it once, when the first call arrives.
#pragma once

#include "bridge/call_table.hpp"

namespace corlith::api {

bridge::ApiTable api_table();

}  // namespace corlith::api
