// A C++ program that does nothing but load the system's C++ runtime, as every C++ program and the
// crate library do; against empty_c.c, what that load costs a process. The one call into the runtime
// keeps it among the needed libraries under any linker setting.
#include <exception>

int main() {
    std::set_terminate(std::get_terminate());
    return 0;
}
