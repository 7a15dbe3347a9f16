// What a state method passes on when it fails: the error's text.
#pragma once

#include "models/outcome.hpp"

namespace corlith::services {

template <class T>
using Outcome = models::Outcome<T>;

}  // namespace corlith::services
