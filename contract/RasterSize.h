#pragma once

namespace Vornax {

struct RasterSize {
  int width;
  int height;
};

}  // namespace Vornax
