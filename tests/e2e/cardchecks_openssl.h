#pragma once

// libcrypto handles as owning pointers, shared by the checks of both card generations.

#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>

namespace CardChecks {

template <typename T, void (*Free)(T*)>
struct Freer
{
    void operator()(T* p) const { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Freer<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using ParamBuilderPtr = std::unique_ptr<OSSL_PARAM_BLD, Freer<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;

// The public key of `type` ("RSA", "EC") that the parameters pushed into `builder` describe;
// nullptr when libcrypto refuses them.
PkeyPtr publicKeyFromParams(const char* type, OSSL_PARAM_BLD* builder);

} // namespace CardChecks
