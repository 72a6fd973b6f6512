#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "pixel/kernels/RowKernel.h"
#include "pixel/kernels/SimdTarget.h"
#include "plugin/SlimColorSpaceTransformerFactory.h"
#include "tests/unit/FastPathSupport.h"

namespace Vornax {
namespace fastpath {
namespace {

int channelsOf(int code) {
  switch (code) {
    case ColorSpaceCode::CMYK:
    case ColorSpaceCode::YIQK:
      return 4;
    case ColorSpaceCode::Grayscale:
      return 1;
    default:
      return 3;
  }
}

// A side of `code` (RGB for the copier's any space) in one of the layouts kernels tell apart:
// packed in order, reversed, after a gap at position 0 inside a wider pixel, or at a lower depth.
enum class Arrangement { packed, reversed, gapped, shallow };

Side sideOf(int code, Arrangement arrangement) {
  if (code == ColorSpaceCode::AnyColorSpace) code = ColorSpaceCode::RGB;
  const int n = channelsOf(code);
  Side side{code, n, {}, n};
  for (int k = 0; k < n; ++k) side.offsets.push_back(k);
  if (arrangement == Arrangement::reversed)
    for (int k = 0; k < n; ++k) side.offsets[k] = n - 1 - k;
  if (arrangement == Arrangement::gapped) {
    for (int& o : side.offsets) ++o;
    side.samplesPerPixel = n + 2;
  }
  if (arrangement == Arrangement::shallow) side.bits = 6;
  return side;
}

template <typename Imp>
class RowVariantsTest : public ::testing::Test {};
TYPED_TEST_SUITE(RowVariantsTest, ConversionTypes, TagName);

// Every variant a kernel lists, not only the one this machine would pick, on every target the
// processor runs: each that is eligible for a layout gives the plain apply's bytes, pixel by pixel,
// over rows of every length up to a few vectors and a long one.
TYPED_TEST(RowVariantsTest, EveryEligibleVariantGivesThePlainBytes) {
  const auto check = [](auto sample) {
    using S = decltype(sample);
    using PT = typename TypeParam::template Operator<unsigned char, S>;
    const int variants = ChosenRow<PT>::variantCount();
    struct Case {
      Arrangement to, from;
      bool window;
    };
    const Case cases[] = {
        {Arrangement::packed, Arrangement::packed, false},  {Arrangement::reversed, Arrangement::packed, false},
        {Arrangement::packed, Arrangement::reversed, true}, {Arrangement::gapped, Arrangement::gapped, false},
        {Arrangement::packed, Arrangement::gapped, true},   {Arrangement::shallow, Arrangement::packed, false},
    };
    int compared = 0;
    for (const Case& c : cases) {
      const Side to = sideOf(TypeParam::destination, c.to), from = sideOf(TypeParam::source, c.from);
      PT op;
      op.configure(describe(to, SampleType::UInt8, 0), describe(from, sampleTypeOf<S>(), 0));
      if (c.window) {
        op.sourceRange.setWidth(static_cast<S>(100));
        op.updateScale();
        op.sourceRange.setCenter(static_cast<S>(90));
      }
      std::mt19937 random(7);
      const int longest = static_cast<int>(scaled(3000)) + 70;
      std::vector<S> source(static_cast<std::size_t>(longest) * from.samplesPerPixel);
      for (S& s : source) s = randomSample<S>(random);
      for (SimdTarget target : SimdTarget::runnable()) {
        RowLayout layout;
        layout.destinationStep = to.samplesPerPixel;
        layout.sourceStep = from.samplesPerPixel;
        layout.pixels = largeTablePixels;  // every table pays
        layout.target = target;
        for (int v = 0; v < variants; ++v) {
          const ChosenRow<PT> row(op, layout, v);
          if (!row.ready()) continue;
          ++compared;
          for (int count : {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 33, 63, 65, longest}) {
            const std::size_t bytes = static_cast<std::size_t>(count) * to.samplesPerPixel;
            std::vector<unsigned char> fast(bytes + 16, 0xA5), plain(bytes + 16, 0xA5);
            row.run(fast.data(), to.samplesPerPixel, source.data(), from.samplesPerPixel, count);
            for (int i = 0; i < count; ++i)
              op.apply(plain.data() + static_cast<std::size_t>(i) * to.samplesPerPixel,
                       source.data() + static_cast<std::size_t>(i) * from.samplesPerPixel);
            ASSERT_EQ(fast, plain) << row.name() << " on " << target.name() << ", " << count << " pixels, "
                                   << (sizeof(S) == 1 ? "8-bit" : "float") << ", case " << (&c - cases);
          }
        }
      }
    }
    EXPECT_GT(compared, 0) << "no variant of the kernel was eligible anywhere";
  };
  check(static_cast<unsigned char>(0));
  check(0.0f);
}

}  // namespace
}  // namespace fastpath
}  // namespace Vornax
