/*
 * Checks what the factories build rather than what the results compute: the transformer class
 * chosen for each pair of sample types, the null answer for unsupported types or lack of memory,
 * and the release of memory when construction throws. The first two tests use the seven factories
 * registered by the loaded plug-in. The last one instantiates the factory template here with an
 * operator that throws. Allocation failures and releases are seen through the replaced
 * non-throwing operators new and delete.
 */
#include <cxxabi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "NothrowAllocation.h"
#include "PluginLibrary.h"
#include "contract/ColorSpace.h"
#include "pixel/CMYKtoRGBPixelTransformer.h"
#include "pixel/GrayscalePixelTransformers.h"
#include "pixel/PixelCopier.h"
#include "pixel/YIQKtoCMYKPixelTransformer.h"
#include "pixel/YIQtoRGBPixelTransformers.h"
#include "plugin/SlimColorSpaceTransformerFactory.h"
#include "raster/ColorSpaceTransformer.h"

namespace Vornax {
namespace {

// Gives readable names for comparison as text, so the check does not depend on this binary and the
// library, loaded with RTLD_LOCAL, sharing type_info objects.
std::string typeName(const std::type_info& type) {
  int status = 0;
  // With a null buffer __cxa_demangle allocates the result with malloc, so it must be released
  // with free, not delete.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  // A failed demangling leaves a null pointer, so the raw name is used instead. The text is copied
  // into the string before its buffer is freed.
  return status == 0 ? name.get() : type.name();
}

// What each factory, in registration order and then the identity, must build for each source type.
struct Expected {
  std::string fromBytes;
  std::string fromFloats;
};

// PT is the bare pixel operator template, filled in here with the destination type first. The
// destination is unsigned char both times; only the source differs.
template <template <typename, typename> class PT>
Expected expect() {
  return {typeName(typeid(ColorSpaceTransformer<PT<unsigned char, unsigned char>>)),
          typeName(typeid(ColorSpaceTransformer<PT<unsigned char, float>>))};
}

// Indexed by factory position, so entries must stay in registration order with PixelCopier last,
// at 6.
const std::vector<Expected>& expectedTypes() {
  static const std::vector<Expected> types = {
      expect<CMYKtoRGBPixelTransformer>(),
      expect<RGBtoGrayscalePixelTransformer>(),
      expect<YIQtoRGBPixelTransformer>(),
      expect<YIQKtoCMYKPixelTransformer>(),
      expect<YIQKtoRGBPixelTransformer>(),
      expect<GrayscaleToRGBPixelTransformer>(),
      expect<PixelCopier>(),
  };
  return types;
}

// A factory is its table of virtual operations and nothing else, and is never destroyed through
// its interfaces.
static_assert(sizeof(SlimColorSpaceTransformerFactory<CMYKtoRGBFactoryImp>) == sizeof(void*));
static_assert(!std::has_virtual_destructor<SlimColorSpaceTransformerFactory<IdentityImp>>::value);

enum class Answer { Null, FromBytes, FromFloats };

struct SampleTypeCase {
  int line;
  int destinationType;
  int sourceType;
  Answer answer;
};

// The last two rows pass bare integers: the field accepts any int, so a factory must answer null
// even for a negative one.
const SampleTypeCase sampleTypeCases[] = {
    {__LINE__, SampleType::UInt8, SampleType::UInt8, Answer::FromBytes},
    {__LINE__, SampleType::UInt8, SampleType::Float32, Answer::FromFloats},
    {__LINE__, SampleType::Float32, SampleType::UInt8, Answer::Null},
    {__LINE__, SampleType::Float32, SampleType::Float32, Answer::Null},
    {__LINE__, SampleType::UInt16, SampleType::UInt8, Answer::Null},
    {__LINE__, SampleType::UInt8, SampleType::UInt16, Answer::Null},
    {__LINE__, SampleType::UInt8, SampleType::UInt32, Answer::Null},
    {__LINE__, SampleType::UInt8, 11, Answer::Null},
    {__LINE__, SampleType::UInt8, -1, Answer::Null},
};

// Both descriptions say RGB with no layout at all: only the sample types may decide.
TEST(Factory, SampleTypesAloneDecideWhatEveryFactoryBuilds) {
  const RegisteredFactories& factories = RegisteredFactories::get();
  for (const SampleTypeCase& c : sampleTypeCases) {
    SCOPED_TRACE(c.line);
    ImageBufferInfo destination;
    destination.sampleType = c.destinationType;
    ImageBufferInfo source;
    source.sampleType = c.sourceType;
    for (int position = 0; position < 7; ++position) {
      SCOPED_TRACE(position);
      TransformerFactory* factory = factories.at(position);
      ASSERT_NE(factory, nullptr);
      std::unique_ptr<ImageTransformer> first(factory->createTransformer(destination, source));
      // The position lookup returns the base interface, which is cast down to reach the second
      // creation method. static_cast does not check this at run time, so the identity factory must
      // implement the derived interface as well.
      std::unique_ptr<ImageTransformer> second(
          static_cast<ColorSpaceTransformerFactory*>(factory)->createColorSpaceTransformer(destination, source));
      if (c.answer == Answer::Null) {
        EXPECT_EQ(first, nullptr);
        EXPECT_EQ(second, nullptr);
        continue;
      }
      ASSERT_NE(first, nullptr);
      ASSERT_NE(second, nullptr);
      // Each call has to make a new object. If one were shared, the two owners would delete it
      // twice.
      EXPECT_NE(first, second);
      const Expected& expected = expectedTypes()[static_cast<std::size_t>(position)];
      const std::string& type = c.answer == Answer::FromBytes ? expected.fromBytes : expected.fromFloats;
      // typeid gives the dynamic type when applied to a reference to a polymorphic object, so this
      // names the class actually built, not ImageTransformer.
      const ImageTransformer& firstCreated = *first;
      const ImageTransformer& secondCreated = *second;
      EXPECT_EQ(typeName(typeid(firstCreated)), type);
      EXPECT_EQ(typeName(typeid(secondCreated)), type);
    }
  }
}

TEST(Factory, AnswersNullWhenTheTransformerCannotGetMemory) {
  const RegisteredFactories& factories = RegisteredFactories::get();
  for (int sourceType : {int{SampleType::UInt8}, int{SampleType::Float32}}) {
    SCOPED_TRACE(sourceType);
    ImageBufferInfo destination;
    // The destination keeps its default sample type, which has to be one the factories support;
    // otherwise they could answer null without ever reaching the allocation.
    ImageBufferInfo source;
    source.sampleType = sourceType;
    for (int position = 0; position < 7; ++position) {
      SCOPED_TRACE(position);
      ImageTransformer* transformer;
      int failures;
      {
        // With 0 successes the very next non-throwing allocation fails. The block ends before the
        // expectations, so the failure is armed only around the creation.
        NothrowAllocationFailure failure(0);
        transformer = factories.at(position)->createTransformer(destination, source);
        failures = failure.failures();
      }
      // Shows that the null came from the refused allocation and not from rejected sample types.
      EXPECT_EQ(failures, 1);
      EXPECT_EQ(transformer, nullptr);
      // Does nothing for the expected null; it only avoids a leak when the expectation above has
      // failed.
      delete transformer;
    }
  }
}

// An operator whose construction fails, standing in for a member that throws.
template <typename D, typename S>
class ThrowingOperator : public PixelCopier<D, S> {
 public:
  // The PixelCopier base is already built when this throws, so the exception leaves from inside
  // the construction of the enclosing transformer, after its memory was obtained.
  ThrowingOperator() { throw InvalidArgumentException("ThrowingOperator: cannot be built"); }
};

// Supplies what the factory template takes from its parameter: two colour space codes and an
// operator template.
struct ThrowingImp {
  static constexpr int destination = ColorSpaceCode::AnyColorSpace;
  static constexpr int source = ColorSpaceCode::AnyColorSpace;
  template <typename D, typename S>
  using Operator = ThrowingOperator<D, S>;
};

// The last test needs only the block addresses the watch records, so its observer has nothing to
// do.
void ignoreAllocation(std::size_t, void*) {}

TEST(Factory, AConstructionFailurePassesThroughAndReleasesTheMemory) {
  SlimColorSpaceTransformerFactory<ThrowingImp> factory;
  for (int sourceType : {int{SampleType::UInt8}, int{SampleType::Float32}}) {
    SCOPED_TRACE(sourceType);
    ImageBufferInfo destination;
    ImageBufferInfo source;
    source.sampleType = sourceType;
    // Creating the watch resets both recorded addresses, so the second round cannot pass on blocks
    // left from the first.
    NothrowAllocationWatch watch(ignoreAllocation, nullptr);
    try {
      // The delete is reached only if creation wrongly succeeds, and then ADD_FAILURE reports it.
      delete factory.createTransformer(destination, source);
      ADD_FAILURE() << "no exception";
    } catch (const InvalidArgumentException& e) {
      EXPECT_STREQ(e.what(), "ThrowingOperator: cannot be built");
    }
    // Without this check two null addresses would satisfy the next comparison even if nothing had
    // been allocated.
    EXPECT_NE(watch.lastAllocated(), nullptr);
    EXPECT_EQ(watch.lastReleased(), watch.lastAllocated());
  }
}

}  // namespace
}  // namespace Vornax
