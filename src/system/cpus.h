// How many CPUs this process may use, as the system's limits on it say.
#ifndef CPUS_H
#define CPUS_H

#include <string>

// How many CPUs this process may run on: those of its affinity mask, fewer where a cgroup's
// CPU quota allows less time than that (Linux), and at least 1.
int AvailableCpus();

// The CPUs' worth of time that the cgroup quotas allow, rounded up, or 0 for no quota.
// `membership` is the text of /proc/self/cgroup and `root` where the cgroup file systems are
// mounted (/sys/fs/cgroup): cgroup v2's cpu.max, or v1's cpu.cfs_quota_us and cpu.cfs_period_us
// in the cpu controller's folder, in the process's group and every group above it.
int CgroupCpuLimit(const std::string& membership, const std::string& root);

#endif
