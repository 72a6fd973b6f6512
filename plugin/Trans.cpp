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

void Trans::Initialize() {
  DefaultTransformerRegistry::registerFactory(newFactory<CMYKtoRGBFactoryImp>());
  DefaultTransformerRegistry::registerFactory(newFactory<RGBtoGrayscaleFactoryImp>());
  DefaultTransformerRegistry::registerFactory(newFactory<YIQtoRGBFactoryImp>());
  DefaultTransformerRegistry::registerFactory(newFactory<YIQKtoCMYKFactoryImp>());
  DefaultTransformerRegistry::registerFactory(newFactory<YIQKtoRGBFactoryImp>());
  DefaultTransformerRegistry::registerFactory(newFactory<GrayscaleToRGBFactoryImp>());
  DefaultTransformerRegistry::setIdentityFactory(newFactory<IdentityImp>());
}

Trans& Trans::operator=(const Trans&) { return *this; }

}  // namespace Vornax
