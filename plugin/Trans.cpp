#include "plugin/Trans.h"

#include <new>

#include "contract/DefaultTransformerRegistry.h"
#include "plugin/SlimColorSpaceTransformerFactory.h"

namespace Vornax {

namespace {

// A factory that cannot get memory is handed over as null, and the next steps still run.
template <typename Imp>
SlimColorSpaceTransformerFactory<Imp>* newFactory() {
  return new (std::nothrow) SlimColorSpaceTransformerFactory<Imp>();
}

}  // namespace

// Sample scale: CMYK to RGB and YIQK to CMYK use no source range and read float samples on
// 0..255 whatever bitsPerSample describes; every other conversion scales by the described depth.
// A host handing over wider samples divides them by 257 for those two (vxconvert's route table
// says so beside each step). A new conversion states here which kind it is.
void Trans::Initialize() {
  forEachConversion(Conversions(), [](auto tag, int) {
    using Imp = decltype(tag);
    if constexpr (Imp::source == ColorSpaceCode::AnyColorSpace)
      DefaultTransformerRegistry::setIdentityFactory(newFactory<Imp>());
    else
      DefaultTransformerRegistry::registerFactory(newFactory<Imp>());
  });
}

Trans& Trans::operator=(const Trans&) { return *this; }

}  // namespace Vornax
