#pragma once
// How the programs that develop frames end when a worker thread cannot be started where nothing can catch it
// (OpenCV's pool starts its workers from its own threads): the render's memory text on standard error after
// the program's name, and exit status 1, instead of an abort. Installed once at start-up.
namespace morv {

void exitOnThreadStartFailure(const char* program);

} // namespace morv
