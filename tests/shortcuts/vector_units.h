#pragma once
// Every shortcut's tests run once on each vector unit: the one the dispatch picks (AVX2 where
// the processor has it) and the baseline one, forced with the dispatch's one switch. On a
// processor without AVX2 both runs take the baseline unit.

#include "vision/kernels/VectorDispatch.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace shortcuts {

enum class Unit { Fastest, Baseline };

/** A test suite run on each unit: the switch is set before each test and cleared after it. */
class EachUnit : public ::testing::TestWithParam<Unit> {
protected:
    void SetUp() override { vectordispatch::ForceBaseline(GetParam() == Unit::Baseline); }
    void TearDown() override { vectordispatch::ForceBaseline(false); }
};

inline void PrintTo(Unit unit, std::ostream* out)
{
    *out << (unit == Unit::Baseline ? "the baseline unit" : "the unit the dispatch picks");
}

inline std::string UnitName(const ::testing::TestParamInfo<Unit>& param)
{
    return param.param == Unit::Baseline ? "Baseline" : "Fastest";
}

}  // namespace shortcuts

/** Runs every TEST_P of the suite (derived from shortcuts::EachUnit) on each unit. */
#define SHORTCUTS_ON_EACH_UNIT(Suite)                                                                         \
    INSTANTIATE_TEST_SUITE_P(, Suite, ::testing::Values(shortcuts::Unit::Fastest, shortcuts::Unit::Baseline), \
                             shortcuts::UnitName)
