#pragma once

#include <QDateTime>

#include <functional>

namespace tachyra {

// The program's one source of "now" for anything that ends up in a name or on the card
// (archive file names, year directories). Tests replace it to get fixed, repeatable times.
namespace Clock {

using Source = std::function<QDateTime()>;

// The current local date and time, or the replacement's answer while one is set.
QDateTime now();

// Replaces the time source; an empty function restores the system clock.
void setSource(Source source);

// Sets a fixed replacement for its lifetime and restores the system clock afterwards.
class ScopedOverride final
{
public:
    explicit ScopedOverride(QDateTime fixed);
    ~ScopedOverride();
    ScopedOverride(const ScopedOverride&) = delete;
    ScopedOverride& operator=(const ScopedOverride&) = delete;
};

} // namespace Clock

} // namespace tachyra
