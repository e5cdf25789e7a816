#include "pcsc-cpp/context.h"

#include "pcsc-cpp/errors.h"
#include "utils.h"

#include <type_traits>

namespace pcsc_cpp {

static_assert(std::is_same_v<Context::Handle, SCARDCONTEXT>,
              "Context::Handle must be the platform's SCARDCONTEXT");

Context::Context()
{
    contextHandle = 0;
    verifyScardResult("SCardEstablishContext",
                      SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &contextHandle),
                      "Context");
    if (contextHandle == 0) {
        throw ScardError(
            "Context:SCardEstablishContext: service unavailable (null context handle)" +
            locationSuffix("Context"));
    }
}

Context::~Context()
{
    if (contextHandle != 0) {
        SCardReleaseContext(contextHandle);
        contextHandle = 0;
    }
}

} // namespace pcsc_cpp
