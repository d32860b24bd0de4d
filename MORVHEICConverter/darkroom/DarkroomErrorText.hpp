#pragma once
// The text a failure shows: the error's own localized description, else the caller's fallback; the banner's lines.
#include <QString>

#include <exception>
#include <optional>

namespace morv {

QString darkroomErrorText(const std::exception_ptr& error, const QString& fallback);

// The banner with `line` added (a line it already shows is not repeated), and without it (none when nothing else
// is left): lines that come and go with what they tell of.
QString bannerWithLine(const std::optional<QString>& banner, const QString& line);
std::optional<QString> bannerWithoutLine(const std::optional<QString>& banner, const QString& line);
// The banner without `hint` where it was put after the text before it (" · ") or on its own.
std::optional<QString> bannerWithoutHint(const QString& banner, const QString& hint);

} // namespace morv
