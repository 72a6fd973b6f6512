#include <gtest/gtest.h>

#include <string>

#include "plugin/SlimColorSpaceTransformerFactory.h"
#include "raster/FastRows.h"
#include "tests/unit/FastPathSupport.h"

namespace Vornax {
namespace fastpath {
namespace {

// Interleaved samples in position order, as a host most often hands them over; the copier copies RGB.
Side naturalSide(int code) {
  switch (code) {
    case ColorSpaceCode::CMYK:
      return {code, 4, {0, 1, 2, 3}, 4};
    case ColorSpaceCode::YIQK:
      return {code, 4, {0, 1, 2, 3}, 4};
    case ColorSpaceCode::Grayscale:
      return {code, 1, {0}, 1};
    case ColorSpaceCode::YIQ:
      return {code, 3, {0, 1, 2}, 3};
    default:
      return {ColorSpaceCode::RGB, 3, {0, 1, 2}, 3};
  }
}

template <typename Imp>
class FastPathConversionsTest : public ::testing::Test {};
TYPED_TEST_SUITE(FastPathConversionsTest, ConversionTypes, TagName);

// Every listed conversion has fast rows for both sample types in its usual layout, at 64x64, and
// they give the plain loop's bytes: a conversion whose kernel the transformer cannot see fails here.
TYPED_TEST(FastPathConversionsTest, HasFastRowsThatGiveThePlainBytes) {
  const Side to = naturalSide(TypeParam::destination), from = naturalSide(TypeParam::source);
  const auto check = [&](auto sample) {
    using S = decltype(sample);
    typename TypeParam::template Operator<unsigned char, S> op;
    op.configure(describe(to, SampleType::UInt8, 0), describe(from, sampleTypeOf<S>(), 0));
    const FastRows<decltype(op)> fast(op, to.samplesPerPixel, from.samplesPerPixel, 64 * 64, nullptr, nullptr);
    EXPECT_TRUE(fast.active()) << (sizeof(S) == 1 ? "8-bit" : "float");
    Comparison<TypeParam, S> comparison;
    comparison.to = to;
    comparison.from = from;
    comparison.shape = {64, 64, 0, 0, 0, 0};
    comparison.run(21);
  };
  check(static_cast<unsigned char>(0));
  check(0.0f);
}

}  // namespace
}  // namespace fastpath
}  // namespace Vornax
