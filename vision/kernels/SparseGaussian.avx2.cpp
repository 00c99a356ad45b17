// The AVX2 unit of SparseGaussian: SparseGaussian.simd.hpp compiled with -mavx2
// (vision/CMakeLists.txt). Run only where VectorDispatch.h finds AVX2.
#define SHAPEBENCH_UNIT_AVX2
#include "vision/kernels/SparseGaussian.simd.hpp"
