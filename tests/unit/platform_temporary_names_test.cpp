// The temporary names the acts leave while they change a name: each run's own, and told from
// every other name of a directory by their maker alone.
#include <gtest/gtest.h>

#include <string>

#include "platform/temporary_names.h"

namespace {

// A name made for a process names that process, whatever the attempt; two names made by one run
// differ. The largest process number of either host (a DWORD on Windows) is read back whole.
TEST(TemporaryNames, AMadeNameNamesItsMaker) {
  for (unsigned long process : {1ul, 4242ul, 4194304ul, 4294967295ul}) {
    SCOPED_TRACE(process);
    EXPECT_EQ(MakerOfTemporaryName(TemporaryName(process, 0)), process);
    EXPECT_EQ(MakerOfTemporaryName(TemporaryName(process, 99)), process);
  }
  EXPECT_NE(TemporaryName(7, 0), TemporaryName(7, 0));
}

// Anything else is no temporary name of ours, and a stopped run's leftover is never taken for
// a copy's own name, nor a copy's name for a leftover.
TEST(TemporaryNames, OtherNamesHaveNoMaker) {
  for (const char* name :
       {".twinlyst-paths.12.3", ".twinlyst-paths.12..3", ".twinlyst-paths..1.2",
        ".twinlyst-paths.1.2.", ".twinlyst-paths.1.2.3x", "x.twinlyst-paths.1.2.3",
        ".TWINLYST-PATHS.1.2.3", ".twinlyst-paths.1.2.3.4", ".twinlyst-paths.",
        ".twinlyst-paths.4294967296.1.0", "report.txt", ""}) {
    EXPECT_EQ(MakerOfTemporaryName(name), 0u) << name;
  }
}

}  // namespace
