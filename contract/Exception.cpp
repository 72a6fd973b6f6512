/*
 * Implements the exception types around a borrowed message pointer: the text is not copied, so it
 * must outlive the exception. A null message becomes an empty string.
 */
#include "contract/Exception.h"

namespace Vornax {

Exception::Exception(const char* message) : message(message ? message : "") {}
Exception::~Exception() = default;
const char* Exception::what() const noexcept { return message; }

InvalidArgumentException::InvalidArgumentException(const char* message) : Exception(message) {}
InvalidArgumentException::~InvalidArgumentException() = default;

NullPointerException::NullPointerException() : Exception("NullPointerException") {}
NullPointerException::~NullPointerException() = default;

}  // namespace Vornax
