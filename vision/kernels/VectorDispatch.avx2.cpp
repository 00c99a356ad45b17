// The one instruction VectorDispatch.cpp needs AVX enabled for (vision/CMakeLists.txt).
#include <immintrin.h>

namespace vectordispatch {
namespace avx2 {

void ZeroUpperHalves()
{
    _mm256_zeroupper();
}

}  // namespace avx2
}  // namespace vectordispatch
