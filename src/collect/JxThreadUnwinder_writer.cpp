// SPDX-License-Identifier: MIT
#include "JxThreadUnwinder_p.h"

namespace {
// Null until JxCrashHelper::install() sets it. A plain pointer without a lock: set it before other
// threads may read it.
JxThreadUnwinder::ThreadsWriter s_threadsWriter = nullptr;
}

void JxThreadUnwinder::setThreadsWriter(ThreadsWriter writer)
{
    s_threadsWriter = writer;
}

JxThreadUnwinder::ThreadsWriter JxThreadUnwinder::threadsWriter()
{
    return s_threadsWriter;
}
