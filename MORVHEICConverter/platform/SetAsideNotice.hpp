#pragma once
// Files of ours that couldn't be used and were moved aside (or couldn't be) are told to the user, not only logged:
// the user may need what was in them.
#include <QString>

#include <functional>

namespace morv::SetAsideNotice {

// Notes that the file at `path` was set aside as `aside` (empty: it couldn't be moved). Any thread. Each note is
// told once: to the reporter, or to the first one set when none is.
void note(const QString& path, const QString& aside);

// Takes what is told from now on, and at once what was noted before; an empty function stops telling.
void setReporter(std::function<void(const QString& message)> reporter);

// Moves the file at `path` out of the way unread (setDataFileAside), logs why (`what` names the file: "the owed
// record"), and notes it. Where it went; empty where it couldn't be moved. Any thread.
QString setAside(const QString& path, const char* what, const char* why);
// A file at one of our names that is another user's (the name itself: a link is not followed) is none of ours, whatever
// it holds, in a folder others may write: it is set aside unread, and noted. Whether it was.
bool setAsideIfAnotherUsers(const QString& path, const char* what);

// "A file of this app's couldn't be used …", naming the file and where it went, in the interface language.
QString text(const QString& path, const QString& aside);

} // namespace morv::SetAsideNotice
