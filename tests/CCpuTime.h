#pragma once

#include <sys/resource.h>

// CPU time this process has used, user and system: a loop that spins shows
// up here however idle the wall clock says the test was.
class CCpuTime
{
public:
    static double Seconds()
    {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
            + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
};
