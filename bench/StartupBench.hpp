#pragma once
// The child of the start-up benchmark: this program run with --start-window makes the application's window.

namespace morv::bench {

int startWindow();

} // namespace morv::bench
