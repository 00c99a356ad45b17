// The AVX2 unit of the exact bilateral filter: ExactBilateral.simd.hpp compiled with -mavx2
// and -mfma (vision/CMakeLists.txt). Run only where VectorDispatch.h finds AVX2 and OpenCV
// finds FMA3.
#define SHAPEBENCH_UNIT_AVX2
#include "vision/kernels/ExactBilateral.simd.hpp"
