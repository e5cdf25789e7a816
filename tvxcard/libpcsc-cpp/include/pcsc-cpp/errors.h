#pragma once

#include <stdexcept>
#include <string>

namespace pcsc_cpp {

// Any failure of the PC/SC layer. Messages built by this layer end with
// " in <src/file>:<line>:<operation>".
class Error : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A PC/SC call returned a result code without a class of its own.
class ScardError : public Error
{
public:
    using Error::Error;
};

class ScardServiceNotRunningError final : public ScardError
{
public:
    using ScardError::ScardError;
};

class ScardNoReadersError final : public ScardError
{
public:
    using ScardError::ScardError;
};

class ScardNoCardError final : public ScardError
{
public:
    using ScardError::ScardError;
};

class ScardCardCommunicationFailedError final : public ScardError
{
public:
    using ScardError::ScardError;
};

class ScardCardRemovedError final : public ScardError
{
public:
    using ScardError::ScardError;
};

class ScardTransactionFailedError final : public ScardError
{
public:
    using ScardError::ScardError;
};

} // namespace pcsc_cpp
