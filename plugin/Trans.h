#pragma once

#include "plugin/TransExport.h"

namespace Vornax {

// The plug-in's entry: Initialize hands the seven factories to the registry. Nothing runs on load.
class VX_TRANS_EXPORT Trans {
 public:
  static void Initialize();
  Trans& operator=(const Trans& other);
};

}  // namespace Vornax
