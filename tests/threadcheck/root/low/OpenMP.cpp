// An OpenMP team (this source alone builds with -fopenmp).
namespace low {

void halved(float* values, int count) {
#pragma omp parallel for
    for (int i = 0; i < count; ++i) values[i] /= 2;
}

} // namespace low
