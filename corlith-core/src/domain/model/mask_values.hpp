// The values of a soft mask (one float per pixel, row by row) and of the float tensors the masks are
// made from. One type from the stage that computes a mask to the layer that keeps it, so a mask is
// moved, never copied, on its way into the edit.
#pragma once

#include <vector>

namespace corlith::model {

using MaskValues = std::vector<float>;

}  // namespace corlith::model
