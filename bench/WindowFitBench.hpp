#pragma once
// The other clients of the window-fit benchmark: this program run with --x11-clients opens, closes and retitles
// windows of its own on the X server as the benchmark asks on its standard input.

namespace morv::bench {

int x11Clients();

} // namespace morv::bench
