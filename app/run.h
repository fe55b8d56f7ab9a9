// One run of the program, from the read-only open mode to the end of the report.
#pragma once

// The whole run; ends the process and never returns.
[[noreturn]] void Run();
