// Setting and clearing a variable of the process environment, which the crate library reads at every
// QBX_Open, the same way on POSIX and on Windows (whose C runtime has no setenv).
#pragma once

#include <cstdlib>
#include <string>

namespace qbx::test {

inline void SetEnvironment(const char* name, const std::string& value) {
#if defined(_WIN32)
    (void)::_putenv_s(name, value.c_str());
#else
    (void)::setenv(name, value.c_str(), 1);
#endif
}

inline void UnsetEnvironment(const char* name) {
#if defined(_WIN32)
    (void)::_putenv_s(name, "");  // an empty value removes the variable there
#else
    (void)::unsetenv(name);
#endif
}

}  // namespace qbx::test
