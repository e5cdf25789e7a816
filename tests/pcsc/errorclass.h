#pragma once

#include <pcsc-cpp/errors.h>

#include <QRegularExpression>
#include <QString>

#include <stdexcept>

// The most derived exception class this test suite tells apart, by name.
inline QString errorClass(std::exception const& e)
{
    using namespace pcsc_cpp;
    if (dynamic_cast<ScardServiceNotRunningError const*>(&e))
        return "ScardServiceNotRunningError";
    if (dynamic_cast<ScardNoReadersError const*>(&e))
        return "ScardNoReadersError";
    if (dynamic_cast<ScardNoCardError const*>(&e))
        return "ScardNoCardError";
    if (dynamic_cast<ScardCardCommunicationFailedError const*>(&e))
        return "ScardCardCommunicationFailedError";
    if (dynamic_cast<ScardCardRemovedError const*>(&e))
        return "ScardCardRemovedError";
    if (dynamic_cast<ScardTransactionFailedError const*>(&e))
        return "ScardTransactionFailedError";
    if (dynamic_cast<ScardError const*>(&e))
        return "ScardError";
    if (dynamic_cast<Error const*>(&e))
        return "Error";
    if (dynamic_cast<std::invalid_argument const*>(&e))
        return "invalid_argument";
    if (dynamic_cast<std::out_of_range const*>(&e))
        return "out_of_range";
    if (dynamic_cast<std::logic_error const*>(&e))
        return "logic_error";
    if (dynamic_cast<std::runtime_error const*>(&e))
        return "runtime_error";
    return "exception";
}

// The location suffix that ends every message the PC/SC layer builds itself.
inline QRegularExpression locationSuffix(QString const& file, QString const& operation)
{
    return QRegularExpression(" in src/" + QRegularExpression::escape(file) +
                              ":[0-9]+:" + QRegularExpression::escape(operation) + "$");
}

// Runs `call`, expecting it to throw; returns the class name and stores the message.
template <typename F>
QString thrownClass(F&& call, QString* message = nullptr)
{
    try {
        call();
    } catch (std::exception const& e) {
        if (message) {
            *message = QString::fromUtf8(e.what());
        }
        return errorClass(e);
    }
    return "nothing";
}
