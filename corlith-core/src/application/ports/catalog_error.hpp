// The error of every catalog operation and of opening the catalog.
#pragma once

#include "domain/errors/core_errors.hpp"

namespace corlith::ports {

using ::corlith::errors::CatalogError;
using ::corlith::errors::catalog_error_prefix;

}  // namespace corlith::ports
