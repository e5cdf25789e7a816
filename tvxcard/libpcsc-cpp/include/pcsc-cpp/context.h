#pragma once

#include <cstdint>

namespace pcsc_cpp {

// One PC/SC resource-manager context. Always made with std::make_shared and shared by every
// Reader snapshot taken in it.
class Context final
{
public:
    // The platform's SCARDCONTEXT, spelled without pulling the PC/SC headers into every user
    // (the implementation checks that the two agree).
#ifdef __APPLE__
    using Handle = std::int32_t;
#else
    using Handle = long;
#endif

    // Establishes a user-scope context; throws the pcsc_cpp::Error classes.
    Context();
    ~Context();
    Context(Context const&) = delete;
    Context& operator=(Context const&) = delete;
    Context(Context&&) = delete;
    Context& operator=(Context&&) = delete;

    Handle handle() const
    {
        return contextHandle;
    }

private:
    Handle contextHandle = 0;
};

} // namespace pcsc_cpp
