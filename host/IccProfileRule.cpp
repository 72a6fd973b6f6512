/*
 * Decides whether an input's ICC profile still fits the output, by comparing the plan's source and
 * destination with the natural space of the input's model, and words the reason when it does not.
 */
#include "host/IccProfileRule.h"

namespace Vornax {
namespace Host {

bool keepsIccProfile(const ImageHeader& input, const ConversionPlan& plan) {
  const Space own = naturalSpace(input.model);
  return !input.iccProfile.empty() && plan.source == own && plan.destination == own;
}

std::string iccProfileDropped(const ImageHeader& input, const ConversionPlan& plan) {
  if (input.iccProfile.empty() || keepsIccProfile(input, plan)) return {};
  const Space own = naturalSpace(input.model);
  // Tested first, so when source and destination both differ, the message speaks of how the
  // samples are read.
  if (plan.source != own)
    return std::string("the ICC profile is dropped: the samples are read as ") + spaceName(plan.source) + ", not the " +
           spaceName(own) + " it describes";
  return std::string("the ICC profile is dropped: ") + spaceName(own) + " becomes " + spaceName(plan.destination);
}

}  // namespace Host
}  // namespace Vornax
