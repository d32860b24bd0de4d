// A parallel algorithm: libstdc++ runs it on TBB where TBB's headers are there, else serially.
#include <algorithm>
#include <execution>
#include <vector>

namespace low {

void doubled(std::vector<int>& values) {
    std::for_each(std::execution::par, values.begin(), values.end(), [](int& v) { v *= 2; });
}

} // namespace low
