/*
 * Finds the name to log for an exception: the library's own classes supply theirs, others use
 * their runtime type.
 */
#include "datagate/exception.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace datagate {

std::string ClassNameOf(const std::exception& e) {
    if (const auto* own = dynamic_cast<const Exception*>(&e)) return own->className();
    const char* mangled = typeid(e).name();
    int status = 0;
    // The demangler allocates with malloc, hence free as deleter.
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

}  // namespace datagate
