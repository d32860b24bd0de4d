#pragma once
// The text a failure shows: the error's own localized description, else the caller's fallback.
#include <QString>

#include <exception>

namespace morv {

QString darkroomErrorText(const std::exception_ptr& error, const QString& fallback);

} // namespace morv
