#pragma once

#include <exception>

#include "contract/CommonExport.h"

namespace Vornax {

// Holds a pointer to a message with static storage: copying never allocates, so throwing cannot fail.
class VX_COMMON_API Exception : public std::exception {
 public:
  explicit Exception(const char* message);
  ~Exception() override;
  const char* what() const noexcept override;

 private:
  const char* message;
};

class VX_COMMON_API InvalidArgumentException : public Exception {
 public:
  explicit InvalidArgumentException(const char* message);
  ~InvalidArgumentException() override;
};

class VX_COMMON_API NullPointerException : public Exception {
 public:
  // what() is the fixed, non-null "NullPointerException".
  NullPointerException();
  ~NullPointerException() override;
};

}  // namespace Vornax
