#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <vector>

#include "contract/DefaultTransformerRegistry.h"
#include "contract/ImageBufferInfo.h"
#include "contract/TransformerFactory.h"

namespace Vornax {

// The two entry points, as a host finds them in the library.
constexpr const char* initializeSymbol = "_ZN6Vornax5Trans10InitializeEv";
constexpr const char* assignmentSymbol = "_ZN6Vornax5TransaSERKS0_";

// The built plug-in, loaded as a host loads it and kept loaded for the rest of the process: the
// factories it registers live in it.
class PluginLibrary {
 public:
  static PluginLibrary& instance() {
    static PluginLibrary library;
    return library;
  }

  void* symbol(const char* name) const {
    void* address = dlsym(handle, name);
    if (!address) ADD_FAILURE() << "missing symbol " << name << ": " << dlerror();
    return address;
  }

  void initialize() const { reinterpret_cast<void (*)()>(symbol(initializeSymbol))(); }

  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

 private:
  PluginLibrary() : handle(dlopen(VX_TRANS_PATH, RTLD_NOW | RTLD_LOCAL)) {
    if (!handle) ADD_FAILURE() << "cannot load " << VX_TRANS_PATH << ": " << dlerror();
  }

  void* handle;
};

// What the registry holds at one moment. The registry only ever appends, so what a call added is
// the tail beyond an earlier snapshot.
struct RegistrySnapshot {
  std::vector<ColorSpaceTransformerFactory*> factories;
  TransformerFactory* identity;

  static RegistrySnapshot take() {
    TransformerFactory* identity = DefaultTransformerRegistry::identityFactory();
    return {DefaultTransformerRegistry::factories(), identity};
  }

  std::vector<ColorSpaceTransformerFactory*> addedSince(const RegistrySnapshot& before) const {
    EXPECT_GE(factories.size(), before.factories.size());
    if (factories.size() < before.factories.size()) return {};
    EXPECT_TRUE(std::equal(before.factories.begin(), before.factories.end(), factories.begin()));
    return {factories.begin() + static_cast<std::ptrdiff_t>(before.factories.size()), factories.end()};
  }
};

// Codes of the conversion factories in the order one Initialize() hands them over.
struct CodePair {
  int destination;
  int source;
  bool operator==(const CodePair& other) const { return destination == other.destination && source == other.source; }
};

inline std::ostream& operator<<(std::ostream& out, const CodePair& codes) {
  return out << "(" << codes.destination << " <- " << codes.source << ")";
}

inline const std::vector<CodePair>& conversionCodesInOrder() {
  static const std::vector<CodePair> codes = {
      {0, 2},   // CMYK to RGB
      {3, 0},   // RGB to grayscale
      {0, 10},  // YIQ to RGB
      {2, 11},  // YIQK to CMYK
      {0, 11},  // YIQK to RGB
      {0, 3},   // grayscale to RGB
  };
  return codes;
}

inline std::vector<CodePair> codesOf(const std::vector<ColorSpaceTransformerFactory*>& factories) {
  std::vector<CodePair> codes;
  codes.reserve(factories.size());
  for (const ColorSpaceTransformerFactory* factory : factories)
    codes.push_back({factory->destinationColorSpace(), factory->sourceColorSpace()});
  return codes;
}

// The seven factories of one Initialize() call, made on first use.
struct RegisteredFactories {
  std::vector<ColorSpaceTransformerFactory*> conversions;
  TransformerFactory* identity;

  // Position 0..5 in registration order, 6 for the identity factory.
  TransformerFactory* at(int position) const {
    if (position == 6) return identity;
    return conversions.at(static_cast<std::size_t>(position));
  }

  static const RegisteredFactories& get() {
    static const RegisteredFactories factories = [] {
      const RegistrySnapshot before = RegistrySnapshot::take();
      PluginLibrary::instance().initialize();
      const RegistrySnapshot after = RegistrySnapshot::take();
      return RegisteredFactories{after.addedSince(before), after.identity};
    }();
    return factories;
  }
};

inline ImageBufferInfo describe(int code, int channels, int samplesPerPixel, int sampleType,
                                const std::vector<int>& offsets, int bitsPerSample = 8) {
  ImageBufferInfo info;
  info.colorSpace = {code, channels};
  info.bitsPerSample = bitsPerSample;
  info.samplesPerPixel = samplesPerPixel;
  info.sampleType = sampleType;
  info.setSampleOffsets(offsets);
  return info;
}

}  // namespace Vornax
