// The AVX2 unit of SparseCanny's first two phases: SparseCanny.simd.hpp compiled with -mavx2
// (vision/CMakeLists.txt). Run only where VectorDispatch.h finds AVX2.
#define SHAPEBENCH_UNIT_AVX2
#include "vision/kernels/SparseCanny.simd.hpp"
