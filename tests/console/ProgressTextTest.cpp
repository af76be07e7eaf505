// The text of the console's progress line for each phase.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ruzerid/ProgressLine.h"

namespace qm {
namespace {

// Each row pairs one call of ProgressText with the exact string expected. The Reading rows are in
// bytes scaled to a unit, while the other phases count lines. A Total of 0 drops both the "of"
// part and the percentage.
TEST(ProgressText, PhasesAmountsAndPercentages) {
    struct Case {
        TProgressPhase Phase;
        bool DoneKnown;
        std::uint64_t Done, Total;
        std::string Text;
    };
    const std::uint64_t MiB = 1 << 20;
    // Percentages round down and stop at 100: 999 of 1000 is 99.9 and shows 99%, while 5000 of
    // 4096 would be 122 and shows 100%. With DoneKnown false the Total stands alone.
    const std::vector<Case> cases = {
        {TProgressPhase::Reading, true, 512 * MiB, 1024 * MiB,
         "reading: 512.0 MiB of 1.0 GiB (50%)"},
        {TProgressPhase::Reading, true, 3 * MiB / 2, 0, "reading: 1.5 MiB"},  // a pipe
        {TProgressPhase::Reading, true, 900, 0, "reading: 900 bytes"},
        {TProgressPhase::Reading, true, 5000, 4096, "reading: 4.9 KiB of 4.0 KiB (100%)"},  // grew
        {TProgressPhase::Writing, true, 300, 1000, "writing: 300 of 1000 lines (30%)"},
        {TProgressPhase::Writing, true, 999, 1000, "writing: 999 of 1000 lines (99%)"},
        {TProgressPhase::Removing, false, 0, 1234567, "removing: 1234567 lines"},
        {TProgressPhase::Sorting, false, 0, 42, "sorting: 42 lines"},
        {TProgressPhase::Sorting, true, 21, 42, "sorting: 21 of 42 lines (50%)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(ProgressText(c.Phase, c.DoneKnown, c.Done, c.Total), c.Text);
    }
}

}  // namespace
}  // namespace qm
