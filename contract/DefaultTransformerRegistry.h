#pragma once

#include <vector>

#include "contract/CommonExport.h"
#include "contract/TransformerFactory.h"

namespace Vornax {

// Process-wide registry of factories. Every operation may be called from any thread at once.
// Registered factories are kept for the life of the process.
class VX_COMMON_API DefaultTransformerRegistry {
 public:
  // A null factory is ignored.
  static void registerFactory(ColorSpaceTransformerFactory* factory);
  static void setIdentityFactory(TransformerFactory* factory);

  // The factories in registration order. The reference stays valid and unchanged for the life of
  // the process: a later registration publishes a new list instead of changing this one.
  static const std::vector<ColorSpaceTransformerFactory*>& factories();
  // The latest identity factory set, null before any. A null one is ignored as well.
  static TransformerFactory* identityFactory();
  // The latest registered factory for the pair of codes, or null.
  static ColorSpaceTransformerFactory* find(int destinationCode, int sourceCode);
};

}  // namespace Vornax
