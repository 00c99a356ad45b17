// The grey range of a block, which every unit of the exact bilateral filter tests before it
// filters the block: included inside each unit's own namespace (ExactBilateral.simd.hpp,
// ExactBilateral.avx512.cpp), after that unit's kBlock, so that each unit compiles its own copy
// with its own instruction set, as VectorUnit.h asks. Plain scalar code; Rows comes from
// ExactBilateralKernel.h.

// The largest and smallest value of each padded column over the window's rows of output row y.
void columnExtremes(const Rows& rows, int radius, int y)
{
    const int n = rows.paddedColumns;
    const std::uint8_t* top = rows.padded + static_cast<std::ptrdiff_t>(y) * rows.paddedStep;
    std::uint8_t* mx = rows.columnMax;
    std::uint8_t* mn = rows.columnMin;
    for (int x = 0; x < n; ++x)
        mx[x] = mn[x] = top[x];
    for (int i = 1; i <= 2 * radius; ++i) {
        const std::uint8_t* row = top + i * rows.paddedStep;
        for (int x = 0; x < n; ++x) {
            mx[x] = mx[x] > row[x] ? mx[x] : row[x];
            mn[x] = mn[x] < row[x] ? mn[x] : row[x];
        }
    }
}

// The largest grey difference within the rectangle around the windows of the block at x: a
// bound on every |value - centre| the block looks up.
int blockRange(const Rows& rows, int radius, int x)
{
    const std::uint8_t* mx = rows.columnMax + x;
    const std::uint8_t* mn = rows.columnMin + x;
    std::uint8_t hi = 0;
    std::uint8_t lo = 255;
    for (int i = 0; i < kBlock + 2 * radius; ++i) {
        hi = hi > mx[i] ? hi : mx[i];
        lo = lo < mn[i] ? lo : mn[i];
    }
    return hi - lo;
}
