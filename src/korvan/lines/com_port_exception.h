#pragma once

#include <stdexcept>
#include <string_view>

#include "platform/export.h"

namespace korvan {

// Set-up failures of ports and line components; the texts are fixed and shown to users.
class KV_EXPORT EComPortException : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

namespace comtext {
inline constexpr const char* kOpenComPort = "Error opening comm port";
inline constexpr const char* kOpenUsbPort = "Error opening USB port";
inline constexpr const char* kAddController = "Error adding controller";
inline constexpr const char* kDeleteController = "Error deleting controller";
inline constexpr const char* kGetController = "Error geting controller";
inline constexpr const char* kPutController = "Error puting controller";
inline constexpr const char* kControllerIndex = "Error geting controller index";
}  // namespace comtext

}  // namespace korvan
