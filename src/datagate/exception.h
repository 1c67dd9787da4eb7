#pragma once

#include <exception>
#include <stdexcept>
#include <string>

#include "platform/export.h"

namespace datagate {

// Base of the provider's exceptions. className() is the name the provider log records after
// "Error Class:".
class KV_EXPORT Exception : public std::runtime_error {
  public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    virtual const char* className() const noexcept { return "Exception"; }
};

// A call reached a provider while it was already working for someone else: message pumping
// let other code in, and that code must not touch the connection in use.
class KV_EXPORT EProviderBusy : public Exception {
  public:
    EProviderBusy() : Exception("The database provider is busy with another operation") {}
    const char* className() const noexcept override { return "EProviderBusy"; }
};

// A value could not be read as the type asked for.
class KV_EXPORT EConvertError : public Exception {
  public:
    using Exception::Exception;
    const char* className() const noexcept override { return "EConvertError"; }
};

// A required argument was missing ("Assertion failure").
class KV_EXPORT EAssertionFailed : public Exception {
  public:
    EAssertionFailed() : Exception("Assertion failure") {}
    const char* className() const noexcept override { return "EAssertionFailed"; }
};

// The class name of any exception: className() for ours, the demangled type otherwise.
KV_EXPORT std::string ClassNameOf(const std::exception& e);

}  // namespace datagate
