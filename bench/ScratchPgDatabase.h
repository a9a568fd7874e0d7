#pragma once
// The scratch PostgreSQL database lives with the other helpers that tests
// and benchmarks share; this name is kept for benchmarks that still
// include it from here.

#include "tests/support/ScratchPgDatabase.h"

using kt::test::ScratchPgDatabase;
