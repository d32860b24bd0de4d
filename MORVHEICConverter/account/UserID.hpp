#pragma once
// User ids go into queries, object paths and file names: only the back end's UUID form is accepted.
#include <QString>

namespace morv {

bool isValidUserID(const QString& id);

} // namespace morv
